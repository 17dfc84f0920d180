// The pieces of a session that need no server: the stderr tail, the exit message, the memory reading
// and the project-root walk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/file_read.h"
#include "modules/lsp/project_root.h"
#include "modules/lsp/resident_memory.h"
#include "modules/lsp/session.h"
#include "support/temp_dir.h"

namespace orvem::lsp {
namespace {

std::vector<std::string> tail_of(const std::vector<std::string>& reads) {
  StderrTail t;
  for (const auto& r : reads) t.feed(r);
  t.finish();
  return t.lines();
}

TEST(StderrTail, KeepsTheLastEightLinesOfAtMost512Bytes) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line" + std::to_string(i) + "\n";
  const std::vector<std::string> last8 = {"line5", "line6", "line7", "line8", "line9", "line10", "line11", "line12"};
  EXPECT_EQ(tail_of({twelve}), last8);
  std::vector<std::string> bytes;
  for (char c : twelve) bytes.emplace_back(1, c);
  EXPECT_EQ(tail_of(bytes), last8);

  const std::string long_line(2000, 'x');
  EXPECT_EQ(tail_of({long_line + "\nnext\n"}), (std::vector<std::string>{std::string(512, 'x'), "next"}));
  EXPECT_EQ(tail_of({"crlf\r\n", "\n\n", "unfinished"}), (std::vector<std::string>{"crlf\r", "unfinished"}));
  EXPECT_EQ(tail_of({"bad \xff byte\n"}), (std::vector<std::string>{"bad \xef\xbf\xbd byte"}));
  EXPECT_TRUE(tail_of({}).empty());
}

TEST(ExitInfo, KeysInOrderWithNulls) {
  EXPECT_EQ(exit_info_json(3, {"a", "b"}, std::nullopt).dump(), R"({"code":3,"stderrTail":"a\nb","reason":null})");
  EXPECT_EQ(exit_info_json(std::nullopt, {}, memory_budget_reason(100, 201)).dump(),
            R"({"code":null,"stderrTail":"","reason":"Killed after exceeding the 100 MB memory budget (201 MB resident)."})");
}

TEST(ResidentMemory, CountsPagesTimesThePageSize) {
  auto bytes = resident_bytes(::getpid());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes % static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)), 0u);
  // The kernel's own figure in kB, read the same moment within a few MiB.
  auto status = read_regular_file("/proc/self/status");
  ASSERT_TRUE(status);
  const auto at = status->find("VmRSS:");
  ASSERT_NE(at, std::string::npos);
  const uint64_t kb = std::stoull(status->substr(at + 6));
  EXPECT_NEAR(static_cast<double>(*bytes >> 10), static_cast<double>(kb), 8192.0);
  EXPECT_FALSE(resident_bytes(0));
  EXPECT_FALSE(resident_bytes(-1));
}

TEST(ProjectRoot, NearestLevelWinsAndTheHomeFolderIsNeverARoot) {
  orvem::testing::TempDir d;
  const std::string home = d.mkdir("home");
  d.write("home/package.json", "{}");
  d.write("home/proj/package.json", "{}");
  d.write("home/proj/Cargo.toml", "");
  d.write("home/proj/sub/Cargo.toml", "");
  d.write("home/proj/sub/deep/file.ts", "");
  d.write("home/loose.ts", "");
  d.mkdir("home/proj/sub/deep/dir");
  d.write("outside/package.json", "{}");
  d.write("outside/a/b.ts", "");
  struct Case {
    std::string path;
    std::vector<std::string> markers;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {d / "home/proj/sub/deep/file.ts", {"package.json"}, d / "home/proj"},
      // The nearer level wins over the order of the markers.
      {d / "home/proj/sub/deep/file.ts", {"package.json", "Cargo.toml"}, d / "home/proj/sub"},
      {d / "home/proj/sub/deep/dir", {"package.json"}, d / "home/proj"},
      {d / "home/proj/package.json", {"package.json"}, d / "home/proj"},
      {d / "home/loose.ts", {"package.json"}, std::nullopt},
      {home, {"package.json"}, std::nullopt},
      {d / "home/proj/sub/deep/file.ts", {"go.mod"}, std::nullopt},
      {d / "home/proj/sub/deep/file.ts", {}, std::nullopt},
      {d / "outside/a/b.ts", {"package.json"}, d / "outside"},
      {d / "home/proj/sub/deep/missing.ts", {"Cargo.toml"}, d / "home/proj/sub"},
      {"/", {"package.json"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_project_root(c.path, c.markers, home), c.want) << c.path;
  }
  // The home folder is compared by components, so a trailing slash does not hide it.
  EXPECT_EQ(resolve_project_root(d / "home/loose.ts", {"package.json"}, home + "/"), std::nullopt);
  EXPECT_EQ(resolve_project_root(d / "home/loose.ts", {"package.json"}, std::nullopt), home);
}

}  // namespace
}  // namespace orvem::lsp
