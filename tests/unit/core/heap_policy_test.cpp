#include "core/heap_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/file_read.h"

namespace orvem {
namespace {

// The sanitizers bring an allocator of their own, which takes no such settings.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

long thread_page_faults() {
  rusage ru{};
  ::getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_minflt;
}

// Private memory of this process, in KiB.
long private_kb() {
  const auto text = read_regular_file("/proc/self/smaps_rollup");
  if (!text) return -1;
  long total = 0;
  for (const char* key : {"Private_Clean:", "Private_Dirty:"}) {
    const auto at = text->find(key);
    if (at == std::string::npos) return -1;
    total += std::strtol(text->c_str() + at + std::char_traits<char>::length(key), nullptr, 10);
  }
  return total;
}

// What a large git status costs in memory: its output read in pieces, thousands of entries of a few
// strings each, and the reply as one text. Returns one small block allocated last, which outlives
// the burst (as the program's longer-lived state does), above the memory the burst freed.
std::unique_ptr<std::string> status_burst() {
  std::string output;
  output.reserve(64 * 1024);
  const std::string piece(16 * 1024, 'o');
  while (output.size() < 1024 * 1024) output += piece;
  std::vector<std::string> entries;
  for (int i = 0; i < 4000; ++i) entries.push_back("folder" + std::to_string(i / 100) + "/a file name " + std::to_string(i) + ".txt");
  std::string reply;
  reply.reserve(700 * 1024);
  for (const auto& e : entries) reply += "{\"path\":\"" + e + "\",\"status\":\"Modified\",\"staged\":false},";
  return std::make_unique<std::string>(output.substr(0, 40) + reply.substr(0, 40));
}

// 0 when both hold, else which failed (printed to stderr).
int check_reuse_and_return() {
  const long before = private_kb();
  std::vector<std::unique_ptr<std::string>> kept;
  std::vector<long> faults;
  std::promise<void> bursts_done;
  std::promise<void> may_end;
  // One long-lived worker, as the program's are: four bursts, then it lives on while the trim runs.
  std::thread worker([&] {
    for (int round = 0; round < 4; ++round) {
      const long f0 = thread_page_faults();
      kept.push_back(status_burst());
      faults.push_back(thread_page_faults() - f0);
    }
    bursts_done.set_value();
    may_end.get_future().wait();
  });
  bursts_done.get_future().wait();
  int failed = 0;
  // Each burst after the first finds the memory the last one freed. The first touches about 600
  // new pages; by default the second touched about 450 again, the third about 110.
  const long later = faults[1] + faults[2] + faults[3];
  if (later > faults[0] / 4) {
    std::fprintf(stderr, "page faults per burst: %ld, then %ld, %ld and %ld\n", faults[0], faults[1], faults[2], faults[3]);
    failed = 1;
  }
  // A trim from another thread, as the program makes it when quiet, returns what the bursts freed,
  // while the worker lives on and its last blocks sit above that memory.
  ::malloc_trim(0);
  const long after = private_kb();
  if (!failed && after - before > 1024) {
    std::fprintf(stderr, "private memory: %ld KiB before the bursts, %ld KiB after the trim\n", before, after);
    failed = 2;
  }
  may_end.set_value();
  worker.join();
  return failed;
}

// In a process of its own (a death test runs the test program again), so that no other test's
// thread has made a heap of its own before the setting.
TEST(HeapPolicy, ABurstsFreedMemoryServesTheNextAndATrimReturnsIt) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizers' allocator takes no settings";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        keep_freed_memory_for_reuse();
        std::_Exit(check_reuse_and_return());
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvem
