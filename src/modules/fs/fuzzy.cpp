/*
 * Scores paths against a parsed query. parse splits the query into atoms, reads their operators
 * and decides per atom whether case and diacritics matter; score turns the text into characters,
 * gives each a bonus from its class and the previous class, then folds the text like each atom and
 * matches by the atom's kind. Exact kinds score one contiguous run, fuzzy atoms a dynamic program
 * over a narrowed window. The members chars_, b_, f_, h_ and c_ are scratch reused across calls.
 */
#include "modules/fs/fuzzy.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "core/text.h"

namespace orvem::fs {

namespace {

// Derived values: match 16, boundary and non-word 8, camel case or digit 7, consecutive floor -(-3
// - 1) = 4, delimiter 9; a run's first character counts its bonus twice.
constexpr int kScoreMatch = 16;
constexpr int kGapStart = -3;
constexpr int kGapExtension = -1;
constexpr int kBonusBoundary = kScoreMatch / 2;
constexpr int kBonusNonWord = kScoreMatch / 2;
constexpr int kBonusCamel123 = kBonusBoundary + kGapExtension;
constexpr int kBonusConsecutive = -(kGapStart + kGapExtension);
constexpr int kFirstCharMultiplier = 2;
constexpr int kBonusBoundaryWhite = kBonusBoundary;         // path scheme
constexpr int kBonusBoundaryDelimiter = kBonusBoundary + 1;  // "/"

// Order matters: bonus_for gives boundary bonuses to every class after kNonWord. The text starts
// as if after a delimiter, so a path's first word character earns 9.
enum CharClass : uint8_t { kWhite, kNonWord, kDelimiter, kLower, kUpper, kLetter, kNumber };
constexpr CharClass kInitialClass = kDelimiter;

// ICU is asked about case before number types and letters, so a cased letter is never kLetter.
CharClass class_of(char32_t c) {
  if (c < 0x80) {
    if (c >= 'a' && c <= 'z') return kLower;
    if (c >= 'A' && c <= 'Z') return kUpper;
    if (c >= '0' && c <= '9') return kNumber;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return kWhite;
    if (c == '/') return kDelimiter;
    return kNonWord;
  }
  const UChar32 u = static_cast<UChar32>(c);
  if (u_islower(u)) return kLower;
  if (u_isupper(u)) return kUpper;
  const int8_t t = u_charType(u);
  if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) return kNumber;
  if (u_isalpha(u)) return kLetter;
  if (u_isUWhiteSpace(u)) return kWhite;
  return kNonWord;
}

// Worked values: in "a/b", 'a' gets 9, '/' after a lower-case letter gets 8, 'b' after '/' gets 9;
// in "fooBar", 'B' gets 7, as does '2' in "v2".
int bonus_for(CharClass prev, CharClass cls) {
  if (cls > kNonWord) {
    switch (prev) {
      case kWhite: return kBonusBoundaryWhite;
      case kDelimiter: return kBonusBoundaryDelimiter;
      case kNonWord: return kBonusBoundary;
      default: break;
    }
  }
  if ((prev == kLower && cls == kUpper) || (prev != kNumber && cls == kNumber)) return kBonusCamel123;
  if (cls == kNonWord || cls == kDelimiter) return kBonusNonWord;
  if (cls == kWhite) return kBonusBoundaryWhite;
  return 0;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// A letter with a diacritic becomes its base letter.
char32_t normalize(char32_t c) {
  // Below U+00C0 characters are returned as is; otherwise the first code point of the canonical
  // decomposition is kept, so U+00E9 becomes 'e'. A failed or empty decomposition leaves the
  // character unchanged.
  if (c < 0xC0) return c;
  UErrorCode ec = U_ZERO_ERROR;
  static const UNormalizer2* nfd = unorm2_getNFDInstance(&ec);
  if (!nfd) return c;
  UChar buf[16];
  ec = U_ZERO_ERROR;
  const int32_t n = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), buf, 16, &ec);
  if (U_FAILURE(ec) || n <= 0) return c;
  UChar32 first;
  int32_t i = 0;
  U16_NEXT(buf, i, n, first);
  return static_cast<char32_t>(first);
}

bool is_upper(char32_t c) { return lower(c) != c; }

