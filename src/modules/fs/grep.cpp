/*
 * Searches text for lines that match a PCRE2 pattern, and runs that search over a walked folder
 * tree on several threads. LineMatcher::compile scans the pattern text to refuse literal line
 * feeds and to decide whether matches found across a block of lines can be trusted.
 * LineSearcher::search_stream reads through a growing buffer, hands each stretch of whole lines to
 * search_block and carries the incomplete last line forward; line_base_ keeps line numbers running
 * across blocks. search_bytes and search_fd, and through it search_file, differ only in the read
 * function they pass. grep_parallel_driver gives each visitor its own searcher, glob runner and
 * CollectingSink, and all sinks share one SearchContext.
 */
#include "modules/fs/grep.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

#include "core/file_read.h"
#include "core/text.h"
#include "modules/fs/hit_path.h"

namespace orvem::fs {

namespace {

// escape_literal puts a backslash before each of these bytes; every other byte, including those of
// multi-byte UTF-8, passes through unchanged.
constexpr std::string_view kEscaped = "\\.+*?()|[]{}^$";

// needs_line_feed is set when the pattern would match a literal line feed outside a class;
// block_safe is cleared by anything that may match differently in a block of lines than in one
// line.
struct PatternScan {
  bool needs_line_feed = false;
  bool block_safe = true;
};

// The digit's value, or -1; the -1 both stops a bare \x run and rejects a non-hex character inside
// \x{...}.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A look at the pattern's text, not a parse: it only has to find what needs a line feed outside a
// class, and what can behave differently in a block of lines than in one line alone. Treating a
// harmless pattern as unsafe only costs speed.
PatternScan scan_pattern(std::string_view p) {
  PatternScan s;
  bool in_class = false;
  bool quoted = false;  // between \Q and \E
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    // Inside \Q...\E every byte is literal and only \E ends the quote, but a raw line feed there
    // is still a line feed to match.
    if (quoted) {
      if (c == '\\' && i + 1 < p.size() && p[i + 1] == 'E') {
        quoted = false;
        ++i;
      } else if (c == '\n' && !in_class) {
        s.needs_line_feed = true;
      }
      continue;
    }
    if (c == '\n') {
      if (!in_class) s.needs_line_feed = true;
      continue;
    }
    // Escapes are decoded far enough to catch every spelling of a line feed: \n, \x0A, \x{a},
    // \012, \o{12} and \cJ all give a value of 10.
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[++i];
      long value = -1;
      if (e == 'n') {
        value = 10;
      } else if (e == 'x') {
        if (i + 1 < p.size() && p[i + 1] == '{') {
          const size_t close = p.find('}', i + 2);
          if (close != std::string_view::npos) {
            value = 0;
            for (size_t k = i + 2; k < close; ++k) {
              const int h = hex_value(p[k]);
              // Checked before the next multiply, so a long run of digits ends as -1 instead of
              // growing without bound. "\x{0a}" goes 0, then 0*16+10 = 10.
              if (h < 0 || value > 0x10FFFF) {
                value = -1;
                break;
              }
              value = value * 16 + h;
            }
            i = close;
          }
        } else {
          // A bare \x takes at most two hex digits: "\x0A" gives 0, then 10, and leaves i on the
          // last digit. With no digits, i stays put and the value is 0.
          value = 0;
          size_t k = i + 1;
          for (; k < p.size() && k < i + 3 && hex_value(p[k]) >= 0; ++k) value = value * 16 + hex_value(p[k]);
          i = k - 1;
        }
      } else if (e >= '0' && e <= '7') {
        // Octal: \0 followed by up to two digits; \1..\7 are back references unless three digits follow.
        size_t k = i;
        long v = 0;
        size_t digits = 0;
        // k starts at the escaped digit itself, so three digits in all. "\012" reads 0, 1, 10 and
        // counts as a line feed; "\12" has two digits and does not start with 0, so its value
        // stays -1.
        while (k < p.size() && digits < 3 && p[k] >= '0' && p[k] <= '7') {
          v = v * 8 + (p[k] - '0');
          ++k;
          ++digits;
        }
        if (e == '0' || digits == 3) {
          value = v;
          i = k - 1;
        }
      } else if (e == 'o' && i + 1 < p.size() && p[i + 1] == '{') {
        const size_t close = p.find('}', i + 2);
        if (close != std::string_view::npos) {
          value = 0;
          // The digits between the braces are read as octal, so "\o{12}" gives 10.
          for (size_t k = i + 2; k < close; ++k) value = value * 8 + (p[k] - '0');
          i = close;
        }
      } else if (e == 'c' && i + 1 < p.size()) {
        // Control-J is the line feed character, in either case.
        const char x = p[++i];
        if (x == 'J' || x == 'j') value = 10;
      } else if (e == 'Q') {
        quoted = true;
      } else if (!in_class && (e == 'A' || e == 'z' || e == 'Z' || e == 'G')) {
        s.block_safe = false;
      }
      // Inside a class a line feed only adds a member, and lines never contain one, so it is not
      // refused.
      if (value == 10 && !in_class) s.needs_line_feed = true;
      continue;
    }
    // Only an unescaped "]" ends a class; escapes inside it were handled above.
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A "]" right after "[" or "[^" is a member, not the end.
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
      continue;
    }
    // "(*" verbs are all unsafe. Of the "(?" forms, non-capturing, branch reset, atomic, comment
    // and named groups pass; lookarounds and everything not recognised below are unsafe.
    if (c == '(' && i + 1 < p.size() && (p[i + 1] == '?' || p[i + 1] == '*')) {
      if (p[i + 1] == '*') {
        s.block_safe = false;
        continue;
      }
      const char n = i + 2 < p.size() ? p[i + 2] : '\0';
      if (n == ':' || n == '|' || n == '>' || n == '#' || n == 'P' || n == '\'') continue;
      // "(?<" followed by "=" or "!" is a lookbehind and falls through to unsafe.
      if (n == '<' && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') continue;  // named group
      if (n == 'i' || n == 'x' || n == 's' || n == 'J' || n == 'U' || n == 'n') {
        // Option letters: safe unless they switch multi-line off.
        size_t k = i + 2;
        bool safe = true;
        // Any "-" or "^" before ")" or ":" makes the group unsafe even when it only turns off case
        // folding, so "(?i:x)" passes and "(?s-i)" does not. "m" is not in the list above, so
        // "(?m)" is unsafe.
        while (k < p.size() && p[k] != ')' && p[k] != ':') {
          if (p[k] == '-' || p[k] == '^') safe = false;
          ++k;
        }
        if (safe) continue;
      }
      s.block_safe = false;
    }
  }
  return s;
}

