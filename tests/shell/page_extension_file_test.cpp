/*
 * Checks that the module bytes built into the program equal the shared library on disk, and that
 * write_page_extension leaves them as a private, loadable file under a data folder. The call
 * returns the folder holding the module, or an error naming the folder that failed. Each test
 * works on paths derived from a fresh temporary root, so it can first stage what the call finds
 * there: an old copy, a link, a plain file in the way. The last test mounts noexec file systems
 * and runs only as root.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/page_extension_file.h"

namespace movane::shell {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, the same as an empty file, so callers that
// need the file must check for content.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back as
// soon as this returns.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class PageExtensionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/movane-page-extension-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    root_ = name;
    // Only root_ exists at this point; the other three are just paths, which lets a test put
    // something else where the data folder would go.
    data_ = root_ / "data";
    folder_ = data_ / "page-extension";
    file_ = folder_ / "movane-page.so";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, data_, folder_, file_;
};

TEST_F(PageExtensionFile, EmbedsTheBuiltModule) {
  const std::string built =
      read_file(fs::path(MOVANE_BINARY_DIR) / "src/shell/page_extension/libmovane_page_extension.so");
  // Stops here when the library was not built, since two empty strings would otherwise compare
  // equal below.
  ASSERT_GT(built.size(), 4u);
  EXPECT_EQ(embedded_page_extension(), built);
  // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
  EXPECT_EQ(built.substr(0, 4),
            "\x7f"
            "ELF");
  EXPECT_NE(built.find("webkit_web_process_extension_initialize"), std::string::npos);
}

TEST_F(PageExtensionFile, LeavesTheFolderHoldingExactlyTheModule) {
  const std::string module(embedded_page_extension());
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& file, const fs::path& outside, const std::string& module);
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&, const std::string&) {}},
      {"an older module", [](const fs::path& file, const fs::path&, const std::string&) { write_file(file, "old"); }},
      {"half a module", [](const fs::path& file, const fs::path&,
                           const std::string& m) { write_file(file, m.substr(0, m.size() / 2)); }},
      {"a link to the same bytes elsewhere",
       [](const fs::path& file, const fs::path& outside, const std::string& m) {
         write_file(outside, m);
         fs::create_symlink(outside, file);
       }},
      {"a link to another file",
       [](const fs::path& file, const fs::path& outside, const std::string&) {
         write_file(outside, "someone else's");
         fs::create_symlink(outside, file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one root, so what the previous case left in the data folder and outside it
    // is cleared first.
    fs::remove_all(data_);
    fs::create_directories(folder_);
    const fs::path outside = root_ / "outside";
    fs::remove(outside);
    c.prepare(file_, outside, module);
    const std::string outside_before = fs::exists(outside) ? read_file(outside) : "";

    auto folder = write_page_extension(data_);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder.value(), folder_.string());
    // Asked before the reads below, which follow links: a link to the same bytes would pass the
    // content check.
    EXPECT_FALSE(fs::is_symlink(file_));
    EXPECT_EQ(read_file(file_), module);
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Owner may read and execute, nobody may write; the mask also covers the setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    EXPECT_EQ(fs::exists(outside) ? read_file(outside) : "", outside_before);
    // Nothing beside it: a half-written copy would be loaded by the next web process.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  }
}

TEST_F(PageExtensionFile, AModuleInPlaceIsNotWrittenAgain) {
  ASSERT_TRUE(write_page_extension(data_).ok());
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  ASSERT_TRUE(write_page_extension(data_).ok());
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  // A new file put in place of the old one would have another inode number.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(PageExtensionFile, AFolderThatCannotBeMadeIsTheError) {
  // A plain file in the way makes folder creation fail for root too, which removed permissions
  // would not.
  write_file(data_, "a file where the data folder should be");
  auto status = write_page_extension(data_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("Cannot create " + folder_.string() + ": ", 0), 0u) << status.error();
}

// A tmpfs mounted noexec for the test's life; mounting needs root.
class NoexecMount {
 public:
  explicit NoexecMount(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOEXEC, "size=16m") == 0;
  }
  ~NoexecMount() {
    // Runs when the test body ends, before TearDown, whose remove_all could not remove a folder
    // still mounted on.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(PageExtensionFile, ANoexecDataFolderLoadsFromTheRuntimeFolderOrIsTheError) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  NoexecMount data(data_);
  ASSERT_TRUE(data.mounted());
  const fs::path runtime = root_ / "runtime";
  fs::create_directories(runtime);

  auto folder = write_page_extension(data_, runtime);
  ASSERT_TRUE(folder.ok()) << folder.error();
  const fs::path fallback = runtime / "data" / "page-extension";
  EXPECT_EQ(folder.value(), fallback.string());
  EXPECT_EQ(read_file(fallback / "movane-page.so"), std::string(embedded_page_extension()));

  // No final full stop: the message either ends here or goes on to name the second folder.
  const std::string refused = "The window's page extension cannot be loaded from " + folder_.string() +
                              ": its file system does not allow running programs (mounted noexec)";
  auto no_runtime = write_page_extension(data_);
  ASSERT_FALSE(no_runtime.ok());
  EXPECT_EQ(no_runtime.error(), refused + ".");

  // Mounted over the folder that took the fallback copy above, which hides that copy as well.
  NoexecMount runtime_mount(runtime);
  ASSERT_TRUE(runtime_mount.mounted());
  auto neither = write_page_extension(data_, runtime);
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(neither.error(), refused + ", nor from " + fallback.string() + ".");
}

}  // namespace
}  // namespace movane::shell
