/*
 * Shows folder choosers on the main thread and passes the result to a caller that blocks
 * meanwhile. pick_folder shares an Answer with show, which lists the dialog in open_dialogs; the
 * user's response or the parent's destruction then leads to finish, which fills the Answer and
 * wakes the caller. Without a parent set beforehand, a request is answered with nothing at once.
 */
#include "shell/folder_dialog.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/main_thread.h"

namespace movane::shell {
namespace {

struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> path;

  void set(std::optional<std::string> p) {
    std::lock_guard lock(mutex);
    if (done) return;
    path = std::move(p);
    done = true;
    cv.notify_all();
  }
};

struct OpenDialog {
  GtkFileChooserNative* dialog;
  std::shared_ptr<Answer> answer;
};

// Main thread only.
GtkWindow* dialog_parent = nullptr;
std::vector<OpenDialog> open_dialogs;

// Taking the entry off the list first means a second call for the same dialog finds nothing, so it
// is destroyed and released once. The entry is copied because erase invalidates the iterator.
void finish(GtkFileChooserNative* dialog, std::optional<std::string> path) {
  for (auto it = open_dialogs.begin(); it != open_dialogs.end(); ++it) {
    if (it->dialog != dialog) continue;
    OpenDialog d = *it;
    open_dialogs.erase(it);
    d.answer->set(std::move(path));
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
    return;
  }
}

// A chosen file without a local path makes g_file_get_path return null and so counts as cancelled.
void on_response(GtkNativeDialog* native, int response, gpointer) {
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
    if (file) {
      if (char* p = g_file_get_path(file)) {
        path = p;
        g_free(p);
      }
      g_object_unref(file);
    }
  }
  finish(GTK_FILE_CHOOSER_NATIVE(native), std::move(path));
}

void show(const std::string& title, std::shared_ptr<Answer> answer) {
  if (!dialog_parent) return answer->set(std::nullopt);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), dialog_parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  // Listed before it is shown, since finish ignores a dialog it cannot find here.
  open_dialogs.push_back({dialog, std::move(answer)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_parent_destroyed(GtkWidget*, gpointer) {
  dialog_parent = nullptr;
  while (!open_dialogs.empty()) finish(open_dialogs.front().dialog, std::nullopt);
}

}  // namespace

void set_dialog_parent(GtkWindow* parent) {
  dialog_parent = parent;
  g_signal_connect(parent, "destroy", G_CALLBACK(on_parent_destroyed), nullptr);
}

std::optional<std::string> pick_folder(const std::string& title) {
  auto answer = std::make_shared<Answer>();
  on_main_thread([title, answer] { show(title, answer); });
  if (is_main_thread()) {
    // Called on the loop's own thread: keep the loop turning until the dialog answers.
    while (true) {
      {
        // The lock must be gone before the loop turns below: the response handler runs on this
        // same thread and takes the mutex in set().
        std::lock_guard lock(answer->mutex);
        if (answer->done) break;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
  }
  std::unique_lock lock(answer->mutex);
  // The predicate covers an answer that came before the wait began.
  answer->cv.wait(lock, [&] { return answer->done; });
  return answer->path;
}

}  // namespace movane::shell
