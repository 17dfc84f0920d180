/*
 * Tests the logger through its global state: format_line's layout, a file sink that starts its
 * file over once the file reaches a byte limit and creates it with mode 0600, the minimum level
 * filter, and sink removal closing the file. Sinks and the level are shared by every test in the
 * program, so each test installs its sink through ScopedSink, which removes it and restores the
 * earlier level when the scope ends.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace orvem::log {
namespace {

namespace fs = std::filesystem;

// Makes a fresh folder under /tmp with mkdtemp and removes it with all its contents at scope end,
// ignoring errors on removal.
struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/orvem_log_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Counts this process's open descriptors. The iterator's own descriptor is counted too, but the
// same way on each call, so two counts can still be compared.
size_t open_fd_count() {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Installs a sink for one test and takes it out again, with the level put back.
struct ScopedSink {
  int id;
  // Captured when the sink is installed, before the test changes the level, so the destructor puts
  // back what was there before.
  Level old_level = min_level();
  explicit ScopedSink(Sink s) : id(add_sink(std::move(s))) {}
  ~ScopedSink() {
    remove_sink(id);
    set_min_level(old_level);
  }
};

// Expects the line as [date][time][LEVEL][target] message, ending in a newline.
TEST(FormatLine, DateTimeLevelTargetMessage) {
  const auto line = format_line({Level::Warn, "orvem_lib::modules::pty", "hello"});
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[WARN\]\[orvem_lib::modules::pty\] hello\n)")))
      << line;
}

TEST(FileSink, BeginsTheFileAnewOnceItReachedTheLimit) {
  Folder d;
  const std::string path = d.path + "/orvem.log";
  // Every record from record-00 to record-06 has the same length, so one measured line gives the
  // size of all of them.
  const size_t line_len = format_line({Level::Info, "t", "record-00"}).size();
  const size_t limit = 3 * line_len;
  {
    ScopedSink s(file_sink(path, limit));
    for (int i = 0; i < 7; ++i) {
      char msg[16];
      std::snprintf(msg, sizeof msg, "record-%02d", i);
      info("t", msg);
      // Three records fill the file; the fourth starts a new one holding only itself.
      const std::string text = read(path);
      // Traced: i = 0, 1, 2 give 1, 2 and 3 lines; at i = 3 the file holds 3 lines, the limit, so
      // it starts over with one line; i = 6 starts it over again, which leaves only record-06.
      EXPECT_EQ(text.size(), (i % 3 + 1) * line_len) << i;
      EXPECT_NE(text.find(msg), std::string::npos);
    }
    EXPECT_EQ(read(path).find("record-05"), std::string::npos);
    EXPECT_NE(read(path).find("record-06"), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The log file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file already at the 500-byte limit is emptied when its sink opens, while a smaller one keeps
// its content and gets the new record appended after it.
TEST(FileSink, ExistingFileAtTheLimitIsBegunAnewAndSmallerOneAppended) {
  Folder d;
  const std::string big = d.path + "/big.log", small = d.path + "/small.log";
  std::ofstream(big) << std::string(500, 'x');
  std::ofstream(small) << "earlier\n";
  {
    ScopedSink a(file_sink(big, 500));
    ScopedSink b(file_sink(small, 500));
    info("t", "fresh");
  }
  EXPECT_EQ(read(big).find('x'), std::string::npos);
  EXPECT_NE(read(big).find("fresh"), std::string::npos);
  EXPECT_EQ(read(small).rfind("earlier\n", 0), 0u);
  EXPECT_NE(read(small).find("fresh"), std::string::npos);
}

// Info is dropped below Warn, warn is written, and once the sink's scope ends a later error
// reaches no file; the descriptor count must match the count taken before the sink existed.
TEST(FileSink, LevelFilterAndRemovalAndNoDescriptorLeft) {
  Folder d;
  const std::string path = d.path + "/orvem.log";
  const size_t fds_before = open_fd_count();
  {
    ScopedSink s(file_sink(path, 1 << 20));
    set_min_level(Level::Warn);
    info("t", "dropped");
    warn("t", "kept");
    EXPECT_FALSE(enabled(Level::Info));
    EXPECT_TRUE(enabled(Level::Error));
  }
  error("t", "after removal");
  const std::string text = read(path);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("[WARN][t] kept"), std::string::npos);
  EXPECT_EQ(text.find("after removal"), std::string::npos);
  EXPECT_EQ(open_fd_count(), fds_before) << "the removed sink kept its file open";
}

}  // namespace
}  // namespace orvem::log
