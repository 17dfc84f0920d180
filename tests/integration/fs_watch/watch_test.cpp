// fs_watch_add / fs_watch_remove with real inotify events and real time.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "integration/fs_files/fixture.h"

namespace orvem::fs {
namespace {

using namespace std::chrono_literals;

class Watching : public FsCommands {
 protected:
  void add(std::vector<std::string> paths) { ok("fs_watch_add", {{"paths", paths}}); }
  void remove(std::vector<std::string> paths) { ok("fs_watch_remove", {{"paths", paths}}); }

  std::map<std::string, uint64_t> counts() {
    std::lock_guard g(watch_state->mu);
    return watch_state->record ? watch_state->record->counts : std::map<std::string, uint64_t>{};
  }
  std::vector<std::vector<std::string>> changes() {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : caller.webview().events()) {
      EXPECT_EQ(e.name, "fs:changed");
      EXPECT_EQ(e.payload.size(), 1u) << e.payload.dump();
      out.push_back(e.payload.at("paths").get<std::vector<std::string>>());
    }
    return out;
  }
  bool reported(const std::string& path) {
    for (const auto& batch : changes()) {
      if (std::find(batch.begin(), batch.end(), path) != batch.end()) return true;
    }
    return false;
  }
  bool wait_reported(const std::string& path) {
    return caller.webview().wait_until([&] { return reported(path); }, 5s);
  }
  // Absence of an event can only be seen by waiting past the longest a batch can take.
  void settle() { std::this_thread::sleep_for(1500ms); }
  static void touch(const std::string& p, const std::string& content = "x") { std::ofstream(p) << content; }
};

TEST_F(Watching, AChangedFileIsReportedOnce) {
  add({dir.path()});
  touch(dir / "a.txt");
  ASSERT_TRUE(wait_reported(dir / "a.txt"));
  settle();
  const auto all = changes();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::count(all[0].begin(), all[0].end(), dir / "a.txt"), 1);
}

TEST_F(Watching, OneNamedThreadDoesTheWatching) {
  auto watch_threads = [] {
    int n = 0;
    for (auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string comm;
      std::getline(std::ifstream(t.path() / "comm"), comm);
      n += comm == "orvem-fs-watch";
    }
    return n;
  };
  // The thread names itself once it runs and is gone only once it has ended: wait for either, bounded.
  auto becomes = [&](int want) {
    for (int i = 0; i < 500 && watch_threads() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return watch_threads();
  };
  EXPECT_EQ(watch_threads(), 0);
  add({dir.path()});
  add({dir.mkdir("second")});
  EXPECT_EQ(becomes(1), 1);
  stop_watching(*watch_state);
  EXPECT_EQ(becomes(0), 0);
}

TEST_F(Watching, OnlyUsableDirectoriesInsideTheRootsAreWatched) {
  testing::TempDir outside;
  const std::string file = dir.write("file", "");
  dir.mkdir("node_modules");
  const std::string cased = dir.mkdir("Node_modules");
  const std::string real = dir.mkdir("real");
  const std::string via_link = dir.symlink(real, "via-link");
  const std::string target = dir.mkdir("deep/target");
  const std::string to_target = dir.symlink(target, "to-target");
  add({file, dir / "missing", dir / "node_modules", outside.path(), cased, via_link, to_target});
  EXPECT_EQ(counts(), (std::map<std::string, uint64_t>{{cased, 1}, {real, 1}}));

  // Nothing usable: no watcher is made at all.
  ok("fs_watch_remove", {{"paths", {cased, real}}});
  FsWatchState fresh;
  EXPECT_TRUE(watch_add(fresh, *registry, {file, outside.path()}, [](auto) {}));
  EXPECT_EQ(fresh.record, nullptr);
}

TEST_F(Watching, RegistrationsAreCounted) {
  const std::string d = dir.mkdir("d");
  add({d, d});
  add({d});
  EXPECT_EQ(counts()[d], 3u);
  remove({d});
  remove({d});
  touch(d + "/still");
  ASSERT_TRUE(wait_reported(d + "/still"));
  remove({d});
  EXPECT_TRUE(counts().empty());
  remove({d, dir / "never-added"});  // nothing to release: still fine
  const size_t before = changes().size();
  touch(d + "/unwatched");
  settle();
  EXPECT_EQ(changes().size(), before);
}

TEST_F(Watching, ChangesInsideASubfolderAreNotReported) {
  const std::string sub = dir.mkdir("sub");
  add({dir.path()});
  touch(sub + "/inner.txt");
  touch(dir / "marker");
  ASSERT_TRUE(wait_reported(dir / "marker"));
  settle();
  EXPECT_FALSE(reported(sub + "/inner.txt"));
}

TEST_F(Watching, AFolderDeletedAndMadeAgainCanBeWatchedAgain) {
  const std::string d = dir.mkdir("again");
  add({d});
  std::filesystem::remove(d);
  ASSERT_TRUE(wait_reported(d));
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  add({d});
  touch(d + "/new");
  EXPECT_TRUE(wait_reported(d + "/new"));

  // Moved away, it no longer stands for its old path: its new changes are not reported under it.
  const std::string moved = dir / "moved";
  const size_t batches = changes().size();
  std::filesystem::rename(d, moved);
  touch(moved + "/after-move");
  ASSERT_TRUE(caller.webview().wait_until([&] {
    const auto all = changes();
    return all.size() > batches && std::find(all.back().begin(), all.back().end(), d) != all.back().end();
  }, 5s));
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  add({d});
  touch(d + "/fresh");
  EXPECT_TRUE(wait_reported(d + "/fresh"));
  EXPECT_FALSE(reported(d + "/after-move"));
}

TEST_F(Watching, ABurstOfChangesIsReportedInAFewBatches) {
  // Changes far closer together than the quiet spell, for well over two batch spans: the burst is cut
  // by the span rule, so it gives at least two batches, and never one per change. The exact count
  // depends on the machine's pauses; the timing rules themselves are the batch's unit tests.
  add({dir.path()});
  constexpr int kChanges = 150;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kChanges; ++i) {
    touch(dir / ("f" + std::to_string(i)));
    std::this_thread::sleep_for(20ms);
  }
  const auto lasted = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(wait_reported(dir / ("f" + std::to_string(kChanges - 1))));
  settle();
  const auto all = changes();
  if (lasted >= 2 * ChangeBatch::kSpan + ChangeBatch::kQuiet) EXPECT_GE(all.size(), 2u);
  EXPECT_LE(all.size(), static_cast<size_t>(kChanges / 5));
  std::multiset<std::string> seen;
  for (const auto& b : all) {
    EXPECT_EQ(std::set<std::string>(b.begin(), b.end()).size(), b.size()) << "a path listed twice in one batch";
    seen.insert(b.begin(), b.end());
  }
  // Every file was reported; a file appears in a second batch only when a cut fell between its
  // creation and its close, which happens at most once per cut.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), static_cast<size_t>(kChanges));
  EXPECT_LE(seen.size(), kChanges + all.size());
}

