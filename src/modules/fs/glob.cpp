/*
 * Translates a glob into an anchored regular expression and joins several into one compiled
 * GlobSet. A Translator walks the pattern once, writing into the output or, inside braces, into
 * the current alternative; escapes, punctuation, classes and "**" components each get their own
 * regex form, and malformed patterns yield an error text. A single '*' becomes ".*", which also
 * crosses '/'.
 */
#include "modules/fs/glob.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "core/text.h"

namespace orvem::fs {

namespace {

// Single bytes other than letters, digits, '_' and bytes of 0x80 or more are escaped, so "."
// becomes "\." and "/" becomes "\/"; multi-byte characters are copied.
void append_literal(std::string& out, std::string_view ch) {
  if (ch.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(ch[0]);
    if (!(std::isalnum(c) || c == '_' || c >= 0x80)) out += '\\';
  }
  out += ch;
}

// One UTF-8 character starting at `i` (a lone invalid byte counts as one).
std::string_view char_at(std::string_view s, size_t i) {
  // A sequence truncated by the end of the string is cut to what remains.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = 1;
  if (c >= 0xF0) n = 4;
  else if (c >= 0xE0) n = 3;
  else if (c >= 0xC0) n = 2;
  if (i + n > s.size()) n = s.size() - i;
  return s.substr(i, n);
}

char32_t decode(std::string_view ch) {
  const unsigned char c0 = static_cast<unsigned char>(ch[0]);
  // A single byte, even an invalid one, decodes to its own value.
  if (ch.size() == 1) return c0;
  char32_t cp = c0 & (0xFF >> (ch.size() + 1));
  for (size_t i = 1; i < ch.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
  return cp;
}

// Every class member becomes a \x{HEX} escape, 'a' as \x{61}, so none acts as a class
// metacharacter.
std::string class_char(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  return buf;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

class Translator {
 public:
  explicit Translator(std::string_view g) : g_(g) {}

  Result<std::string> run() {
    std::string out;
    std::vector<std::string> alternatives;  // inside braces
    bool in_braces = false;
    // cur points at out outside braces and at alt inside, so the "**" handling can pop characters
    // from either.
    std::string* cur = &out;
    std::string alt;
    size_t i = 0;
    while (i < g_.size()) {
      const char c = g_[i];
      if (c == '\\') {
        if (i + 1 >= g_.size()) return err("dangling '\\'");
        const auto ch = char_at(g_, i + 1);
        append_literal(*cur, ch);
        i += 1 + ch.size();
      } else if (c == '?') {
        *cur += '.';
        ++i;
      } else if (c == '*') {
        size_t j = i;
        while (j < g_.size() && g_[j] == '*') ++j;
        if (j - i == 1) {
          *cur += ".*";
          i = j;
          continue;
        }
        // "**" crosses folders only as a whole component: at a start or after "/", and at an end, before
        // "/" or before the next alternative. Beside other characters ("**.ts", "a**b") it is one "*",
        // as the common glob libraries read it; patterns written by a model come in both forms.
        const bool at_start = i == 0 || g_[i - 1] == '/' || (in_braces && (g_[i - 1] == '{' || g_[i - 1] == ','));
        const bool at_end = j == g_.size() || g_[j] == '/' || (in_braces && (g_[j] == '}' || g_[j] == ','));
        if (!at_start || !at_end) {
          *cur += ".*";
          i = j;
          continue;
        }
        const bool preceded_by_slash = i > 0 && g_[i - 1] == '/';
        const bool followed_by_slash = j < g_.size() && g_[j] == '/';
        if (preceded_by_slash && followed_by_slash) {
          // "a/**/b": the slash before is already written; zero or more folders in between.
          cur->pop_back();  // remove the escaped "/" ("\/" is two characters)
          cur->pop_back();
          *cur += "(?:/|/.*/)";
          i = j + 1;
        } else if (followed_by_slash) {
          *cur += "(?:|.*/)";
          i = j + 1;
        } else if (preceded_by_slash) {
          *cur += ".*";  // "a/**": anything below a/
          i = j;
        } else {
          *cur += ".*";
          i = j;
        }
      } else if (c == '{') {
        if (in_braces) return err("nested alternate groups are not allowed");
        in_braces = true;
        alternatives.clear();
        alt.clear();
        cur = &alt;
        ++i;
      } else if (c == '}' && in_braces) {
        // Empty alternatives are dropped: "{a,,b}" gives "(?:a|b)", and "{}" writes nothing.
        alternatives.push_back(alt);
        in_braces = false;
        cur = &out;
        std::vector<std::string> kept;
        for (auto& a : alternatives) {
          if (!a.empty()) kept.push_back(a);
        }
        if (!kept.empty()) {
          out += "(?:";
          for (size_t k = 0; k < kept.size(); ++k) {
            if (k) out += '|';
            out += kept[k];
          }
          out += ')';
        }
        ++i;
      } else if (c == '}') {
        return err("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
      } else if (c == ',' && in_braces) {
        alternatives.push_back(alt);
        alt.clear();
        ++i;
      } else if (c == '[') {
        // parse_class advances i past the closing ']'.
        auto r = parse_class(i);
        if (!r) return std::move(r).take_error();
        *cur += *r;
      } else {
        const auto ch = char_at(g_, i);
        append_literal(*cur, ch);
        i += ch.size();
      }
    }
    if (in_braces) return err("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    return "\\A(?:" + out + ")\\z";
  }

 private:
  // A ']' before any member is literal, so "[]a]" holds ']' and 'a'.
  Result<std::string> parse_class(size_t& i) {
    const size_t start = i;
    ++i;
    bool negated = false;
    if (i < g_.size() && (g_[i] == '!' || g_[i] == '^')) {
      negated = true;
      ++i;
    }
    std::string body;
    bool first = true;
    std::optional<char32_t> prev;  // the last single character, which a "-" can extend into a range
    while (true) {
      if (i >= g_.size()) {
        (void)start;
        return err("unclosed character class; missing ']'");
      }
      char c = g_[i];
      if (c == ']' && !first) {
        ++i;
        break;
      }
      first = false;
      // A '-' forms a range only after a single character and before a non-']' one: "[a-c]" gives
      // "[\x{61}-\x{63}]". prev is cleared after a range, so in "[a-c-e]" the second '-' is
      // literal.
      if (c == '-' && prev && i + 1 < g_.size() && g_[i + 1] != ']') {
        ++i;
        std::string_view ch;
        if (g_[i] == '\\' && i + 1 < g_.size()) {
          ch = char_at(g_, i + 1);
          i += 1 + ch.size();
        } else {
          ch = char_at(g_, i);
          i += ch.size();
        }
        const char32_t hi = decode(ch);
        // A descending range such as "[z-a]" is an error naming both ends.
        if (hi < *prev) {
          std::string lo_s, hi_s;
          text::append_utf8(lo_s, *prev);
          text::append_utf8(hi_s, hi);
          return err("invalid range; " + quoted(lo_s) + " > " + quoted(hi_s));
        }
        body += '-';
        body += class_char(hi);
        prev.reset();
        continue;
      }
      std::string_view ch;
      if (c == '\\' && i + 1 < g_.size()) {
        ch = char_at(g_, i + 1);
        i += 1 + ch.size();
      } else {
        ch = char_at(g_, i);
        i += ch.size();
      }
      const char32_t cp = decode(ch);
      body += class_char(cp);
      prev = cp;
    }
    return std::string(negated ? "[^" : "[") + body + "]";
  }

  std::string_view g_;
};

}  // namespace

Result<std::string> glob_to_regex(std::string_view glob) { return Translator(glob).run(); }

// Each regex is wrapped in a non-capturing group and all are joined with '|', so one match test
// covers every glob.
Result<GlobSet> GlobSet::build(const std::vector<std::string>& regexes) {
  std::string all;
  for (size_t i = 0; i < regexes.size(); ++i) {
    if (i) all += '|';
    all += "(?:" + regexes[i] + ")";
  }
  RegexOptions o;
  o.dotall = true;
  auto re = Regex::compile(all, o);
  if (!re) return err(re.error());
  GlobSet s;
  s.re_ = std::move(*re);
  return s;
}

}  // namespace orvem::fs
