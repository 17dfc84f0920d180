// Fuzzy ranking of relative paths for quick-open.
//
// A query is split into atoms at blanks ("\ " is a blank inside an atom). Every atom must match; the
// score of a path is the sum of its atoms' scores. Operators: "'" substring, "^" prefix, "$" suffix
// ("^...$" and "'...$" mean equal), "!" inversion (an inverted fuzzy atom is an inverted substring);
// a backslash makes a leading "!", "^", "'" or a trailing "$" literal. An atom ignores case unless it
// holds an upper-case letter, and lets "é" in a path match "e" unless it holds such a letter itself.
//
// Scoring is the fzf "v2" family in its path scheme: "/" is the delimiter (bonus 9), white space
// gives bonus 8, the start of the path counts as following a delimiter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvem::fs {

struct FuzzyAtom {
  enum class Kind { Fuzzy, Substring, Prefix, Suffix, Equal };
  Kind kind = Kind::Fuzzy;
  bool inverse = false;
  bool case_sensitive = false;
  bool normalize = true;
  std::u32string text;  // lower-cased / normalised as the atom's settings say
};

class FuzzyQuery {
 public:
  static FuzzyQuery parse(std::string_view query);
  const std::vector<FuzzyAtom>& atoms() const { return atoms_; }

  // The score of `text`, or none when some atom does not match. Not thread-safe (scratch space).
  std::optional<uint32_t> score(std::string_view text);

 private:
  std::vector<FuzzyAtom> atoms_;
  std::vector<int16_t> h_, c_, h0_, c0_, b_;
  std::vector<int32_t> f_;
  std::u32string chars_;
};

struct RankedIndex {
  size_t index;
  uint32_t score;
};

// Scores every candidate and orders the matches: score descending, then shorter text (bytes), then
// the candidates' own order.
std::vector<RankedIndex> fuzzy_rank(std::string_view query, const std::vector<std::string_view>& candidates);

}  // namespace orvem::fs