// ASCII texts by byte; others by grapheme cluster, each as its first character.
void to_chars(std::string_view s, std::u32string& out) {
  out.clear();
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.assign(s.begin(), s.end());
    return;
  }
  // The first conversion only measures the UTF-16 length and sets an overflow error, hence the
  // reset before the second fills the buffer.
  const std::string valid = text::utf8_lossy(s);
  UErrorCode ec = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8(nullptr, 0, &len16, valid.data(), static_cast<int32_t>(valid.size()), &ec);
  std::u16string u16(static_cast<size_t>(len16), u'\0');
  ec = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(u16.data()), len16, nullptr, valid.data(), static_cast<int32_t>(valid.size()),
                &ec);
  ec = U_ZERO_ERROR;
  UBreakIterator* bi =
      ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(u16.data()), len16, &ec);
  // Without a break iterator every code point becomes a character, combining marks included.
  if (U_FAILURE(ec) || !bi) {
    for (int32_t i = 0; i < len16;) {
      UChar32 c;
      U16_NEXT(u16.data(), i, len16, c);
      out.push_back(static_cast<char32_t>(c));
    }
    return;
  }
  // Each grapheme cluster contributes its first code point, so 'e' plus a combining accent in a
  // path is one character 'e'.
  int32_t start = ubrk_first(bi);
  for (int32_t end = ubrk_next(bi); end != UBRK_DONE; start = end, end = ubrk_next(bi)) {
    UChar32 c;
    int32_t i = start;
    U16_NEXT(u16.data(), i, len16, c);
    out.push_back(static_cast<char32_t>(c));
  }
  ubrk_close(bi);
}

bool ends_with_unescaped(const std::string& s, char c) {
  if (s.empty() || s.back() != c) return false;
  return !(s.size() >= 2 && s[s.size() - 2] == '\\');
}

// The lead byte gives the length, mask 0xFF >> (n + 1) keeps its payload and each continuation
// adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  const std::string valid = text::utf8_lossy(s);
  for (size_t i = 0; i < valid.size();) {
    const unsigned char c0 = static_cast<unsigned char>(valid[i]);
    size_t n = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c0 : (c0 & (0xFF >> (n + 1)));
    for (size_t k = 1; k < n && i + k < valid.size(); ++k) cp = (cp << 6) | (valid[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

FuzzyQuery FuzzyQuery::parse(std::string_view query) {
  FuzzyQuery q;
  // Split at blanks that no backslash escapes; "\ " stays in the token until the operators are read.
  std::vector<std::string> tokens;
  std::string cur;
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (c == '\\' && i + 1 < query.size() && query[i + 1] == ' ') {
      cur += "\\ ";
      ++i;
    } else if (c == ' ') {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));

  for (std::string t : tokens) {
    FuzzyAtom a;
    bool prefix = false, substring = false, suffix = false;
    std::string lead;  // a leading operator character made literal by a backslash
    // A leading "\!" makes '!' literal and skips the inversion and prefix checks. Tokens are never
    // empty, so t[0] is safe; after '!' is removed the empty checks guard t.
    if (t.rfind("\\!", 0) == 0) {
      lead = "!";
      t.erase(0, 2);
    } else {
      if (t[0] == '!') {
        a.inverse = true;
        t.erase(0, 1);
      }
      if (t.rfind("\\^", 0) == 0 || t.rfind("\\'", 0) == 0) {
        lead = t.substr(1, 1);
        t.erase(0, 2);
      } else if (!t.empty() && t[0] == '^') {
        prefix = true;
        t.erase(0, 1);
      } else if (!t.empty() && t[0] == '\'') {
        substring = true;
        t.erase(0, 1);
      }
    }
    std::string trail;
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\\$") == 0) {
      trail = "$";
      t.erase(t.size() - 2);
    } else if (ends_with_unescaped(t, '$')) {
      suffix = true;
      t.pop_back();
    }
    // Escapes are resolved only after the operators are read, so an escaped blank never looks like
    // an operator; a token of operators alone, such as "^", yields no atom.
    std::string body = lead;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == ' ') {
        body += ' ';
        ++i;
      } else {
        body += t[i];
      }
    }
    body += trail;
    if (body.empty()) continue;
    // "^foo$" and "'foo$" become Equal, "foo$" Suffix, "^foo" Prefix, "'foo" Substring; "!foo" is
    // turned into an inverted Substring.
    if (suffix && (prefix || substring)) {
      a.kind = FuzzyAtom::Kind::Equal;
    } else if (suffix) {
      a.kind = FuzzyAtom::Kind::Suffix;
    } else if (prefix) {
      a.kind = FuzzyAtom::Kind::Prefix;
    } else if (substring) {
      a.kind = FuzzyAtom::Kind::Substring;
    }
    if (a.inverse && a.kind == FuzzyAtom::Kind::Fuzzy) a.kind = FuzzyAtom::Kind::Substring;
    const std::u32string chars = decode_utf8(body);
    // Example: "cafe" ignores case and matches "Café", while "café" keeps folding off and needs
    // the accent.
    a.case_sensitive = std::any_of(chars.begin(), chars.end(), is_upper);
    a.normalize = std::none_of(chars.begin(), chars.end(), [](char32_t c) { return normalize(c) != c; });
    for (char32_t c : chars) {
      char32_t x = a.case_sensitive ? c : lower(c);
      a.text.push_back(a.normalize ? normalize(x) : x);
    }
    q.atoms_.push_back(std::move(a));
  }
  return q;
}

