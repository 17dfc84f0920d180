// Content search in three parts: a line matcher (PCRE2), a line searcher that reads a file through a
// 64 KiB buffer and hands each matching line to a sink, and the parallel driver whose sink collects
// hits. Stopping is the sink's decision: the result cap, the search being superseded and the end of
// the walk all come through it.
//
// Lines end at a line feed and a match never crosses one. A read that holds a NUL byte ends the file's
// search (nothing of that read is searched); a UTF-16 file with a byte-order mark is searched as UTF-8;
// a UTF-8 byte-order mark is not part of the first line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "modules/fs/glob.h"
#include "modules/fs/regex.h"
#include "modules/fs/walker.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::fs {

inline constexpr uint64_t kGrepMaxFileBytes = 5242880;
inline constexpr size_t kGrepReadBuffer = 65536;

class LineMatcher {
 public:
  // Unicode-aware; a pattern that needs a literal line feed is refused. The error text is the
  // matcher's description.
  static Result<LineMatcher> compile(std::string_view pattern, bool caseless);

  const Regex& regex() const { return re_; }
  // Whether a match found in a block of lines can be trusted without matching its line alone again
  // (false for patterns that look around or anchor to the subject's ends).
  bool block_safe() const { return block_safe_; }

 private:
  explicit LineMatcher(Regex re) : re_(std::move(re)) {}
  Regex re_;
  bool block_safe_ = true;
};

// Smart case: true when the text holds an upper-case letter.
bool has_upper_case(std::string_view text);

// The literal pattern for text typed by a person: the regex metacharacters escaped.
std::string escape_literal(std::string_view text);

class GrepSink {
 public:
  virtual ~GrepSink() = default;
  // One matching line (its bytes without the line feed) and its number from 1. False stops the file.
  virtual bool matched(uint64_t line_number, std::string_view line) = 0;
  // Asked after every read; false stops the file.
  virtual bool keep_going() { return true; }
};

// One thread's searcher; reused for every file that thread searches.
class LineSearcher {
 public:
  explicit LineSearcher(const LineMatcher& m);

  // False when the file could not be opened or read; hits already given to the sink stay.
  bool search_file(const std::string& path, GrepSink& sink);
  // The same for a file already open for reading.
  bool search_fd(int fd, GrepSink& sink);
  // The same rules over bytes in memory (tests, transcoded files).
  bool search_bytes(std::string_view data, GrepSink& sink);

 private:
  bool search_stream(const std::function<long(char*, size_t)>& read, GrepSink& sink);
  // Searches whole lines in `block`; false when the sink stopped.
  bool search_block(std::string_view block, GrepSink& sink);

  const LineMatcher& matcher_;
  RegexRunner runner_;
  std::vector<char> buf_;
  uint64_t line_base_ = 0;  // lines before the current block
};

struct GrepMatch {
  std::string path;
  std::string rel;
  uint64_t line = 0;
  std::string text;
};

struct GrepResult {
  std::vector<GrepMatch> hits;
  bool truncated = false;
  uint64_t files_scanned = 0;
};

struct GrepRun {
  std::string root;  // as the caller passed it; also the walker's root
  std::optional<workspace::WorkspaceEnv> workspace;
  const LineMatcher* matcher = nullptr;
  const GlobSet* globs = nullptr;  // none: every file
  size_t limit = 200;
  std::function<bool()> cancelled = [] { return false; };
  WalkOptions walk;
  size_t threads = search_thread_count();
};

GrepResult grep_parallel_driver(const GrepRun& run);

// Whether an interactive search that took `generation` has been overtaken by a newer one.
bool is_search_superseded(const std::atomic<uint64_t>& counter, uint64_t generation);

}  // namespace orvem::fs
