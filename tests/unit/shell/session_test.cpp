// Shell sessions with the real /bin/sh: the directory carries from run to run, nothing else does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/paths.h"
#include "fixture.h"
#include "modules/shell/session.h"

namespace orvem::shell {
namespace {

// Each test gets its own fixture, so the session ids and the sessions map start fresh in every
// test.
class Session : public ShellFixture {
 protected:
  uint32_t open(Json args = Json::object()) { return ok("shell_session_open", std::move(args)).get<uint32_t>(); }
  // id and command are written over whatever extra holds, so extra only adds keys such as cwd.
  Json run(uint32_t id, const std::string& command, Json extra = Json::object()) {
    extra["id"] = id;
    extra["command"] = command;
    return ok("shell_session_run", std::move(extra));
  }
};

// HOME must be set and non-empty here, since a session opened without cwd starts in it.
TEST_F(Session, StartsAtHomeWithoutADirectory) {
  const uint32_t id = open();
  const Json r = run(id, "pwd");
  // The shell prints the physical path; the session keeps it as printed.
  EXPECT_EQ(r["stdout"], r["cwd_after"]);
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home && *home);
  // Both sides are canonicalized because HOME may name the same folder through links that pwd does
  // not print.
  EXPECT_EQ(*paths::canonicalize(r["cwd_after"]), *paths::canonicalize(home));
  // Key order is part of the reply: the serialized object starts with stdout and has truncated
  // directly before cwd_after.
  EXPECT_EQ(r.dump().find(R"({"stdout":)"), 0u);
  EXPECT_NE(r.dump().find(R"("truncated":false,"cwd_after":)"), std::string::npos);
}

TEST_F(Session, DirectoryCarriesButVariablesDoNot) {
  const std::string sub = root.mkdir("a/b");
  const uint32_t id = open({{"cwd", root.path()}});
  // The cd carries into the next run, but X=1 is gone by then, so the echo prints [].
  Json r = run(id, "cd a/b; X=1");
  EXPECT_EQ(r["stdout"], "");
  EXPECT_EQ(r["cwd_after"], sub);
  r = run(id, "echo \"[$X]\"; pwd");
  // The trailing newline of pwd's output is removed from stdout.
  EXPECT_EQ(r["stdout"], "[]\n" + sub);
  EXPECT_EQ(r["cwd_after"], sub);
  // All trailing newlines are stripped, but a carriage return before the last one stays, as the
  // next line shows.
  EXPECT_EQ(run(id, "printf 'word\\n\\n\\n'")["stdout"], "word");
  EXPECT_EQ(run(id, "printf 'crlf\\r\\n'")["stdout"], "crlf\r");
}

TEST_F(Session, ExitKeepsTheOldDirectoryAndStatusComesThrough) {
  root.mkdir("sub");
  const uint32_t id = open({{"cwd", root.path()}});
  // exit 5 leaves before the script prints its marker line, so the session cannot learn the new
  // directory and keeps the old one.
  Json r = run(id, "cd sub; echo left; exit 5");
  EXPECT_EQ(r["exit_code"], 5);
  EXPECT_EQ(r["stdout"], "left\n");  // no marker line: output unchanged
  EXPECT_EQ(r["cwd_after"], root.path());
  // A failing last command still lets the marker line print, so the cd counts and the status 1
  // still comes through.
  r = run(id, "cd sub; false");
  EXPECT_EQ(r["exit_code"], 1);
  EXPECT_EQ(r["cwd_after"], root / "sub");
}

TEST_F(Session, MarkerPrintedByTheCommandDoesNotConfuseTheSplit) {
  root.mkdir("real");
  const uint32_t id = open({{"cwd", root.path()}});
  std::string marker;
  {
    // The marker is read straight from the session under a shared lock on the sessions map, scoped
    // so the lock is gone before the next run.
    std::shared_lock g(state->sessions_mu);
    marker = state->sessions.at(id)->marker;
  }
  // The command prints a fake marker line first; only the last marker line, printed by the script
  // after cd real, gives the directory.
  const Json r = run(id, "echo '" + marker + "/nowhere'; cd real");
  EXPECT_EQ(r["stdout"], marker + "/nowhere");
  EXPECT_EQ(r["cwd_after"], root / "real");
}

TEST_F(Session, OutputPastTheCapLosesTheMarkerAndKeepsTheDirectory) {
  root.mkdir("sub");
  const uint32_t id = open({{"cwd", root.path()}});
  // 300000 bytes of output overflow the 262144-byte stdout cap, so the marker line after them is
  // cut off and the cd is not taken up.
  const Json r = run(id, "cd sub; head -c 300000 /dev/zero | tr '\\0' a");
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["stdout"].get<std::string>().size(), 262144u);
  EXPECT_EQ(r["cwd_after"], root.path());
}