TEST_F(Watching, OneFileChangedFiftyTimesIsListedOncePerBatch) {
  add({dir.path()});
  for (int i = 0; i < 50; ++i) touch(dir / "busy", std::to_string(i));
  ASSERT_TRUE(wait_reported(dir / "busy"));
  settle();
  // One batch, unless a loaded machine paused the writer past the quiet spell; never one per write.
  const auto all = changes();
  EXPECT_LE(all.size(), 10u);
  for (const auto& b : all) EXPECT_EQ(b, std::vector<std::string>{dir / "busy"});
}

TEST_F(Watching, ReadingAFolderIsNotAChange) {
  add({dir.path()});
  touch(dir / "seen");
  ASSERT_TRUE(wait_reported(dir / "seen"));
  settle();
  const size_t before = changes().size();
  for (int i = 0; i < 5; ++i) {
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e;
    std::ifstream(dir / "seen").get();
  }
  settle();
  EXPECT_EQ(changes().size(), before);
}

}  // namespace
}  // namespace orvem::fs

namespace orvem::fs {
namespace {

// The batching thread is held inside its first emit while the kernel's queue of events overflows;
// the lost events are made good by reporting every watched folder, the quiet one included.
TEST_F(Watching, LostEventsReportEveryWatchedFolder) {
  const std::string busy = dir.mkdir("busy"), quiet = dir.mkdir("quiet");
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, released = false;
  std::vector<std::vector<std::string>> batches;
  auto emit = [&](std::vector<std::string> paths) {
    std::unique_lock g(mu);
    batches.push_back(std::move(paths));
    if (!held) {
      held = true;
      cv.notify_all();
      cv.wait(g, [&] { return released; });
    }
    cv.notify_all();
  };
  ASSERT_TRUE(watch_add(*watch_state, *registry, {busy, quiet}, emit));
  touch(busy + "/first");
  {
    std::unique_lock g(mu);
    ASSERT_TRUE(cv.wait_for(g, 5s, [&] { return held; }));
  }
  const int limit = [] {
    std::ifstream f("/proc/sys/fs/inotify/max_queued_events");
    int n = 16384;
    f >> n;
    return n;
  }();
  // Each new file gives two events (created, closed after writing).
  for (int i = 0; i < limit / 2 + 100; ++i) touch(busy + "/f" + std::to_string(i));
  {
    std::lock_guard g(mu);
    released = true;
  }
  cv.notify_all();
  std::unique_lock g(mu);
  const bool quiet_reported = cv.wait_for(g, 10s, [&] {
    for (const auto& b : batches) {
      if (std::find(b.begin(), b.end(), quiet) != b.end()) return true;
    }
    return false;
  });
  EXPECT_TRUE(quiet_reported);
  for (const auto& b : batches) EXPECT_LE(b.size(), ChangeBatch::kMaxPaths + 2);
  g.unlock();
  stop_watching(*watch_state);
}

}  // namespace
}  // namespace orvem::fs

#include <sched.h>
#include <sys/mount.h>

namespace orvem::fs {
namespace {

// Two paths of one directory (a bind mount) share one kernel watch: releasing one path keeps the
// other watched. The mount lives in a mount namespace of this thread's own.
TEST_F(Watching, TwoPathsOfOneDirectoryShareItsWatch) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
  }
  const std::string a = dir.mkdir("a"), b = dir.mkdir("b");
  if (::mount(a.c_str(), b.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{b};

  add({a, b});
  EXPECT_EQ(counts(), (std::map<std::string, uint64_t>{{a, 1}, {b, 1}}));
  touch(a + "/x");
  ASSERT_TRUE(wait_reported(a + "/x"));
  EXPECT_TRUE(wait_reported(b + "/x"));
  remove({a});
  touch(a + "/y");
  EXPECT_TRUE(wait_reported(b + "/y"));
  remove({b});
  EXPECT_TRUE(counts().empty());
}

}  // namespace
}  // namespace orvem::fs
