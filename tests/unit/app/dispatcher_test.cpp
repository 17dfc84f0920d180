// The command table and the dispatcher: the 113 names and their modes, exact matching, argument order
// and the reply conventions, through a page-like caller.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "support/fake_webview.h"

namespace orvem {
namespace {

using testing::Caller;

// Walks the whole table once. Each name must be unique and 7 to 26 characters long, and
// find_command must return a pointer to that very entry, not to an equal copy. The mode tallies of
// 55 and 58 must add up to the 113 distinct names.
TEST(CommandTable, HoldsTheHundredAndThirteenNamesWithTheirModes) {
  const auto table = app::command_table();
  std::set<std::string_view> names;
  size_t main = 0, task = 0;
  for (const auto& c : table) {
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    EXPECT_GE(c.name.size(), 7u) << c.name;
    EXPECT_LE(c.name.size(), 26u) << c.name;
    (c.mode == app::Mode::Main ? main : task)++;
    EXPECT_EQ(app::find_command(c.name), &c);
  }
  EXPECT_EQ(names.size(), 113u);
  EXPECT_EQ(main, 55u);
  EXPECT_EQ(task, 58u);

  // A few modes that are easy to get wrong.
  const std::pair<const char*, app::Mode> spot[] = {
      {"pty_open", app::Mode::Task},          {"pty_write", app::Mode::Main},
      {"shell_session_open", app::Mode::Main}, {"shell_session_run", app::Mode::Task},
      {"claude_chat_cancel", app::Mode::Main}, {"lsp_kill", app::Mode::Main},
      {"lsp_send", app::Mode::Task},           {"open_settings_window", app::Mode::Task},
      {"get_launch_dir", app::Mode::Main},     {"wsl_home", app::Mode::Main},
      {"wsl_list_distros", app::Mode::Task},   {"stt_stop_and_transcribe", app::Mode::Task},
      // Waits for another program's answer, so off the main thread.
      {"clipboard_read_text", app::Mode::Task}, {"window_guard_close", app::Mode::Main},
  };
  // ASSERT_NE returns from the test at the first missing name, so c is never dereferenced when it
  // is null.
  for (auto [name, mode] : spot) {
    auto* c = app::find_command(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->mode, mode) << name;
  }
}

// Near misses: a trailing space, changed case, a prefix, the empty name, a trailing newline, an
// extra leading letter, and a name longer than the 26-character maximum. None of them may be
// found, while the exact spelling is.
TEST(CommandTable, MatchesExactlyAndNothingElse) {
  for (const char* name : {"git_status ", "Git_status", "git_stat", "", "git_status\n", "xgit_status",
                           "a_very_long_name_that_is_no_command_at_all"}) {
    EXPECT_EQ(app::find_command(name), nullptr) << '"' << name << '"';
  }
  EXPECT_NE(app::find_command("git_status"), nullptr);
}

// Each test gets a fresh App with the managed states registered and no launch directory.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() { app::register_managed_states(app_, std::nullopt); }
  host::App app_;
  Caller caller_{app_};
};

// The reply text carries the name exactly as it was sent, trailing space included. done is
// asserted first so that ok and value are only read from a finished call.
TEST_F(DispatcherTest, UnknownNamesAreRejectedByTheHostWithTheNameAsSent) {
  for (const char* name : {"git_status ", "Git_status", "git_stat"}) {
    auto r = caller_.call(name);
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json(std::string("Command ") + name + " not found"));
  }
}

// 70000 is above the u16 maximum of 65535, so rows fails even though id and cols are valid. With
// id -1 and rows absent, the error names id alone, which shows that decoding stops at the first
// failure in the order id, cols, rows.
TEST_F(DispatcherTest, ArgumentsAreReadInOrderAndTheFirstFailureWins) {
  // pty_resize reads id, cols, rows: rows out of range with the others valid.
  auto r = caller_.call("pty_resize", {{"id", 1}, {"cols", 80}, {"rows", 70000}});
  EXPECT_EQ(r.value, Json("invalid args `rows` for command `pty_resize`: invalid value: integer `70000`, expected u16"));
  r = caller_.call("pty_resize", {{"id", 1}, {"cols", 80}});
  EXPECT_EQ(r.value, Json("invalid args `rows` for command `pty_resize`: command pty_resize missing required key rows"));
  // Both id and rows bad: id is read first.
  r = caller_.call("pty_resize", {{"id", -1}, {"cols", 80}});
  EXPECT_EQ(r.value, Json("invalid args `id` for command `pty_resize`: invalid value: integer `-1`, expected u32"));
}

// Four separate failures: a missing key, a wrong type, a bytes payload where keyed values are
// expected, and a valid path whose required showHidden key is absent.
TEST_F(DispatcherTest, FileCommandsWithWrongShapes) {
  auto r = caller_.call("fs_stat", Json::object());
  EXPECT_EQ(r.value, Json("invalid args `path` for command `fs_stat`: command fs_stat missing required key path"));
  r = caller_.call("fs_stat", {{"path", 5}});
  EXPECT_EQ(r.value, Json("invalid args `path` for command `fs_stat`: invalid type: integer `5`, expected a string"));
  r = caller_.call_raw("fs_read_file", "bytes", {});
  EXPECT_EQ(r.value, Json("invalid args `path` for command `fs_read_file`: command fs_read_file expected a value for "
                          "key path but the IPC call used a bytes payload"));
  r = caller_.call("fs_read_dir", {{"path", "/"}});
  EXPECT_EQ(r.value, Json("invalid args `showHidden` for command `fs_read_dir`: command fs_read_dir missing required "
                          "key showHidden"));
}

// wsl_home decodes its argument before it runs, and the command's own error text comes back
// unchanged as the reply value. The listing and default-distro commands succeed here, with an
// empty array and null.
TEST_F(DispatcherTest, ShellCommandsReplyAndKeepTheirErrorTexts) {
  auto r = caller_.call("wsl_home", Json::object());
  EXPECT_EQ(r.value, Json("invalid args `distro` for command `wsl_home`: command wsl_home missing required key distro"));
  r = caller_.call("wsl_home", {{"distro", "Ubuntu"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("WSL is only available on Windows"));
  r = caller_.call("wsl_list_distros", Json::array());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json::array());
  r = caller_.call("wsl_default_distro");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
}

// A command that reads no arguments does not look at the payload, so a raw bytes payload and a
// bare string both succeed.
TEST_F(DispatcherTest, CommandsWithoutArgumentsRunWhateverThePayload) {
  auto r = caller_.call_raw("wsl_default_distro", "raw", {});
  EXPECT_TRUE(r.ok);
  r = caller_.call("get_launch_dir", "a string payload");
  EXPECT_TRUE(r.ok);
}

// 16 threads, each with its own Caller, make 20 calls each on the shared App. All 320 must come
// back ok with an empty array, so no reply is lost or crossed between callers. The counter is
// atomic because every thread increments it.
TEST_F(DispatcherTest, TaskCommandsReplyFromWorkersAndManyRunAtOnce) {
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      Caller c(app_);
      for (int j = 0; j < 20; ++j) {
        auto r = c.call("wsl_list_distros");
        if (r.ok && r.value == Json::array()) ok++;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 16 * 20);
}

}  // namespace
}  // namespace orvem
