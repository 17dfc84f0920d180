// fs_read_file, fs_write_file, fs_stat and fs_canonicalize on real files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/os_error.h"
#include "core/paths.h"
#include "fixture.h"
#include "modules/fs/file_ops.h"
#include "support/log_capture.h"

namespace orvem::fs {
namespace {

// Runs the file commands through the FsCommands fixture against files made in a temporary folder,
// and checks each answer, the files left on disk, log lines and the events sent to the page. Reads
// are checked at the size limit, for telling text from binary, for failures, and for FIFOs and
// devices that could block. Writes are checked for keeping or setting the mode, replacing the file
// through a temporary file beside it, writing through links, keeping request order and surviving a
// killed writer. The last test covers fs_stat and fs_canonicalize.
TEST_F(FsCommands, ReadFileAtAndAboveTheSizeLimit) {
  const std::string at = dir.write("at", std::string(kMaxReadBytes, 'x'));
  const std::string above = dir.write("above", std::string(kMaxReadBytes + 1, 'x'));
  const Json read_at = ok("fs_read_file", {{"path", at}});
  EXPECT_EQ(read_at["kind"], "text");
  EXPECT_EQ(read_at["size"], kMaxReadBytes);
  EXPECT_EQ(read_at["content"].get<std::string>().size(), kMaxReadBytes);
  // One byte over the limit is an answer, not an error: kind toolarge with the real size and the
  // limit, and no content.
  EXPECT_EQ(ok("fs_read_file", {{"path", above}}),
            (Json{{"kind", "toolarge"}, {"size", kMaxReadBytes + 1}, {"limit", kMaxReadBytes}}));
}

TEST_F(FsCommands, ReadFileTellsTextFromBinary) {
  std::string late_nul(9000, 'a');
  // A NUL at index 8192 lies just past the first 8192 bytes and the file still reads as text,
  // while a NUL at index 8191 makes it binary, so only the leading 8192 bytes are searched for
  // NUL.
  late_nul[8192] = '\0';
  std::string early_nul(9000, 'a');
  early_nul[8191] = '\0';
  EXPECT_EQ(ok("fs_read_file", {{"path", dir.write("late", late_nul)}})["content"], late_nul);
  EXPECT_EQ(ok("fs_read_file", {{"path", dir.write("early", early_nul)}}),
            (Json{{"kind", "binary"}, {"size", 9000}}));
  // The two trailing raw bytes do not make valid text, so this file is binary too; its size 12 is
  // the 10 characters of "text then " plus those two bytes.
  EXPECT_EQ(ok("fs_read_file", {{"path", dir.write("bad", "text then \xE2\x82")}}),
            (Json{{"kind", "binary"}, {"size", 12}}));
  // An empty file counts as text with empty content, not as binary.
  EXPECT_EQ(ok("fs_read_file", {{"path", dir.write("empty", "")}}),
            (Json{{"kind", "text"}, {"content", ""}, {"size", 0}}));
}

TEST_F(FsCommands, ReadFileFailuresAreLoggedAndAnswered) {
  testing::LogCapture logs;
  const std::string sub = dir.mkdir("sub");
  // A directory fails at the read step with EISDIR, and the DEBUG log names that step and the
  // path.
  EXPECT_EQ(error("fs_read_file", {{"path", sub}}), os_error_text(EISDIR));
  EXPECT_TRUE(logs.has("DEBUG orvem_lib::modules::fs::file fs_read_file read(" + sub + ") failed: Is a directory"));
  const std::string dangling = dir.symlink(dir / "nowhere", "dangling");
  // A dangling link fails earlier, at the stat step, with ENOENT.
  EXPECT_EQ(error("fs_read_file", {{"path", dangling}}), os_error_text(ENOENT));
  EXPECT_TRUE(logs.has("fs_read_file stat(" + dangling + ") failed: No such file or directory (os error 2)"));
  // A workspace of the wrong type is an argument error, not a file error.
  EXPECT_NE(error("fs_read_file", {{"path", "x"}, {"workspace", 5}}).find("invalid args `workspace`"),
            std::string::npos);
}

TEST_F(FsCommands, ReadsOfFifosAndDevicesAreRefusedWithoutBlocking) {
  const std::string fifo = dir / "fifo";
  // Opening a FIFO for reading waits until a writer appears, and /dev/zero never ends, so a reply
  // within ten seconds shows that neither kind of file is read as if it were a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, std::string("/dev/zero")}) {
    const auto r = caller.call("fs_read_file", {{"path", p}}, std::chrono::seconds(10));
    ASSERT_TRUE(r.done) << p << " blocked";
    EXPECT_FALSE(r.ok) << p;
  }
  const std::string img_fifo = dir / "pipe.png";
  // The image command is checked the same way, with the FIFO given an image name.
  ASSERT_EQ(::mkfifo(img_fifo.c_str(), 0600), 0);
  const auto r = caller.call("fs_read_image_base64", {{"path", img_fifo}}, std::chrono::seconds(10));
  ASSERT_TRUE(r.done) << "image read blocked";
  EXPECT_FALSE(r.ok);
}

TEST_F(FsCommands, WriteKeepsTheModeAndANewFileIsPrivate) {
  const std::string tool = dir.write("tool.sh", "old");
  ::chmod(tool.c_str(), 0755);
  // Overwriting an existing file keeps its 0755 mode instead of taking the mode used for new
  // files.
  ok("fs_write_file", {{"path", tool}, {"content", "#!/bin/sh\n"}});
  EXPECT_EQ(slurp(tool), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(tool), 0755u);
  const std::string fresh = dir / "fresh.txt";
  ok("fs_write_file", {{"path", fresh}, {"content", ""}});
  EXPECT_EQ(slurp(fresh), "");
  // A file that did not exist is created 0600, so only its owner can read it.
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST_F(FsCommands, WriteAnnouncesItselfToEveryWindow) {
  const std::string f = dir / "a.txt";
  ok("fs_write_file", {{"path", f}, {"content", "1"}, {"source", "editor-3"}});
  ok("fs_write_file", {{"path", f}, {"content", "2"}, {"source", nullptr}});
  const auto events = caller.webview().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "fs:file-written");
  EXPECT_EQ(events[0].payload, (Json{{"path", f}, {"source", "editor-3"}}));
  // With a null source the payload leaves the key out instead of carrying null, which comparing
  // the dumped text checks exactly.
  EXPECT_EQ(events[1].payload.dump(), Json({{"path", f}}).dump());
}

TEST_F(FsCommands, WriteIntoAMissingFolderLeavesNothing) {
  testing::LogCapture logs;
  const std::string e = error("fs_write_file", {{"path", dir / "missing/deeper/f.txt"}, {"content", "x"}});
  // The error names a temporary file in the target's own folder, and the missing folders are not
  // created to hold it.
  EXPECT_EQ(e.rfind("No such file or directory (os error 2) at path \"" + dir / "missing/deeper/.tmp", 0), 0u) << e;
  EXPECT_FALSE(lexists(dir / "missing"));
  // The test folder is still empty, so the failed write left no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
  EXPECT_TRUE(logs.has("WARN orvem_lib::modules::fs::file fs_write_file(" + dir / "missing/deeper/f.txt"));
  // Neither "/" nor the empty path has a parent folder, and both fail with the same text.
  EXPECT_EQ(error("fs_write_file", {{"path", "/"}, {"content", "x"}}), "path has no parent");
  EXPECT_EQ(error("fs_write_file", {{"path", ""}, {"content", "x"}}), "path has no parent");
  // No failed write sent an fs:file-written event.
  EXPECT_TRUE(caller.webview().events().empty());
}

TEST_F(FsCommands, WriteThroughALinkReplacesItsTargetAndKeepsTheLink) {
  const std::string real = dir.write("CLAUDE.md", "old");
  ::chmod(real.c_str(), 0640);
  const std::string link = dir.symlink("CLAUDE.md", "AGENTS.md");
  ok("fs_write_file", {{"path", link}, {"content", "new"}});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(real), "new");
  // The target keeps its 0640 mode, just as a plain file would.
  EXPECT_EQ(mode_of(real), 0640u);
  // A link that points nowhere is not written through.
  const std::string dangling = dir.symlink(dir / "elsewhere", "dangling");
  EXPECT_EQ(error("fs_write_file", {{"path", dangling}, {"content", "x"}}),
            "No such file or directory (os error 2) at path \"" + dangling + "\"");
  // The missing target is not created by the failed write.
  EXPECT_FALSE(lexists(dir / "elsewhere"));
}

