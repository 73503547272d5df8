/*
 * Exercises picking, removing and restoring projects, the notes kept for them, and the update
 * commands, each through a real dispatcher process. Tests that need a folder choice pass it in the
 * client's environment, which is fixed when the process starts, so a different choice takes a new
 * client. Runs that share one environment share its data folder, and state passes from one to the
 * next through the saved workspace.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/dispatch_env.h"

namespace movane::testing {
namespace {

using nlohmann::ordered_json;

// Keeps the folders to pick apart from the app's own home, so creating or deleting them does not
// touch its data.
struct PickEnv {
  DispatchEnv env;
  TempDir folders;
  std::map<std::string, std::optional<std::string>> with_pick(const std::filesystem::path& folder) const {
    auto v = env.vars();
    v["MOVANE_TEST_PICK"] = folder.string();
    return v;
  }
};

// Three runs on one data folder: add a project, reach it through a link and remove it, then pick
// the folder again. Each block destroys its client before the next one starts, so what a later run
// knows has come from disk.
TEST(Projects, PickAddsReusesAndRestores) {
  PickEnv t;
  auto demo = t.folders / "demo";
  std::filesystem::create_directories(demo / "sub");
  std::filesystem::create_directory_symlink(demo, t.folders / "link");
  std::string id;
  {
    DispatchClient app(t.with_pick(demo));
    EXPECT_EQ(app.call("projects_list").value.dump(), "[]");
    auto a = app.call("project_pick");
    ASSERT_TRUE(a.ok) << a.error;
    id = a.value["id"].get<std::string>();
    // The form of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // Comparing the text checks the order of the members as well as their values.
    EXPECT_EQ(a.value.dump(), ordered_json({{"id", id}, {"name", "demo"}, {"path", demo.string()}}).dump());
    // Saving a note and a board before removal, to see them come back.
    ASSERT_TRUE(app.call("project_memory_save", {{"projectId", id}, {"key", "k"}, {"content", "v"}}).ok);
  }
  {
    // The same folder through a link is the same project.
    DispatchClient app(t.with_pick(t.folders / "link"));
    auto a = app.call("project_pick");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["id"], id);
    // Still one entry: the link was resolved to the folder behind it before the comparison.
    EXPECT_EQ(app.call("projects_list").value.size(), 1u);
    ASSERT_TRUE(app.call("project_remove", {{"projectId", id}}).ok);
    // A second removal fails with its own text, which differs from the answers of the other
    // commands to a removed project.
    EXPECT_EQ(app.call("project_remove", {{"projectId", id}}).error, "Project is no longer in the sidebar");
    EXPECT_EQ(app.call("project_validate", {{"projectId", id}}).error, "Project not found. Open its folder again.");
    EXPECT_EQ(app.call("project_memory", {{"projectId", id}}).error, "Project not found. Open its folder again.");
    EXPECT_EQ(app.call("project_memory_save", {{"projectId", id}, {"key", "k"}, {"content", "v"}}).error,
              "Project not found");
    EXPECT_EQ(app.call("projects_list").value.dump(), "[]");
  }
  {
    DispatchClient app(t.with_pick(demo));
    auto restored = app.call("project_pick");
    ASSERT_TRUE(restored.ok) << restored.error;
    // The old id comes back with the project, and the note stored under it is found again below.
    EXPECT_EQ(restored.value["id"], id);
    auto notes = app.call("project_memory", {{"projectId", id}});
    ASSERT_EQ(notes.value.size(), 1u);
    EXPECT_EQ(notes.value[0]["key"], "k");
    app.finish();
    auto file = read_file(t.env.data_dir() / "workspace.json");
    // The restored project has left the removed list. The space after the colon belongs to the
    // layout of the saved file; answers are compact.
    EXPECT_NE(file.find("\"removed_projects\": []"), std::string::npos);
  }
}

// Needs a file system that tells "Demo" from "demo"; on one that ignores case both names would be
// the same folder.
TEST(Projects, FoldersDifferingInCaseAreDifferentProjects) {
  PickEnv t;
  std::filesystem::create_directories(t.folders / "Demo");
  std::filesystem::create_directories(t.folders / "demo");
  DispatchClient a(t.with_pick(t.folders / "Demo"));
  auto first = a.call("project_pick");
  // The first app is ended before the second starts, because both use the same data folder.
  a.finish();
  DispatchClient b(t.with_pick(t.folders / "demo"));
  auto second = b.call("project_pick");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value["id"], second.value["id"]);
  EXPECT_EQ(b.call("projects_list").value.size(), 2u);
}

// No folder is set for the pick, which counts as cancelling. That is a success with a null value,
// not an error.
TEST(Projects, CancelledPickAnswersNullAndSavesNothing) {
  DispatchEnv env;
  DispatchClient app(env.vars());
  auto a = app.call("project_pick");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  app.finish();
  // The file was not there before, so its absence shows that the cancelled pick wrote none.
  EXPECT_FALSE(std::filesystem::exists(env.data_dir() / "workspace.json"));
}

TEST(Projects, UnavailableFoldersAndRootName) {
  PickEnv t;
  std::filesystem::create_directories(t.folders / "gone");
  write_file(t.folders / "file", "x");
  const std::string unavailable = "The project folder is unavailable. Reconnect the drive or open its new location.";
  // A missing folder, a plain file and a relative path are all refused with the same text.
  for (auto picked : {t.folders / "missing", t.folders / "file", std::filesystem::path("relative/dir")}) {
    DispatchClient app(t.with_pick(picked));
    EXPECT_EQ(app.call("project_pick").error, unavailable) << picked;
  }
  {
    DispatchClient app(t.with_pick("/"));
    auto root = app.call("project_pick");
    ASSERT_TRUE(root.ok) << root.error;
    // The root has no last component to take a name from, so the name is "/" like the path.
    EXPECT_EQ(root.value["name"], "/");
    EXPECT_EQ(root.value["path"], "/");
  }
  DispatchClient app(t.with_pick(t.folders / "gone"));
  auto gone = app.call("project_pick");
  ASSERT_TRUE(gone.ok);
  auto id = gone.value["id"].get<std::string>();
  EXPECT_TRUE(app.call("project_validate", {{"projectId", id}}).ok);
  // The folder is deleted while the app runs, which shows that project_validate looks at the disk
  // on each call and does not rely on the earlier pick.
  std::filesystem::remove(t.folders / "gone");
  EXPECT_EQ(app.call("project_validate", {{"projectId", id}}).error, unavailable);
}

// Tries keys and contents at and just beyond their limits, then checks which notes were kept and
// in what form.
TEST(Memory, SaveRulesAndLimits) {
  DispatchEnv env;
  env.store_workspace(R"({"projects":[{"id":"p","name":"a","path":"/a"}]})");
  DispatchClient app(env.vars());
  const std::string bad = "Memory needs a key (up to 120 bytes) and content (up to 4000 bytes).";
  struct Case {
    // An empty error means that the save must succeed.
    std::string key, content, error;
  };
  const std::string three_byte = "\xE2\x82\xAC";  // €
  std::string key_40_euros;
  // The limit counts bytes: 40 signs of 3 bytes make 120, which is accepted, and one more letter
  // makes 121, which is refused although it is only 41 characters.
  for (int i = 0; i < 40; ++i) key_40_euros += three_byte;
  const Case cases[] = {
      {std::string(120, 'k'), "c", ""},
      {std::string(121, 'k'), "c", bad},
      {key_40_euros, "c", ""},
      {key_40_euros + "x", "c", bad},
      {"   ", "c", bad},
      {"k", " \t\n ", bad},
      {"k2", std::string(4000, 'c'), ""},
      {"k3", std::string(4001, 'c'), bad},
      {"\xC2\xA0padded\xE3\x80\x80", "  text  ", ""},  // no-break and ideographic spaces are trimmed
  };
  for (const auto& c : cases) {
    auto a = app.call("project_memory_save", {{"projectId", "p"}, {"key", c.key}, {"content", c.content}});
    if (c.error.empty())
      EXPECT_TRUE(a.ok) << c.key.size() << ": " << a.error;
    else
      EXPECT_EQ(a.error, c.error) << c.key.size();
  }
  auto notes = app.call("project_memory", {{"projectId", "p"}});
  ASSERT_TRUE(notes.ok);
  // Four rows succeed: the 120-letter key, the 40 euro signs, "k2" and the padded key. Notes keep
  // the order in which they were saved, so the padded one is at index 3.
  ASSERT_EQ(notes.value.size(), 4u);
  EXPECT_EQ(notes.value[3]["key"], "padded");
  EXPECT_EQ(notes.value[3]["content"], "text");
  EXPECT_EQ(notes.value[3]["author"], "you");
  // Answers are the compact form with members in declared order.
  auto saved = app.call("project_memory_save", {{"projectId", "p"}, {"key", "K"}, {"content", "x"}});
  // The time is not known beforehand, so it is taken from the answer and put into the expected
  // text.
  std::string ts = std::to_string(saved.value["updatedAt"].get<std::uint64_t>());
  EXPECT_EQ(saved.value.dump(), R"({"key":"K","content":"x","updatedAt":)" + ts + R"(,"author":"you"})");
}

// Fills the project with n0 to n63, then checks that a new key is refused, an existing one can
// still be changed, and a deletion makes room again.
TEST(Memory, ReplaceInPlaceAndTheSixtyFourNoteLimit) {
  DispatchEnv env;
  env.store_workspace(R"({"projects":[{"id":"p","name":"a","path":"/a"}]})");
  DispatchClient app(env.vars());
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(
        app.call("project_memory_save", {{"projectId", "p"}, {"key", "n" + std::to_string(i)}, {"content", "c"}}).ok);
  EXPECT_EQ(app.call("project_memory_save", {{"projectId", "p"}, {"key", "new"}, {"content", "c"}}).error,
            "This project has 64 notes. Update or delete an existing note.");
  auto before = app.call("project_memory", {{"projectId", "p"}}).value;
  // Works at the limit because replacing a note does not raise the count. The note also keeps its
  // place, so it is found at index 5 in both lists.
  ASSERT_TRUE(app.call("project_memory_save", {{"projectId", "p"}, {"key", "n5"}, {"content", "changed"}}).ok);
  auto after = app.call("project_memory", {{"projectId", "p"}}).value;
  ASSERT_EQ(after.size(), 64u);
  EXPECT_EQ(after[5]["content"], "changed");
  // Not strictly greater, since two quick saves can carry the same time.
  EXPECT_GE(after[5]["updatedAt"].get<std::uint64_t>(), before[5]["updatedAt"].get<std::uint64_t>());
  // Deleting with surrounding spaces deletes nothing; a missing key is fine and still saves.
  ASSERT_TRUE(app.call("project_memory_delete", {{"projectId", "p"}, {"key", " n5"}}).ok);
  EXPECT_EQ(app.call("project_memory", {{"projectId", "p"}}).value.size(), 64u);
  ASSERT_TRUE(app.call("project_memory_delete", {{"projectId", "p"}, {"key", "n5"}}).ok);
  EXPECT_EQ(app.call("project_memory", {{"projectId", "p"}}).value.size(), 63u);
  // The same key was refused at 64 notes; with 63 there is room for one.
  EXPECT_TRUE(app.call("project_memory_save", {{"projectId", "p"}, {"key", "new"}, {"content", "c"}}).ok);
  EXPECT_EQ(app.call("project_memory_delete", {{"projectId", "zz"}, {"key", "k"}}).error, "Project not found");
}

TEST(Updates, InfoPrepareGuardAndCancel) {
  DispatchEnv env;
  DispatchClient app(env.vars());
  EXPECT_EQ(app.call("updates_info").value.dump(),
            R"({"current":"0.1.1","identifier":"com.halvernik.tarvix-agentic","configured":false})");
  // Cancelling with nothing prepared is accepted too.
  EXPECT_TRUE(app.call("updates_cancel_install").ok);
  // The second round prepares again without a cancel in between and must get the same null answer.
  for (int i = 0; i < 2; ++i) {
    auto p = app.call("updates_prepare_install");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.value.is_null());
  }
  EXPECT_TRUE(app.call("updates_cancel_install").ok);
}

}  // namespace
}  // namespace movane::testing
