// Compiles patterns with PCRE2 and matches them under fixed limits. PCRE2_CODE_UNIT_WIDTH 8 must
// come before pcre2.h so the 8-bit API is used, matching the `_8` types the header declares.
// compile tries JIT and hands the code to a shared owner that frees it with pcre2_code_free. Each
// RegexRunner owns its own match data, match context and optional JIT stack. A runner holds its
// Regex by reference, so the Regex must outlive it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "modules/fs/regex.h"

#include <pcre2.h>

namespace orvem::fs {

namespace {

// pcre2_get_error_message returns a negative value for an unknown code or a short buffer, so the
// fallback text is "error N"; otherwise `n` is the length without the terminator.
std::string error_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Enough for any honest pattern over a line; a pathological one gives up instead of spinning.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 10'000;
// 4 MiB upper bound for the JIT stack, which starts at 32 KiB below.
constexpr size_t kJitStackMax = 4u << 20;

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, const RegexOptions& opts) {
  // UCP makes \w, \d and the case rules use Unicode properties; MATCH_INVALID_UTF lets subjects
  // with invalid UTF-8 be matched rather than rejected.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (opts.caseless) flags |= PCRE2_CASELESS;
  if (opts.multiline) flags |= PCRE2_MULTILINE;
  if (opts.dotall) flags |= PCRE2_DOTALL;
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_parens_nest_limit(cctx, static_cast<uint32_t>(opts.nest_limit));
  // Only LF ends a line, so in multiline mode a lone CR is not a line end for "^" and "$".
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int errcode = 0;
  PCRE2_SIZE erroff = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errcode,
                                   &erroff, cctx);
  pcre2_compile_context_free(cctx);
  // For example "bad pattern text at offset 3", where the offset is in bytes into the pattern.
  if (!code) return err(error_message(errcode) + " at offset " + std::to_string(erroff));
  size_t size = 0;
  pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
  // The compiled code is freed before the error is returned, so a rejected pattern leaves nothing
  // behind.
  if (size > opts.max_compiled_bytes) {
    pcre2_code_free(code);
    return err("compiled pattern exceeds the size limit of " + std::to_string(opts.max_compiled_bytes) + " bytes");
  }
  Regex re;
  // A JIT failure is not an error: jit_ stays false, matching uses the interpreter, and runners
  // make no JIT stack.
  re.jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  re.code_ = std::shared_ptr<pcre2_code>(code, pcre2_code_free);
  return re;
}

RegexRunner::RegexRunner(const Regex& re) : re_(re) {
  md_ = pcre2_match_data_create_from_pattern(re.code(), nullptr);
  mctx_ = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(mctx_, kMatchLimit);
  pcre2_set_depth_limit(mctx_, kDepthLimit);
  if (re.jit()) {
    // If creation fails, nothing is assigned and PCRE2's default JIT stack is used.
    stack_ = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    if (stack_) pcre2_jit_stack_assign(mctx_, nullptr, stack_);
  }
}

RegexRunner::~RegexRunner() {
  if (stack_) pcre2_jit_stack_free(stack_);
  pcre2_match_context_free(mctx_);
  pcre2_match_data_free(md_);
}

bool RegexRunner::find(std::string_view subject, size_t offset, Span& out) {
  const int rc = pcre2_match(re_.code(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0, md_,
                             mctx_);
  // Every negative code is reported as no match: plain no-match as well as match-limit or
  // depth-limit errors.
  if (rc < 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md_);
  out.start = ov[0];
  out.end = ov[1];
  if (out.end < out.start) out.end = out.start;  // \K may put the end first
  return true;
}

}  // namespace orvem::fs