TEST_F(FsCommands, WritesAreAppliedInTheOrderTheyWereAsked) {
  const std::string f = dir / "saved.txt";
  // Fire many writes without waiting for each reply; the last one asked for must win.
  std::vector<testing::Reply> replies(20);
  for (int i = 0; i < 20; ++i) {
    host::Request req;
    req.name = "fs_write_file";
    // Each write carries 200000 copies of one letter, 'a' for the first up to 't' for the
    // twentieth, so the result shows which write was applied last.
    req.payload = Json{{"path", f}, {"content", std::string(200000, 'a' + i)}};
    // A zero timeout sends the request without waiting for its reply.
    replies[i] = caller.call_request(std::move(req), std::chrono::seconds(0));
  }
  // Twenty events mean all twenty writes have finished; only then is the file checked for 't'.
  ASSERT_TRUE(caller.webview().wait_until([&] { return caller.webview().events().size() == 20; }));
  EXPECT_EQ(slurp(f), std::string(200000, 'a' + 19));
}

TEST_F(FsCommands, KilledWriterLeavesOldOrNewContentAndNothingInTheWay) {
  // A 1 MiB file (1 << 20 = 1048576 bytes) leaves room for a kill to land partway through a write.
  const std::string f = dir.write("doc.txt", std::string(1 << 20, 'A'));
  const std::string a(1 << 20, 'A'), b(1 << 20, 'B');
  for (int round = 0; round < 5; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child writes b, a, b, a and so on forever and never returns; only the parent's SIGKILL
      // ends it.
      for (int i = 0;; ++i) (void)write_file_replacing(f, (i % 2) ? a : b);
    }
    // The wait grows from 20 to 80 ms across the five rounds, so each kill lands at a different
    // point.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));  // let it be mid-write
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now = slurp(f);
    // After any kill the file is wholly A or wholly B, never a mix of the two.
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": mixed content of " << now.size() << " bytes";
  }
  // A temporary file the killed writer left behind does not stop the next write.
  ok("fs_write_file", {{"path", f}, {"content", "after"}});
  EXPECT_EQ(slurp(f), "after");
}