std::optional<uint32_t> FuzzyQuery::score(std::string_view text) {
  if (atoms_.empty()) return 0u;
  to_chars(text, chars_);
  const size_t n = chars_.size();
  // Bonuses depend on the original characters only.
  b_.resize(n);
  std::vector<CharClass> cls(n);
  CharClass prev = kInitialClass;
  for (size_t i = 0; i < n; ++i) {
    cls[i] = class_of(chars_[i]);
    b_[i] = static_cast<int16_t>(bonus_for(prev, cls[i]));
    prev = cls[i];
  }
  std::u32string folded;
  uint32_t total = 0;
  for (const FuzzyAtom& a : atoms_) {
    // The text is refolded per atom, since atoms can differ in case sensitivity and folding; the
    // bonuses stay those of the unfolded characters.
    folded.resize(n);
    for (size_t i = 0; i < n; ++i) {
      char32_t c = a.case_sensitive ? chars_[i] : lower(chars_[i]);
      folded[i] = a.normalize ? normalize(c) : c;
    }
    const std::u32string& p = a.text;
    const size_t m = p.size();

    // The score of the characters sidx..eidx matched in order with no gaps.
    auto run_score = [&](size_t sidx, size_t eidx) {
      int score = 0, consecutive = 0, first_bonus = 0;
      for (size_t i = sidx; i < eidx; ++i) {
        score += kScoreMatch;
        int bonus = b_[i];
        if (consecutive == 0) {
          first_bonus = bonus;
        } else {
          if (bonus >= kBonusBoundary && bonus > first_bonus) first_bonus = bonus;
          bonus = std::max(std::max(bonus, first_bonus), kBonusConsecutive);
        }
        score += i == sidx ? bonus * kFirstCharMultiplier : bonus;
        ++consecutive;
      }
      return score;
    };

    std::optional<int> s;
    std::u32string_view fv(folded);
    switch (a.kind) {
      case FuzzyAtom::Kind::Substring: {
        // The highest starting bonus wins, ties keep the earliest, and the scan stops at the first
        // occurrence with bonus 8 or more; position 0 is rated 8 for this choice only.
        size_t best = std::u32string_view::npos;
        int best_bonus = -1;
        for (size_t pos = fv.find(p); pos != std::u32string_view::npos; pos = fv.find(p, pos + 1)) {
          const int bonus = pos == 0 ? kBonusBoundaryWhite : b_[pos];
          if (bonus > best_bonus) {
            best = pos;
            best_bonus = bonus;
          }
          if (bonus >= kBonusBoundary) break;
        }
        if (best != std::u32string_view::npos) s = run_score(best, best + m);
        break;
      }
      case FuzzyAtom::Kind::Prefix:
        if (fv.substr(0, m) == p) s = run_score(0, m);
        break;
      case FuzzyAtom::Kind::Suffix:
        if (n >= m && fv.substr(n - m) == p) s = run_score(n - m, n);
        break;
      case FuzzyAtom::Kind::Equal:
        // An exact match scores (16 + 8) × m + 8, e.g. 80 for three characters.
        if (fv == p) {
          s = (kScoreMatch + kBonusBoundaryWhite) * static_cast<int>(m) +
              (kFirstCharMultiplier - 1) * kBonusBoundaryWhite;
        }
        break;
      case FuzzyAtom::Kind::Fuzzy: {
        // A greedy forward scan proves the characters occur in order; f_[r] becomes the first
        // column where row r can match.
        if (m > n) break;
        f_.resize(m);
        size_t pidx = 0;
        for (size_t i = 0; i < n && pidx < m; ++i) {
          if (folded[i] == p[pidx]) f_[pidx++] = static_cast<int32_t>(i);
        }
        if (pidx < m) break;
        // The rightmost later occurrence of the last character bounds the window, so the tables
        // cover only columns f_[0]..last.
        size_t last = static_cast<size_t>(f_[m - 1]);
        for (size_t i = n; i-- > last + 1;) {
          if (folded[i] == p[m - 1]) {
            last = i;
            break;
          }
        }
        const size_t f0 = static_cast<size_t>(f_[0]);
        const size_t width = last - f0 + 1;
        h_.assign(width * m, 0);
        c_.assign(width * m, 0);
        int max_score = 0;
        // First row: where the first character could match, and the gaps after it.
        {
          int prev_h = 0;
          bool in_gap = false;
          for (size_t i = f0; i <= last; ++i) {
            const size_t col = i - f0;
            if (folded[i] == p[0]) {
              const int sc = kScoreMatch + b_[i] * kFirstCharMultiplier;
              h_[col] = static_cast<int16_t>(sc);
              c_[col] = 1;
              if (m == 1 && sc > max_score) max_score = sc;
              in_gap = false;
            } else {
              h_[col] = static_cast<int16_t>(std::max(prev_h + (in_gap ? kGapExtension : kGapStart), 0));
              c_[col] = 0;
              in_gap = true;
            }
            prev_h = h_[col];
          }
        }
        // Row r starts at f_[r], which exceeds f_[r-1] and so f0, so the diagonal cell up + col -
        // 1 exists. s1 extends a match diagonally, s2 continues a gap from the left.
        for (size_t r = 1; r < m; ++r) {
          const size_t f = static_cast<size_t>(f_[r]);
          const size_t row = r * width, up = (r - 1) * width;
          bool in_gap = false;
          int left = 0;
          for (size_t i = f; i <= last; ++i) {
            const size_t col = i - f0;
            int s1 = 0, consecutive = 0;
            const int s2 = left + (in_gap ? kGapExtension : kGapStart);
            if (p[r] == folded[i]) {
              s1 = h_[up + col - 1] + kScoreMatch;
              int b = b_[i];
              consecutive = c_[up + col - 1] + 1;
              if (consecutive > 1) {
                // fb is the bonus at the start of the current run; a stronger boundary here starts
                // a new run, otherwise the bonus is lifted to fb or 4.
                const int fb = b_[i - static_cast<size_t>(consecutive) + 1];
                if (b >= kBonusBoundary && b > fb) {
                  consecutive = 1;
                } else {
                  b = std::max(b, std::max(kBonusConsecutive, fb));
                }
              }
              // If the raised bonus still loses to the gap, the cell keeps its own bonus and run
              // length 0, so no later cell extends this run.
              if (s1 + b < s2) {
                s1 += b_[i];
                consecutive = 0;
              } else {
                s1 += b;
              }
            }
            c_[row + col] = static_cast<int16_t>(consecutive);
            in_gap = s1 < s2;
            const int sc = std::max(std::max(s1, s2), 0);
            if (r == m - 1 && sc > max_score) max_score = sc;
            h_[row + col] = static_cast<int16_t>(sc);
            left = sc;
          }
        }
        s = max_score;
        break;
      }
    }
    // An inverted atom rejects the text when it matches and adds nothing otherwise.
    if (a.inverse) {
      if (s) return std::nullopt;
      continue;
    }
    if (!s) return std::nullopt;
    total += static_cast<uint32_t>(std::max(*s, 0));
  }
  return total;
}

// One parsed query and its scratch serve every candidate; stable_sort keeps the input order among
// equal scores and lengths.
std::vector<RankedIndex> fuzzy_rank(std::string_view query, const std::vector<std::string_view>& candidates) {
  FuzzyQuery q = FuzzyQuery::parse(query);
  std::vector<RankedIndex> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (auto s = q.score(candidates[i])) out.push_back({i, *s});
  }
  std::stable_sort(out.begin(), out.end(), [&](const RankedIndex& a, const RankedIndex& b) {
    if (a.score != b.score) return a.score > b.score;
    return candidates[a.index].size() < candidates[b.index].size();
  });
  return out;
}

}  // namespace orvem::fs
