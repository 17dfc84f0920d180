// Globs matched against a path relative to the search root, case-sensitively: "*" and "?" also match
// "/", so "*.rs" matches at any depth; "**" as a whole path component matches any number of
// components, and beside other characters in a component is one "*"; "{a,b}" alternatives (an empty alternative is left out); "[...]" classes with "!" or "^"
// negation and ranges; a backslash escapes the next character.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "modules/fs/regex.h"

namespace orvem::fs {

// The regular expression (PCRE2 syntax, whole-subject, dot matching everything) for one glob, or the
// description of its syntax error.
Result<std::string> glob_to_regex(std::string_view glob);

// The text behind which a failure to put compiled globs into one set is reported.
inline constexpr std::string_view kGlobSetBuildPrefix = "error building glob set: ";

class GlobSet {
 public:
  // `regexes` from glob_to_regex; the error text is the set builder's description.
  static Result<GlobSet> build(const std::vector<std::string>& regexes);
  const Regex& regex() const { return *re_; }

 private:
  std::optional<Regex> re_;
};

}  // namespace orvem::fs