TEST_F(FsCommands, StatAndCanonicalize) {
  const std::string f = dir.write("f", "12345");
  ::utimensat(AT_FDCWD, f.c_str(), std::array<timespec, 2>{{{0, UTIME_OMIT}, {1700000000, 987654321}}}.data(), 0);
  // mtime is given in milliseconds: 1700000000 s and 987654321 ns give 1700000000987, with the
  // part below a millisecond dropped.
  EXPECT_EQ(ok("fs_stat", {{"path", f}}).dump(), R"({"size":5,"mtime":1700000000987,"kind":"file"})");
  // stat follows links, so a link to a folder reports kind dir.
  EXPECT_EQ(ok("fs_stat", {{"path", dir.symlink(dir.path(), "dirlink")}})["kind"], "dir");
  EXPECT_EQ(error("fs_stat", {{"path", dir / "none"}}), os_error_text(ENOENT));

  // The relative path below is resolved against the working directory, so the test moves into the
  // test folder and then back to "/".
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Both "." and the link are resolved, which yields the real file's path.
  EXPECT_EQ(ok("fs_canonicalize", {{"path", "./dirlink/f"}}), f);
  EXPECT_EQ(error("fs_canonicalize", {{"path", "no-such"}}), os_error_text(ENOENT));
  ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace
}  // namespace orvem::fs
