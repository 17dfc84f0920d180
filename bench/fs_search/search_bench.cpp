// Project search side by side with the tools people trust, on one large tree (the kernel source as a
// git repository): content search against rg, the file list and glob search against fdfind -j1, the
// quick-open ranking against fzf --filter, and how fast a superseded interactive search stops.
// Each figure is the median wall time of several runs, ours and the peer's interleaved.
//
//   bench_fs_search TREE [runs]                    the whole table
//   bench_fs_search --grep TREE PATTERN [-i]       one fs_grep in process: "<ms> <hits>" (for
//                                                  through_page.mjs, which sets it beside the page's)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/heap_policy.h"
#include "core/process.h"
#include "modules/fs/fuzzy.h"
#include "modules/fs/search.h"

using namespace orvem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string tool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input = {}) {
  proc::SpawnOptions o;
  o.program = argv.front();
  o.args.assign(argv.begin() + 1, argv.end());
  o.cwd = cwd;
  proc::RunOptions ro;
  ro.stdin_data = input;
  ro.timeout = std::chrono::seconds(300);
  auto r = proc::run(std::move(o), ro);
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", argv.front().c_str(), r.error().c_str());
    return {};
  }
  return r->stdout_bytes;
}

size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

struct Row {
  std::string name;
  double ours, peer;
  size_t ours_n, peer_n;
};

Row compare(const std::string& name, int runs, const std::function<size_t()>& ours, const std::function<size_t()>& peer) {
  ours();  // warm the caches for both
  peer();
  std::vector<double> a, b;
  size_t na = 0, nb = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    na = ours();
    a.push_back(ms_since(t));
    t = Clock::now();
    nb = peer();
    b.push_back(ms_since(t));
  }
  return {name, median(a), median(b), na, nb};
}

}  // namespace

int grep_once(const std::string& tree, const std::string& pattern, bool caseless) {
  fs::SearchArgs args;
  args.root = tree;
  const auto t = Clock::now();
  auto r = fs::fs_grep(args, pattern, std::nullopt, caseless, 2000);
  const double ms = ms_since(t);
  if (!r) {
    std::fprintf(stderr, "error: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("%.1f %zu\n", ms, (*r)["hits"].size());
  return 0;
}

int main(int argc, char** argv) {
  // The program's own allocator settings (app/startup.cpp), so that the figures are its figures.
  orvem::keep_freed_memory_for_reuse();
  if (argc >= 4 && std::string(argv[1]) == "--grep") {
    return grep_once(argv[2], argv[3], argc > 4 && std::string(argv[4]) == "-i");
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TREE [runs]\n", argv[0]);
    return 2;
  }
  const std::string tree = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::SearchArgs args;
  args.root = tree;
  auto json_hits = [](const Result<Json>& r, const char* key) -> size_t {
    if (!r) {
      std::fprintf(stderr, "error: %s\n", r.error().c_str());
      return 0;
    }
    return (*r)[key].size();
  };

  std::vector<Row> rows;
  rows.push_back(compare(
      "grep rare word (kthread_should_park)", runs,
      [&] { return json_hits(fs::fs_grep(args, "kthread_should_park", std::nullopt, false, 2000), "hits"); },
      [&] { return count_lines(tool({"/usr/bin/rg", "--no-config", "-n", "kthread_should_park"}, tree)); }));
  rows.push_back(compare(
      "grep -i literal (HRTIMER_FORWARD_NOW)", runs,
      [&] { return json_hits(fs::fs_grep(args, "HRTIMER_FORWARD_NOW", std::nullopt, true, 2000), "hits"); },
      [&] { return count_lines(tool({"/usr/bin/rg", "--no-config", "-n", "-i", "HRTIMER_FORWARD_NOW"}, tree)); }));
  rows.push_back(compare(
      "grep regex (\\bsched_\\w+_timeout\\b)", runs,
      [&] { return json_hits(fs::fs_grep(args, "\\bsched_\\w+_timeout\\b", std::nullopt, false, 2000), "hits"); },
      [&] { return count_lines(tool({"/usr/bin/rg", "--no-config", "-n", "\\bsched_\\w+_timeout\\b"}, tree)); }));
  rows.push_back(compare(
      "list files (limit 10000)", runs, [&] { return json_hits(fs::fs_list_files(args, 10000, 16), "files"); },
      [&] {
        return count_lines(tool({"/usr/bin/fdfind", "-j1", "--type", "f", "--max-depth", "16", "--max-results", "10000"},
                                tree));
      }));
  rows.push_back(compare(
      "glob **/Kconfig", runs, [&] { return json_hits(fs::fs_glob(args, "**/Kconfig", 2000), "hits"); },
      [&] { return count_lines(tool({"/usr/bin/fdfind", "-j1", "--type", "f", "--glob", "Kconfig"}, tree)); }));
  rows.push_back(compare(
      "glob *.S", runs, [&] { return json_hits(fs::fs_glob(args, "*.S", 2000), "hits"); },
      [&] { return count_lines(tool({"/usr/bin/fdfind", "-j1", "--type", "f", "--glob", "*.S"}, tree)); }));

  // Ranking over the tree's file list: the same list for both.
  const std::string list = tool({"/usr/bin/rg", "--no-config", "--files"}, tree);
  std::vector<std::string> paths;
  for (size_t pos = 0; pos < list.size();) {
    size_t end = list.find('\n', pos);
    if (end == std::string::npos) end = list.size();
    paths.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<std::string_view> views(paths.begin(), paths.end());
  for (const char* q : {"schedcore", "drv/net/eth", "kconfig"}) {
    rows.push_back(compare(
        std::string("rank ") + std::to_string(paths.size()) + " paths '" + q + "'", runs,
        [&] { return fs::fuzzy_rank(q, views).size(); },
        [&] { return count_lines(tool({"/usr/bin/fzf", "--filter", q, "--scheme=path"}, tree, list)); }));
  }
  rows.push_back(compare(
      "fs_search 'schedcore' (walk, capped at 50000 entries)", runs,
      [&] { return json_hits(fs::fs_search(args, "schedcore", 1000), "hits"); },
      [&] {
        const std::string l = tool({"/usr/bin/fdfind", "-j1", "--max-results", "50000"}, tree);
        return count_lines(tool({"/usr/bin/fzf", "--filter", "schedcore", "--scheme=path"}, tree, l));
      }));

  std::printf("%-56s %10s %10s %7s %10s %10s\n", "case", "ours ms", "peer ms", "ratio", "ours n", "peer n");
  for (const auto& r : rows) {
    std::printf("%-56s %10.1f %10.1f %7.2f %10zu %10zu\n", r.name.c_str(), r.ours, r.peer, r.ours / r.peer, r.ours_n,
                r.peer_n);
  }

  // A superseded interactive search: the time from the newer call's generation to the older one's end.
  std::vector<double> stops;
  for (int i = 0; i < std::max(runs, 5); ++i) {
    std::atomic<uint64_t> counter{1};
    Clock::time_point bumped;
    std::atomic<bool> started{false};
    std::thread t([&] {
      started = true;
      (void)fs::fs_grep_interactive(args, "no such text anywhere", std::nullopt, counter, 1);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // let it get deep into the walk
    bumped = Clock::now();
    counter.fetch_add(1);
    t.join();
    stops.push_back(ms_since(bumped));
  }
  std::sort(stops.begin(), stops.end());
  std::printf("superseded interactive search stops after: median %.1f ms, worst %.1f ms (%zu runs)\n", median(stops),
              stops.back(), stops.size());
  return 0;
}
