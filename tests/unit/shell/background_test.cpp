// Background jobs with the real /bin/sh: handles, the bounded log and its offsets, kill and list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "fixture.h"

namespace orvem::shell {
namespace {

// Wraps the background-job commands. spawn returns the job's numeric handle, and logs fetches what
// the job's log has kept.
class Background : public ShellFixture {
 protected:
  uint32_t spawn(Json args) { return ok("shell_bg_spawn", std::move(args)).get<uint32_t>(); }
  Json logs(uint32_t handle, std::optional<uint64_t> since = std::nullopt) {
    Json args = {{"handle", handle}};
    // sinceOffset is sent only when given, so logs(h) reads everything kept.
    if (since) args["sinceOffset"] = *since;
    return ok("shell_bg_logs", std::move(args));
  }
  // Spawns and waits until the job has ended and its output is all in the log.
  uint32_t spawn_and_finish(const std::string& command) {
    // The job runs inside the workspace root, which the registry authorizes.
    const uint32_t h = spawn({{"command", command}, {"cwd", root.path()}});
    EXPECT_TRUE(drained(h));
    return h;
  }
};

TEST_F(Background, LogsWithOffsets) {
  const uint32_t h = spawn_and_finish("printf 'ab\\n'");
  // Handles count from 1 in spawn order; the second job gets 2.
  EXPECT_EQ(h, 1u);
  // The dump also pins the key order. next_offset is the total number of bytes ever written.
  EXPECT_EQ(logs(h).dump(), R"({"bytes":"ab\n","next_offset":3,"dropped":0,"exited":true,"exit_code":0})");
  // Offsets are absolute: since 1 gives "b\n" of "ab\n", and an offset at or past 3 gives nothing.
  const std::pair<uint64_t, std::string> cases[] = {{0, "ab\n"}, {1, "b\n"}, {3, ""}, {100, ""}};
  for (const auto& [since, bytes] : cases) {
    const Json r = logs(h, since);
    EXPECT_EQ(r["bytes"], bytes) << since;
    EXPECT_EQ(r["next_offset"], 3) << since;
  }
  EXPECT_EQ(spawn_and_finish("exit 3"), 2u);
  EXPECT_EQ(logs(2)["exit_code"], 3);
}

TEST_F(Background, FiveMebibytesKeepTheNewestFour) {
  // Writes 1 MiB of a, then 4 MiB of b, in total 5242880 bytes.
  const uint32_t h = spawn_and_finish("head -c 1048576 /dev/zero | tr '\\0' a; head -c 4194304 /dev/zero | tr '\\0' b");
  Json r = logs(h, 0);
  // The log keeps the newest 4194304 bytes, all of them b, and reports the 1048576 bytes of a as
  // dropped.
  EXPECT_EQ(r["dropped"], 1048576);
  EXPECT_EQ(r["next_offset"], 5242880);
  EXPECT_EQ(r["bytes"].get<std::string>(), std::string(4194304, 'b'));
  // Offsets stay absolute after dropping, so the total minus 10 returns the last ten bytes.
  r = logs(h, 5242880 - 10);
  EXPECT_EQ(r["bytes"].get<std::string>(), std::string(10, 'b'));
}

TEST_F(Background, BothStreamsMergeIntoOneLog) {
  // The order between the two streams isn't fixed. Only the total of 8 bytes and each line's
  // presence are checked.
  const uint32_t h = spawn_and_finish("echo out; echo err >&2");
  const std::string bytes = logs(h)["bytes"];
  EXPECT_EQ(bytes.size(), 8u);
  EXPECT_NE(bytes.find("out\n"), std::string::npos);
  EXPECT_NE(bytes.find("err\n"), std::string::npos);
}

TEST_F(Background, CharacterSplitAcrossWritesArrivesWhole) {
  // The job writes the first byte of "é", then waits until the test has polled.
  const std::string gate = root / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // \303 and \251 are the two bytes of é. cat blocks on the FIFO until the test opens it for
  // writing.
  const uint32_t h = spawn({{"command", "printf 'a\\303'; cat gate >/dev/null; printf '\\251b'"}, {"cwd", root.path()}});
  Json first;
  // Polls for up to 2000 × 5 ms until the first output shows.
  for (int i = 0; i < 2000; ++i) {
    first = logs(h);
    if (first["bytes"] != "") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Give a cut character time to show up, were it to be let through.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first = logs(h);
  // The lone lead byte is held back. Only "a" is visible, and next_offset counts only the bytes
  // released.
  EXPECT_EQ(first["bytes"], "a");
  EXPECT_EQ(first["next_offset"], 1);
  ::close(::open(gate.c_str(), O_WRONLY));  // lets `cat` see the end of its input
  ASSERT_TRUE(drained(h));
  const Json second = logs(h, first["next_offset"].get<uint64_t>());
  // From offset 1, the whole é and b arrive: 1 + 2 + 1 = 4 bytes.
  EXPECT_EQ(second["bytes"], "\xC3\xA9" "b");
  EXPECT_EQ(second["next_offset"], 4);
}

TEST_F(Background, KillListAndUnknownHandles) {
  EXPECT_EQ(ok("shell_bg_list", Json::object()), Json::array());
  // An unknown handle is an error for logs but a silent null for kill.
  EXPECT_EQ(error("shell_bg_logs", {{"handle", 7}}), "no background handle");
  EXPECT_TRUE(ok("shell_bg_kill", {{"handle", 7}}).is_null());

  const uint32_t done = spawn_and_finish("exit 2");
  // exec makes sleep replace the shell, so the job is a single process for kill to end.
  const uint32_t running = spawn({{"command", "exec sleep 100"}});
  const uint32_t third = spawn({{"command", "  echo x  "}, {"cwd", root.path()}});
  EXPECT_TRUE(ok("shell_bg_kill", {{"handle", done}}).is_null());  // a finished job stays as it was
  EXPECT_EQ(logs(done)["exit_code"], 2);

  EXPECT_TRUE(ok("shell_bg_kill", {{"handle", running}}).is_null());
  ASSERT_TRUE(drained(running));
  const Json killed = logs(running);
  EXPECT_EQ(killed["exited"], true);
  // Ended by a signal, the job has exited but has no exit code.
  EXPECT_TRUE(killed["exit_code"].is_null());
  ASSERT_TRUE(drained(third));

  const Json list = ok("shell_bg_list", Json::object());
  // The list holds every job, killed or finished, in handle order.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["handle"], done);
  EXPECT_EQ(list[1]["handle"], running);
  EXPECT_EQ(list[2]["handle"], third);
  // A job spawned without cwd lists it as null. A listed command is trimmed, as shown by "echo x".
  EXPECT_EQ(list[1]["cwd"], nullptr);
  EXPECT_EQ(list[2]["command"], "echo x");
  EXPECT_EQ(list[2]["cwd"], root.path());
  EXPECT_EQ(list[2]["exit_code"], 0);
  EXPECT_TRUE(list[1]["exit_code"].is_null());
  const std::string keys = list[0].dump();
  // The dumped keys must come in this order, starting with handle.
  EXPECT_EQ(keys.find(R"({"handle":)"), 0u);
  EXPECT_NE(keys.find(R"(,"command":"exit 2","cwd":")"), std::string::npos);
  EXPECT_NE(keys.find(R"(,"started_at_ms":)"), std::string::npos);
  EXPECT_NE(keys.find(R"(,"exited":true,"exit_code":2})"), std::string::npos);
}

TEST_F(Background, DirectoryRules) {
  const std::string sub = root.mkdir("sub");
  // An outside folder is refused with its path in the text.
  EXPECT_EQ(error("shell_bg_spawn", {{"command", "true"}, {"cwd", outside.path()}}),
            "cwd is outside the authorized workspace: " + outside.path());
  // The check comes first, then the command, then the text exactly as given.
  EXPECT_EQ(error("shell_bg_spawn", {{"command", " "}, {"cwd", outside.path()}}),
            "cwd is outside the authorized workspace: " + outside.path());
  EXPECT_EQ(error("shell_bg_spawn", {{"command", " "}, {"cwd", sub}}), "empty command");
  // cwd is not trimmed here: the leading space makes a path that doesn't exist, and the text
  // repeats it as given.
  EXPECT_EQ(error("shell_bg_spawn", {{"command", "true"}, {"cwd", " " + sub}}), "cwd is not a directory:  " + sub);
  EXPECT_EQ(error("shell_bg_spawn", {{"command", "true"}, {"cwd", ""}}), "cwd is not a directory: ");
  // Refused spawns take no handle, so the next job below is still 1.
  EXPECT_TRUE(ok("shell_bg_list", Json::object()).empty());  // nothing was started, no handle taken

  const uint32_t here = spawn({{"command", "pwd"}, {"cwd", sub}});
  // With a WSL workspace the cwd is not applied, so pwd -P prints the test program's own
  // directory.
  const uint32_t wsl =
      spawn({{"command", "pwd -P"}, {"cwd", sub}, {"workspace", {{"kind", "wsl"}, {"distro", "Debian"}}}});
  EXPECT_EQ(here, 1u);
  ASSERT_TRUE(drained(here));
  ASSERT_TRUE(drained(wsl));
  EXPECT_EQ(logs(here)["bytes"], sub + "\n");
  EXPECT_EQ(logs(wsl)["bytes"], *paths::current_dir() + "\n");
}

}  // namespace
}  // namespace orvem::shell
