/*
 * Exercises write_file_atomic, which replaces a file by writing a temporary file beside it and
 * renaming it over the target, and random_alnum. Each test works in a fresh folder under /tmp and
 * lists that folder afterwards, so a leftover temporary file shows up as an extra name. The cases
 * cover keeping an existing file's mode, the mode of new files whatever the umask, replacing a
 * dangling symlink rather than following it, and failures at the create, write and rename steps,
 * each of which must leave the old content in place.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvem {
namespace {

namespace fs = std::filesystem;

struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/orvem_atomic_XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder with mode 0700.
    path = ::mkdtemp(tmpl);
  }
  ~Folder() {
    // Errors go into ec, so cleanup never throws from the destructor. Owner access to the top
    // folder is restored before removal.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
  // Returns the names sorted, so they can be compared with an exact expected listing.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string read(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

mode_t mode_of(const std::string& p) {
  // lstat reads a symlink's own entry rather than its target's. Only the permission bits are kept.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WriteFileAtomic, ReplacesContentAndKeepsTheMode) {
  Folder d;
  const std::string f = d.path + "/settings.json";
  std::ofstream(f) << "old content that is longer";
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(f, "new").ok());
  EXPECT_EQ(read(f), "new");
  EXPECT_EQ(mode_of(f), 0640u);
  // A read-only file is still replaced and stays read-only.
  ::chmod(f.c_str(), 0444);
  ASSERT_TRUE(write_file_atomic(f, std::string(100000, 'z')).ok());
  EXPECT_EQ(read(f), std::string(100000, 'z'));
  EXPECT_EQ(mode_of(f), 0444u);
  EXPECT_EQ(d.names(), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, NewFileGetsTheRequestedModeWhateverTheMask) {
  Folder d;
  // A 077 mask would strip group and other bits from a plain create, so a 0644 result shows that
  // the mode is set explicitly. Default options give 0600.
  const mode_t old_mask = ::umask(077);
  AtomicWriteOptions o;
  o.new_file_mode = 0644;
  const auto s1 = write_file_atomic(d.path + "/public", "a", o);
  const auto s2 = write_file_atomic(d.path + "/private", "", {});
  ::umask(old_mask);
  ASSERT_TRUE(s1.ok()) << s1.error();
  ASSERT_TRUE(s2.ok()) << s2.error();
  EXPECT_EQ(mode_of(d.path + "/public"), 0644u);
  EXPECT_EQ(mode_of(d.path + "/private"), 0600u);
  EXPECT_EQ(read(d.path + "/private"), "");
  EXPECT_EQ(d.names(), (std::vector<std::string>{"private", "public"}));
}

TEST(WriteFileAtomic, DanglingLinkIsReplacedNeverWrittenThrough) {
  Folder d;
  const std::string link = d.path + "/config";
  const std::string elsewhere = d.path + "/missing-target";
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  ASSERT_TRUE(write_file_atomic(link, "data").ok());
  // symlink_status looks at the names themselves, so a target that is still absent shows that
  // nothing was written through the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "written through the link";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
  EXPECT_EQ(read(link), "data");
  // The default new-file mode applies, because there was no existing file whose mode could be
  // kept.
  EXPECT_EQ(mode_of(link), 0600u);
  EXPECT_EQ(d.names(), std::vector<std::string>{"config"});
}

TEST(WriteFileAtomic, FailureLeavesTheTargetAndNoTemporaryFile) {
  Folder d;
  // Renaming a file over a folder fails after the temporary file was written.
  const std::string folder_target = d.path + "/sub";
  fs::create_directory(folder_target);
  auto s = write_file_atomic(folder_target, "x");
  ASSERT_FALSE(s.ok());
  // The error gives the failing step and path, then the system message and errno written as "(os
  // error N)".
  EXPECT_EQ(s.error(), "rename into " + folder_target + ": Is a directory (os error 21)");
  // Only the folder is listed: the temporary file written before the failed rename has been
  // removed.
  EXPECT_EQ(d.names(), std::vector<std::string>{"sub"});

  // A missing folder: nothing can be created.
  s = write_file_atomic(d.path + "/nope/file", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("No such file or directory (os error 2)"), std::string::npos) << s.error();

  // The write itself fails (file size limit): the old content stays, the temporary file goes.
  const std::string f = d.path + "/kept";
  std::ofstream(f) << "original";
  rlimit old_lim{};
  ::getrlimit(RLIMIT_FSIZE, &old_lim);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which would kill the test process. With the signal
  // ignored, the write fails with EFBIG instead.
  auto old_xfsz = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_lim;
  // A 16-byte limit lets the temporary file be created but stops the 4096-byte write.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  s = write_file_atomic(f, std::string(4096, 'y'));
  ::setrlimit(RLIMIT_FSIZE, &old_lim);
  ::signal(SIGXFSZ, old_xfsz);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "write: File too large (os error 27)");
  EXPECT_EQ(read(f), "original");
  EXPECT_EQ(d.names(), (std::vector<std::string>{"kept", "sub"}));
}

TEST(WriteFileAtomic, ReadOnlyFolderFailsWithoutLeavingAnything) {
  Folder d;
  const std::string sub = d.path + "/ro";
  const std::string f = sub + "/file";
  fs::create_directory(sub);
  std::ofstream(f) << "original";
  ::chmod(sub.c_str(), 0555);
  // Root ignores folder modes, so as root the write is tried by a child that gave up its privileges
  // (nobody), for which the folder is made reachable.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ::chmod(d.path.c_str(), 0711);
    ASSERT_EQ(::chown(sub.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
  }
  auto attempt = [&]() -> std::string {
    const auto s = write_file_atomic(f, "new");
    return s.ok() ? "written" : s.error();
  };
  std::string outcome;
  if (!as_root) {
    outcome = attempt();
  } else {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(p[0]);
      // The group is dropped before the user, because after setuid the process could no longer
      // change its group.
      std::string r = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? attempt() : "setuid failed";
      // The outcome goes back to the parent through the pipe. _exit skips the atexit handlers and
      // stream flushes inherited from the parent.
      [[maybe_unused]] auto n = ::write(p[1], r.data(), r.size());
      ::_exit(0);
    }
    ::close(p[1]);
    char buf[512];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) outcome.append(buf, n);
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
  }
  // The failure must come at creating the temporary file, whose name starts with ".tmp" inside the
  // target's own folder.
  EXPECT_EQ(outcome.rfind("create " + sub + "/.tmp", 0), 0u) << outcome;
  EXPECT_NE(outcome.find(": Permission denied (os error 13)"), std::string::npos) << outcome;
  EXPECT_EQ(read(f), "original");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(sub)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"file"});
}

TEST(RandomAlnum, LengthAndAlphabet) {
  for (size_t n : {0u, 1u, 6u, 100u}) {
    const auto s = random_alnum(n);
    EXPECT_EQ(s.size(), n);
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  }
  // Two equal 16-character results would point to a fixed or reused source; a chance repeat is
  // negligible.
  EXPECT_NE(random_alnum(16), random_alnum(16));
}

}  // namespace
}  // namespace orvem
