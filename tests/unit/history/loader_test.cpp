// Finding and reading the history files, merging occurrences, and listing PATH executables, on
// files in a temporary home.
#include "modules/history/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/temp_dir.h"

namespace orvem::history {
namespace {

using testing::TempDir;

// Only home is set, so histfile and xdg_data_home keep their defaults and locate_history_files
// falls back to the paths under home.
HistoryEnvironment env_with_home(const std::string& home) {
  HistoryEnvironment env;
  env.home = home;
  return env;
}

// Commands come out in the order the entries already have, so a test can check the sorted display
// order directly.
std::vector<std::string> commands_of(const HistoryData& d) {
  std::vector<std::string> out;
  for (const auto& e : d.entries) out.push_back(e.command);
  return out;
}

// Linear search by exact command, returning a pointer into d.entries or nullptr when nothing
// matches; the pointer is only good while d is left unchanged.
const HistoryEntry* find(const HistoryData& d, std::string_view cmd) {
  for (const auto& e : d.entries) {
    if (e.command == cmd) return &e;
  }
  return nullptr;
}

TEST(HistoryFiles, DefaultLocationsUnderHome) {
  const auto f = locate_history_files(env_with_home("/h"));
  EXPECT_EQ(f.zsh, "/h/.zsh_history");
  EXPECT_EQ(f.bash, "/h/.bash_history");
  EXPECT_EQ(f.fish, "/h/.local/share/fish/fish_history");
  // With no home at all there is no default location, so the zsh path is absent rather than a
  // relative one.
  EXPECT_EQ(locate_history_files(HistoryEnvironment{}).zsh, std::nullopt);
}

TEST(HistoryFiles, HistfileAndXdgDataHomeOnlyWhenTheyExist) {
  TempDir t;
  HistoryEnvironment env = env_with_home(t.path());
  env.histfile = t / "missing";
  env.xdg_data_home = t / "data";
  // Neither the histfile nor the data directory exists yet, so both are ignored and the defaults
  // under home are used.
  auto f = locate_history_files(env);
  EXPECT_EQ(f.zsh, t / ".zsh_history");
  EXPECT_EQ(f.fish, t / ".local/share/fish/fish_history");

  const std::string hist = t.write("hist", "");
  t.write("data/fish/fish_history", "");
  env.histfile = hist;
  // Once both files exist, histfile replaces the zsh path and xdg_data_home/fish/fish_history
  // replaces the fish default.
  f = locate_history_files(env);
  EXPECT_EQ(f.zsh, hist);
  EXPECT_EQ(f.fish, t / "data/fish/fish_history");

  // A folder has metadata, so it is used (and then cannot be read): no fallback.
  env.histfile = t.mkdir("dir");
  EXPECT_EQ(locate_history_files(env).zsh, t / "dir");

  env.histfile = hist + "\xFF";  // not valid UTF-8
  // The appended byte makes the path both invalid UTF-8 and nonexistent; either way the default
  // under home comes back.
  EXPECT_EQ(locate_history_files(env).zsh, t / ".zsh_history");
}

TEST(HistoryFiles, OnlyRegularFilesAreRead) {
  TempDir t;
  // A regular file's bytes come back exactly as written, line feed included.
  EXPECT_EQ(read_history_file(t.write("f", "ls\n")), "ls\n");
  EXPECT_EQ(read_history_file(t / "missing"), std::nullopt);
  EXPECT_EQ(read_history_file(t.mkdir("d")), std::nullopt);
  // A symbolic link to a regular file is followed and read as that file.
  EXPECT_EQ(read_history_file(t.symlink(t / "f", "link")), "ls\n");
  // A FIFO without a writer would block an ordinary open for good; a device can be endless.
  const std::string fifo = t / "fifo";
  // A named pipe with no writer; mkfifo returns 0 on success, and the test stops here if it cannot
  // be made.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One timer covers the pipe and both devices: if any of the three reads blocked or read without
  // end, the five-second check below would fail or the test would hang.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_history_file(fifo), std::nullopt);
  EXPECT_EQ(read_history_file("/dev/zero"), std::nullopt);
  EXPECT_EQ(read_history_file("/dev/null"), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HistoryMerge, CountsAndLatestPositiveTime) {
  const std::vector<RawHistoryEntry> raw = {
      {"make", 100}, {"ls", 0}, {"make", 200}, {"ls", 0}, {"make", 0}, {"make", 150}, {"neg", -5}, {"neg", -1},
  };
  // make occurs four times with times 100, 200, 0 and 150, giving count 4 and time 200; ls twice
  // at 0 stays at 0; neg has only -5 and -1, which are not positive, so its time is 0 with count
  // 2.
  auto entries = aggregate_history(raw);
  // Ordering is by time, newest first, then by count; ls and neg tie at time 0 and count 2 and
  // keep their first-seen order.
  sort_history_entries(entries);
  EXPECT_EQ(entries, (std::vector<HistoryEntry>{{"make", 200, 4}, {"ls", 0, 2}, {"neg", 0, 2}}));
}

TEST(HistoryMerge, SortIsStableOnEqualKeys) {
  std::vector<HistoryEntry> e = {{"a", 1, 1}, {"b", 2, 1}, {"c", 1, 1}, {"d", 1, 3}, {"e", 2, 1}};
  // b and e share time 2 and keep their input order; among time 1, d comes first on its count of
  // 3, then a before c as given.
  sort_history_entries(e);
  EXPECT_EQ(e, (std::vector<HistoryEntry>{{"b", 2, 1}, {"e", 2, 1}, {"d", 1, 3}, {"a", 1, 1}, {"c", 1, 1}}));
}

TEST(HistoryLoad, MergesTheThreeShellsAndSkipsInvalidFiles) {
  TempDir t;
  // zsh dates git status at 100 and ls, trimmed of its blanks, at 50.
  t.write(".zsh_history", ": 100:0;git status\n: 50:0;  ls  \n");
  // bash gives git status twice undated and make dated 300 by the time line before it.
  t.write(".bash_history", "git status\n#300\nmake\ngit status\n");
  t.write(".local/share/fish/fish_history", "- cmd: git status\n  when: 200\n- cmd: ls\n  when: 10\n");
  auto d = load_history(env_with_home(t.path()));
  // make at 300 is newest, git status takes 200 from fish, ls takes 50 from zsh over fish's 10.
  EXPECT_EQ(commands_of(d), (std::vector<std::string>{"make", "git status", "ls"}));
  // git status is counted twice from bash, once from zsh and once from fish: 4 in all.
  EXPECT_EQ(*find(d, "git status"), (HistoryEntry{"git status", 200, 4}));
  EXPECT_EQ(*find(d, "ls"), (HistoryEntry{"ls", 50, 2}));

  // One invalid byte drops the whole bash file; zsh is decoded lossily instead.
  t.write(".bash_history", "make\n\xFF\n");
  t.write(".zsh_history", "ls \xFF\n");
  d = load_history(env_with_home(t.path()));
  EXPECT_EQ(find(d, "make"), nullptr);
  // The invalid byte becomes U+FFFD, the bytes EF BF BD; the space before it is inside the
  // command, so trimming leaves it.
  EXPECT_NE(find(d, "ls \xEF\xBF\xBD"), nullptr);
}

TEST(HistoryLoad, HistfileNamingTheBashFileIsReadTwice) {
  TempDir t;
  const std::string bash = t.write(".bash_history", "#100\nls\n");
  HistoryEnvironment env = env_with_home(t.path());
  env.histfile = bash;
  const auto d = load_history(env);
  // Read as bash, the time line dates ls at 100; read as zsh, both lines are plain commands at
  // time 0, so ls reaches count 2 with latest time 100.
  EXPECT_EQ(*find(d, "ls"), (HistoryEntry{"ls", 100, 2}));
  // Only the zsh reading keeps the time line as a command, so it appears once and undated.
  EXPECT_EQ(*find(d, "#100"), (HistoryEntry{"#100", 0, 1}));
}

TEST(HistoryLoad, NothingFoundIsAnEmptyHistory) {
  TempDir t;
  const auto d = load_history(env_with_home(t.path()));
  EXPECT_TRUE(d.entries.empty());
  // An empty home yields no entries and no executables either.
  EXPECT_TRUE(d.executables.empty());
}

TEST(PathExecutables, ExecuteBitsOfEntriesAndLinksThemselves) {
  TempDir t;
  const std::string a = t.mkdir("a"), b = t.mkdir("b");
  ::chmod(t.write("a/tool", "").c_str(), 0755);
  ::chmod(t.write("a/data", "").c_str(), 0644);
  ::chmod(t.write("a/only-group-x", "").c_str(), 0610);
  ::chmod(t.write("b/tool", "").c_str(), 0700);
  ::chmod(t.write("b/\xFF" "bad", "").c_str(), 0755);
  t.mkdir("a/subdir");
  t.symlink(t / "a/subdir", "b/dirlink");
  t.symlink(t / "nowhere", "b/dangling");
  // The list holds a twice, an empty element and a missing directory; the repeat and the extra
  // elements add nothing new.
  const auto names = scan_path_executables(a + ":" + b + ":" + a + "::" + t / "missing");
  // Names come back sorted without repeats. data has no execute bit and the invalid UTF-8 name is
  // left out, while any one execute bit is enough for only-group-x. The links are judged by their
  // own mode, so the directory link and the dangling link are listed, though a/subdir itself is
  // not.
  EXPECT_EQ(names, (std::vector<std::string>{"dangling", "dirlink", "only-group-x", "tool"}));
  EXPECT_TRUE(scan_path_executables(std::nullopt).empty());
  // A search path that is not valid UTF-8 yields nothing at all, not even the tools in a.
  EXPECT_TRUE(scan_path_executables(a + "\xFF").empty());
}

TEST(HistoryLoader, LoadsOnceAndKeepsInMemoryChanges) {
  TempDir t;
  t.write(".bash_history", "ls\n");
  int loads = 0;
  // The factory counts its calls, so the test can show that the environment, and so the load, is
  // produced only once.
  HistoryState state([&] {
    ++loads;
    return env_with_home(t.path());
  });
  {
    auto h = history_loader(state);
    ASSERT_EQ(h.data.entries.size(), 1u);
    // The change is made through h and must persist in state after h goes out of scope.
    h.data.entries.push_back({"pwd", 0, 1});
  }
  t.write(".bash_history", "ls\nmake\n");
  auto h = history_loader(state);
  // The file now also holds make, but the cached data is returned with the in-memory pwd instead
  // of a reload.
  EXPECT_EQ(commands_of(h.data), (std::vector<std::string>{"ls", "pwd"}));
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace orvem::history