TEST_F(Session, FirstRunDirectoryArgumentOnlyUntilARunDelivers) {
  const std::string one = root.mkdir("one"), two = root.mkdir("two");
  const uint32_t id = open({{"cwd", root.path()}});
  // A whitespace-only command is refused before anything runs, so the session still counts as
  // never having delivered a run.
  EXPECT_EQ(error("shell_session_run", {{"id", id}, {"command", "  "}, {"cwd", one}}), "empty command");
  EXPECT_EQ(run(id, "pwd", {{"cwd", one}})["stdout"], one);  // the failed run left the first run open
  // Once a run has delivered, the cwd argument no longer moves the session.
  EXPECT_EQ(run(id, "pwd", {{"cwd", two}})["stdout"], one);  // ignored once a run delivered
  // Still checked, though unused.
  EXPECT_EQ(error("shell_session_run", {{"id", id}, {"command", "pwd"}, {"cwd", outside.path()}}),
            "cwd is outside the authorized workspace: " + outside.path());
}

TEST_F(Session, OpenChecksItsDirectory) {
  EXPECT_EQ(error("shell_session_open", {{"cwd", outside.path()}}),
            "cwd is outside the authorized workspace: " + outside.path());
  EXPECT_EQ(error("shell_session_open", {{"workspace", {{"kind", "wsl"}, {"distro", "Debian"}}}}),
            "WSL is only available on Windows");
  // With blanks around it, the session starts in the directory the check accepted.
  const std::string sub = root.mkdir("sub");
  // The blanks are trimmed, so the shell starts in sub itself.
  EXPECT_EQ(run(open({{"cwd", " " + sub + " "}}), "pwd")["stdout"], sub);
  // Ids count up; a failed open takes none.
  const uint32_t a = open(), b = open();
  EXPECT_EQ(b, a + 1);
  // The two failed opens above took no id and the open on the line before took 1, so a is 2 and b
  // is 3.
  EXPECT_EQ(a, 2u);
}

TEST_F(Session, WslSessionRunsInTheProgramsDirectory) {
  const uint32_t id = open({{"cwd", root.path()}, {"workspace", {{"kind", "wsl"}, {"distro", "Debian"}}}});
  // Opened with both cwd and a wsl workspace, the session runs in the test process's current
  // directory rather than root; pwd -P prints it with links resolved.
  const Json r = run(id, "pwd -P");
  EXPECT_EQ(r["stdout"], *paths::current_dir());
  EXPECT_EQ(r["cwd_after"], *paths::current_dir());
}

TEST_F(Session, RemovedDirectoryFailsEveryRun) {
  const std::string gone = root.mkdir("gone");
  const uint32_t id = open({{"cwd", gone}});
  // The directory goes away after the open, so each later run fails to enter it.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  EXPECT_EQ(error("shell_session_run", {{"id", id}, {"command", "pwd"}}), "No such file or directory (os error 2)");
  EXPECT_EQ(error("shell_session_run", {{"id", id}, {"command", "pwd"}}), "No such file or directory (os error 2)");
  std::shared_lock g(state->sessions_mu);
  // The failed runs leave the session's recorded directory as it was.
  EXPECT_EQ(state->sessions.at(id)->current_cwd(), gone);
}

TEST_F(Session, CloseIsIdempotentAndEndsTheSession) {
  const uint32_t id = open({{"cwd", root.path()}});
  EXPECT_TRUE(ok("shell_session_close", {{"id", id}}).is_null());
  // Closing an id that is already closed still succeeds with null.
  EXPECT_TRUE(ok("shell_session_close", {{"id", id}}).is_null());
  EXPECT_EQ(error("shell_session_run", {{"id", id}, {"command", "pwd"}}), "no shell session");
  // An unknown id is reported ahead of the cwd check, since an outside cwd gives the same error.
  EXPECT_EQ(error("shell_session_run", {{"id", 999}, {"command", "pwd"}, {"cwd", outside.path()}}),
            "no shell session");
}

}  // namespace
}  // namespace orvem::shell