// Decodes UTF-16 in the given byte order. A high surrogate followed by a low one makes one code
// point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Unpaired surrogates become
// U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  auto unit = [&](size_t at) -> uint16_t {
    const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return little_endian ? static_cast<uint16_t>(a | (b << 8)) : static_cast<uint16_t>((a << 8) | b);
  };
  while (i + 1 < bytes.size()) {
    const uint16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // When the high surrogate is last or the next unit is not a low surrogate, only the high
      // unit is used up, and the next unit is decoded on its own.
      if (i + 1 < bytes.size()) {
        const uint16_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      text::append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  if (i < bytes.size()) text::append_utf8(out, 0xFFFD);  // an odd last byte
  return out;
}

// Line feeds in a range; every block is counted whole, so this is on the hot path.
uint64_t count_line_feeds(const char* p, size_t n) {
  uint64_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Each byte lane counts its line feeds (a match is -1, subtracted) for up to 255 vectors, then the
  // lanes are summed: no population count, which baseline x86-64 only has as a library call.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    // Each lane is an 8-bit counter that grows by at most one per vector, so 256 vectors could
    // wrap it back to zero.
    const size_t vectors = std::min<size_t>((n - i) / 16, 255);
    __m128i lanes = zero;
    for (size_t k = 0; k < vectors; ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
    }
    // Summing absolute differences against zero adds each 8-byte half into a 16-bit total, which
    // sits in 16-bit slots 0 and 4.
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) + static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  // The tail of fewer than 16 bytes, or every byte when SSE2 is not available.
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// Retries a read cut short by a signal; returns the byte count, 0 at end of file, or -1 for any
// other failure.
long read_retrying(int fd, char* dst, size_t cap) {
  for (;;) {
    const ssize_t n = ::read(fd, dst, cap);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

}  // namespace

// The literal line feed is refused before compiling. Multi-line mode lets "^" and "$" match at
// each line's edges when search_block runs the regex over a whole block.
Result<LineMatcher> LineMatcher::compile(std::string_view pattern, bool caseless) {
  const PatternScan scan = scan_pattern(pattern);
  if (scan.needs_line_feed) return err("the literal '\\n' is not allowed: lines are searched one at a time");
  RegexOptions o;
  o.caseless = caseless;
  o.multiline = true;
  auto re = Regex::compile(pattern, o);
  if (!re) return std::move(re).take_error();
  LineMatcher m(std::move(*re));
  m.block_safe_ = scan.block_safe;
  return m;
}

// utf8_lossy makes the text valid first, so each lead byte gives the sequence length. "É" is C3
// 89: n = 2, cp = 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x09 = 0xC9, which ICU reports as upper
// case.
bool has_upper_case(std::string_view t) {
  const std::string valid = text::utf8_lossy(t);
  for (size_t i = 0; i < valid.size();) {
    const auto c0 = static_cast<unsigned char>(valid[i]);
    const size_t n = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c0 : (c0 & (0xFF >> (n + 1)));
    // The bound stops at the end of the text if the last sequence is cut short.
    for (size_t k = 1; k < n && i + k < valid.size(); ++k) cp = (cp << 6) | (valid[i + k] & 0x3F);
    if (u_isupper(static_cast<UChar32>(cp))) return true;
    i += n;
  }
  return false;
}

// "a.b" becomes "a\.b".
std::string escape_literal(std::string_view t) {
  std::string out;
  out.reserve(t.size() * 2);
  for (char c : t) {
    if (kEscaped.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// matcher_ is held by reference, so the LineMatcher must outlive the searcher; runner_ is this
// searcher's own match state for that regex.
LineSearcher::LineSearcher(const LineMatcher& m) : matcher_(m), runner_(m.regex()) {}

// number_of counts line feeds only from the last counted offset up to the new line's start, so it
// must be called with rising offsets, which both loops do. For the block "a\nb\nc\n" with a hit in
// "c", ls = 4, two line feeds lie before it, and the line number is line_base_ + 3.
bool LineSearcher::search_block(std::string_view block, GrepSink& sink) {
  size_t counted = 0;
  uint64_t lines_before = line_base_;
  auto number_of = [&](size_t line_start) {
    lines_before += count_line_feeds(block.data() + counted, line_start - counted);
    counted = line_start;
    return lines_before + 1;
  };
  // An empty match at the very end of a block that ends with a line feed is not on any line, and
  // the check after the find drops it.
  const bool ends_with_lf = !block.empty() && block.back() == '\n';
  bool keep = true;
  if (matcher_.block_safe()) {
    size_t pos = 0;
    Span m;
    while (pos < block.size() && runner_.find(block, pos, m)) {
      if (m.start >= block.size() && ends_with_lf) break;
      // pos is always a line start, either 0 or just past a line feed, so when no line feed lies
      // between pos and the match, the line starts at pos.
      const void* prev = m.start > pos ? ::memrchr(block.data() + pos, '\n', m.start - pos) : nullptr;
      const size_t ls = prev ? static_cast<size_t>(static_cast<const char*>(prev) - block.data()) + 1 : pos;
      const void* next = m.start < block.size() ? std::memchr(block.data() + m.start, '\n', block.size() - m.start)
                                                : nullptr;
      const size_t le = next ? static_cast<size_t>(static_cast<const char*>(next) - block.data()) : block.size();
      const std::string_view line = block.substr(ls, le - ls);
      // A match that ran over the line's end is only a hint: the line alone decides.
      if (m.end <= le || runner_.matches(line)) {
        if (!sink.matched(number_of(ls), line)) {
          keep = false;
          break;
        }
      }
      // The search resumes after this line, so a line with several matches is reported once; past
      // the last line pos exceeds the size and the loop ends.
      pos = le + 1;
    }
  } else {
    // Patterns that are not block-safe are tried on each line alone.
    size_t ls = 0;
    while (ls < block.size()) {
      const void* next = std::memchr(block.data() + ls, '\n', block.size() - ls);
      const size_t le = next ? static_cast<size_t>(static_cast<const char*>(next) - block.data()) : block.size();
      const std::string_view line = block.substr(ls, le - ls);
      if (runner_.matches(line) && !sink.matched(number_of(ls), line)) {
        keep = false;
        break;
      }
      ls = le + 1;
    }
  }
  // The whole block is counted again, whether or not the sink stopped, so line_base_ is right for
  // the next block.
  line_base_ += count_line_feeds(block.data(), block.size());
  return keep;
}

// len is the number of carried bytes, the incomplete last line. line_base_ is reset, so every call
// numbers lines from 1. The result is false only when a read fails.
bool LineSearcher::search_stream(const std::function<long(char*, size_t)>& read, GrepSink& sink) {
  buf_.resize(kGrepReadBuffer);
  line_base_ = 0;
  size_t len = 0;
  bool first = true;
  for (;;) {
    // A carried line that fills the buffer doubles it: a 100 KiB line leaves 65536 bytes carried,
    // and the buffer grows to 131072 before the next read.
    if (len == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
    long n = read(buf_.data() + len, buf_.size() - len);
    if (n < 0) return false;
    if (n == 0) {
      // The carried bytes without a final line feed are the last line.
      if (len > 0) search_block(std::string_view(buf_.data(), len), sink);
      return true;
    }
    char* fresh = buf_.data() + len;
    if (first) {
      first = false;
      const auto b0 = static_cast<unsigned char>(fresh[0]);
      const auto b1 = n > 1 ? static_cast<unsigned char>(fresh[1]) : 0;
      // FF FE is little-endian and FE FF big-endian; the mark is left out of the transcoded text.
      if (n > 1 && ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF))) {
        // UTF-16 is searched as its UTF-8 transcoding, which needs the whole file.
        std::string raw(fresh + 2, static_cast<size_t>(n - 2));
        char chunk[kGrepReadBuffer];
        for (;;) {
          const long m = read(chunk, sizeof chunk);
          if (m < 0) return false;
          if (m == 0) break;
          raw.append(chunk, static_cast<size_t>(m));
          // Reading stops once the raw bytes pass twice kGrepMaxFileBytes, and the rest of the
          // file is not searched.
          if (raw.size() > 2 * kGrepMaxFileBytes) break;
        }
        // UTF-8 never holds the bytes FF or FE, so the nested search_stream cannot take this
        // branch again.
        return search_bytes(utf16_to_utf8(raw, b0 == 0xFF), sink);
      }
      if (n >= 3 && b0 == 0xEF && b1 == 0xBB && static_cast<unsigned char>(fresh[2]) == 0xBF) {
        std::memmove(fresh, fresh + 3, static_cast<size_t>(n - 3));
        n -= 3;
      }
    }
    // Binary: the read that brings the first NUL ends the file, its own bytes and the carried
    // incomplete line unsearched.
    if (std::memchr(fresh, '\0', static_cast<size_t>(n))) return true;
    len += static_cast<size_t>(n);
    // Only up to the last line feed is searched; the bytes after it move to the front and wait for
    // more input. With no line feed, everything is carried.
    if (const void* nl = ::memrchr(buf_.data(), '\n', len)) {
      const size_t region = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
      // A sink that stops the file is not a failure, so this returns true.
      if (!search_block(std::string_view(buf_.data(), region), sink)) return true;
      std::memmove(buf_.data(), buf_.data() + region, len - region);
      len -= region;
    }
    if (!sink.keep_going()) return true;
  }
}

// Each read hands out at most 64 KiB and returns 0 once the data is used up, which search_stream
// takes as the end of the file.
bool LineSearcher::search_bytes(std::string_view data, GrepSink& sink) {
  size_t at = 0;
  return search_stream(
      [&](char* dst, size_t cap) -> long {
        const size_t n = std::min({cap, data.size() - at, kGrepReadBuffer});
        std::memcpy(dst, data.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      sink);
}

// Returns false without calling the sink when the file cannot be opened.
bool LineSearcher::search_file(const std::string& path, GrepSink& sink) {
  auto f = open_regular_file(path);
  if (!f) return false;
  return search_fd(f->fd.get(), sink);
}

// The descriptor is not closed here; it stays with the caller.
bool LineSearcher::search_fd(int fd, GrepSink& sink) {
  return search_stream([fd](char* dst, size_t cap) { return read_retrying(fd, dst, cap); }, sink);
}

// True once the counter has moved past `generation`, meaning a newer search has started.
bool is_search_superseded(const std::atomic<uint64_t>& counter, uint64_t generation) {
  return counter.load(std::memory_order_acquire) != generation;
}

namespace {

// One run's shared state: mu guards hits, files counts what was scanned, and stop is set when the
// cap turns a hit away; the walker and every visitor read stop.
struct SearchContext {
  explicit SearchContext(const GrepRun& r) : run(r) {}
  const GrepRun& run;
  std::mutex mu;
  std::vector<GrepMatch> hits;
  std::atomic<uint64_t> files{0};
  std::atomic<bool> stop{false};
};

class CollectingSink : public GrepSink {
 public:
  explicit CollectingSink(SearchContext& cx) : cx_(cx) {}
  // Called before each file, so every hit carries that file's path and relative path.
  void start(std::string path, std::string rel) {
    path_ = std::move(path);
    rel_ = std::move(rel);
  }
  bool matched(uint64_t line, std::string_view bytes) override {
    // A line that is not UTF-8 is shown with replacement characters; later lines of the file still count.
    std::string shown = text::is_valid_utf8(bytes) ? std::string(bytes) : text::utf8_lossy(bytes);
    std::lock_guard g(cx_.mu);
    // Hits never pass the limit, and stop is set only when one more hit arrives: with a limit of
    // 200, the 201st matching line sets it, but a tree with exactly 200 leaves it false.
    if (cx_.hits.size() >= cx_.run.limit) {
      cx_.stop.store(true);
      return false;
    }
    cx_.hits.push_back({path_, rel_, line, std::move(shown)});
    return true;
  }
  bool keep_going() override { return !cx_.stop.load(std::memory_order_relaxed) && !cx_.run.cancelled(); }

 private:
  SearchContext& cx_;
  std::string path_, rel_;
};

}  // namespace

// walk.stop lets the walker stop descending once the cap is hit or the run is cancelled.
GrepResult grep_parallel_driver(const GrepRun& run) {
  SearchContext cx(run);
  WalkOptions walk = run.walk;
  walk.stop = [&cx, &run] { return cx.stop.load(std::memory_order_relaxed) || run.cancelled(); };
  walk_parallel(run.root, walk, run.threads, [&]() -> WalkVisitor {
    struct Visitor {
      SearchContext& cx;
      LineSearcher searcher;
      std::unique_ptr<RegexRunner> glob;
      CollectingSink sink;
    };
    // Visitor holds a unique_ptr and so cannot be copied, but std::function needs a copyable
    // callable, so the lambda captures a shared_ptr to it.
    std::shared_ptr<Visitor> v(new Visitor{cx, LineSearcher(*run.matcher),
                                           run.globs ? std::make_unique<RegexRunner>(run.globs->regex()) : nullptr,
                                           CollectingSink(cx)});
    return [v, &run](const WalkEntry& e) -> WalkStep {
      SearchContext& cx = v->cx;
      if (cx.stop.load(std::memory_order_relaxed) || run.cancelled()) return WalkStep::Quit;
      if (e.type != EntryType::File) return WalkStep::Continue;
      const std::string_view rel = e.rel();
      // Files the globs reject are neither counted nor opened.
      if (v->glob && !v->glob->matches(rel)) return WalkStep::Continue;
      // The size comes from the open file when it opens; a file that cannot be opened is still
      // counted unless its metadata says it is over the cap.
      auto f = open_regular_file(e.path);
      struct stat st {};
      const bool have_size = f ? (st = f->st, true) : ::stat(e.path.c_str(), &st) == 0;
      // Files over kGrepMaxFileBytes (5242880 bytes) are skipped and not counted.
      if (have_size && static_cast<uint64_t>(st.st_size) > kGrepMaxFileBytes) return WalkStep::Continue;
      cx.files.fetch_add(1, std::memory_order_relaxed);
      if (!f) return WalkStep::Continue;
      v->sink.start(display_hit_path(e.path, rel, run.root, run.workspace), std::string(rel));
      // A failed read only ends that file; its earlier hits stay.
      v->searcher.search_fd(f->fd.get(), v->sink);
      return WalkStep::Continue;
    };
  });
  GrepResult r;
  r.hits = std::move(cx.hits);
  // Cancellation does not set stop, so truncated reports only the cap.
  r.truncated = cx.stop.load();
  r.files_scanned = cx.files.load();
  return r;
}

}  // namespace orvem::fs
