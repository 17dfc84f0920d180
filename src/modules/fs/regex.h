// A compiled PCRE2 pattern shared read-only between threads, and the per-thread state that matching
// needs (match data and a JIT stack). Matches are bounded by match and depth limits, so no pattern can
// hang a search: a match that runs into a limit counts as no match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace orvem::fs {

struct RegexOptions {
  bool caseless = false;
  bool multiline = false;  // "^" and "$" at line feeds inside the subject
  bool dotall = false;     // "." matches a line feed too
  size_t nest_limit = 250;
  size_t max_compiled_bytes = 100u << 20;
};

class Regex {
 public:
  // The error text is PCRE2's description of the error and where it lies in the pattern.
  static Result<Regex> compile(std::string_view pattern, const RegexOptions& opts);

  bool jit() const { return jit_; }
  pcre2_real_code_8* code() const { return code_.get(); }

 private:
  std::shared_ptr<pcre2_real_code_8> code_;
  bool jit_ = false;
};

struct Span {
  size_t start = 0;
  size_t end = 0;
};

// One thread's matcher for one Regex.
class RegexRunner {
 public:
  explicit RegexRunner(const Regex& re);
  ~RegexRunner();
  RegexRunner(const RegexRunner&) = delete;
  RegexRunner& operator=(const RegexRunner&) = delete;

  // The leftmost match in subject[offset..], or none (a limit reached counts as none).
  bool find(std::string_view subject, size_t offset, Span& out);
  bool matches(std::string_view subject) {
    Span s;
    return find(subject, 0, s);
  }

 private:
  const Regex& re_;
  pcre2_real_match_data_8* md_ = nullptr;
  pcre2_real_match_context_8* mctx_ = nullptr;
  pcre2_real_jit_stack_8* stack_ = nullptr;
};

}  // namespace orvem::fs
