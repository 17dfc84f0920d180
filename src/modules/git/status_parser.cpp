/*
 * Parses git's NUL-separated status output into a ParsedStatus as chunks arrive. feed cuts the
 * byte stream at NULs and hands each complete record to record. record reads the branch and stash
 * headers itself and passes change entries to entry, and both build their ChangedFile through
 * parse_xy, skip_fields and build_changed_file. A move or copy spans two records, so
 * awaiting_source_ and move_rest_ carry it from one record to the next. finish parses the
 * unterminated tail, hands over the result and resets the parser.
 */
#include "modules/git/status_parser.h"

#include <charconv>

#include "core/text.h"

namespace orvem::git {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Length of a UTF-8 sequence from its lead byte: 0xC3 gives 2 and 0xE2 gives 3. A continuation
// byte or an invalid lead counts as one byte, so the caller always advances.
size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Strips every leading `sign` and parses the rest as decimal. An empty, non-numeric, overflowing
// or trailing-junk word gives 0: "+3" with '+' gives 3, while "+3x" gives 0.
uint32_t parse_count(std::string_view word, char sign) {
  while (!word.empty() && word.front() == sign) word.remove_prefix(1);
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (word.empty() || ec != std::errc() || p != word.data() + word.size()) return 0;
  return v;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Splits on ASCII whitespace and drops empty pieces, so " +2  -1" gives "+2" and "-1".
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

// Serialises a copy through the moving overload, so both overloads emit the same members in the
// same order.
Json ChangedFile::to_json() const& { return ChangedFile(*this).to_json(); }

Json ChangedFile::to_json() && {
  // Members go straight into the object in the reply's order: none is looked for before it is added.
  Json j = Json::object();
  auto& m = j.get_ref<Json::object_t&>();
  m.reserve(8);
  m.emplace_back("path", std::move(path));
  m.emplace_back("originalPath", original_path ? Json(std::move(*original_path)) : Json(nullptr));
  m.emplace_back("indexStatus", std::move(index_status));
  m.emplace_back("worktreeStatus", std::move(worktree_status));
  m.emplace_back("staged", staged);
  m.emplace_back("unstaged", unstaged);
  m.emplace_back("untracked", untracked);
  m.emplace_back("statusLabel", std::move(status_label));
  return j;
}

void ChangedFile::write_json(JsonText& out) const {
  out.begin_object();
  out.key("path");
  out.string(path);
  out.key("originalPath");
  out.opt_string(original_path);
  out.key("indexStatus");
  out.string(index_status);
  out.key("worktreeStatus");
  out.string(worktree_status);
  out.key("staged");
  out.boolean(staged);
  out.key("unstaged");
  out.boolean(unstaged);
  out.key("untracked");
  out.boolean(untracked);
  out.key("statusLabel");
  out.string(status_label);
  out.end_object();
}

// The label is the first match in this order, so x "A", y "M" is "Added" and x "M", y "D" is
// "Modified". "?" in both columns marks an untracked file, which is never staged.
ChangedFile build_changed_file(std::string x, std::string y, std::string path,
                               std::optional<std::string> original_path) {
  ChangedFile f;
  f.untracked = x == "?" && y == "?";
  f.staged = x != " " && !f.untracked;
  f.unstaged = y != " ";
  auto either = [&](const char* c) { return x == c || y == c; };
  if (f.untracked) {
    f.status_label = "Untracked";
  } else if (x == "A") {
    f.status_label = "Added";
  } else if (either("M")) {
    f.status_label = "Modified";
  } else if (either("D")) {
    f.status_label = "Deleted";
  } else if (either("R")) {
    f.status_label = "Renamed";
  } else if (either("C")) {
    f.status_label = "Copied";
  } else if (either("U")) {
    f.status_label = "Unmerged";
  } else {
    f.status_label = "Changed";
  }
  f.index_status = std::move(x);
  f.worktree_status = std::move(y);
  f.path = std::move(path);
  f.original_path = std::move(original_path);
  return f;
}

// Each column takes one whole UTF-8 sequence, so a multi-byte status character stays intact. For
// example, rest ".M N..." gives x " " and y "M".
std::pair<std::string, std::string> parse_xy(std::string_view rest) {
  auto take = [&rest]() -> std::string {
    if (rest.empty()) return " ";
    const size_t n = std::min(utf8_len(static_cast<unsigned char>(rest.front())), rest.size());
    std::string c(rest.substr(0, n));
    rest.remove_prefix(n);
    return c == "." ? " " : c;
  };
  std::string x = take();
  std::string y = take();
  return {std::move(x), std::move(y)};
}

// Counts spaces, not words, so the result keeps any spaces inside the path: "a b c d" with n 2
// gives "c d", and n 0 gives the whole text.
std::optional<std::string_view> skip_fields(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto sp = text.find(' ', pos);
    if (sp == std::string_view::npos) return std::nullopt;
    pos = sp + 1;
  }
  return text.substr(pos);
}

// A record lying wholly inside one chunk is parsed from the chunk without a copy, and only records
// split across chunks are gathered in partial_. Bytes after the last NUL wait for the next feed or
// for finish.
void StatusParser::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto nul = chunk.find('\0');
    if (nul == std::string_view::npos) {
      partial_.append(chunk);
      return;
    }
    if (partial_.empty()) {
      record(chunk.substr(0, nul));
    } else {
      partial_.append(chunk.substr(0, nul));
      std::string rec = std::move(partial_);
      partial_.clear();
      record(rec);
    }
    chunk.remove_prefix(nul + 1);
  }
}

ParsedStatus StatusParser::finish() {
  if (!partial_.empty()) {
    std::string rec = std::move(partial_);
    partial_.clear();
    record(rec);
  }
  if (awaiting_source_ && move_rest_) {
    // The output ended before the source path: keep the entry with an empty one.
    auto [x, y] = parse_xy(*move_rest_);
    // move_rest_ is set only after skip_fields(rest, 8) succeeded, so a path is present here.
    auto path = skip_fields(*move_rest_, 8);
    out_.changed_files.push_back(build_changed_file(std::move(x), std::move(y), std::string(*path), std::string()));
  }
  awaiting_source_ = false;
  move_rest_.reset();
  // The result is moved out and out_ starts fresh, so the parser can take a new stream.
  ParsedStatus done = std::move(out_);
  out_ = ParsedStatus{};
  return done;
}

void StatusParser::record(std::string_view rec) {
  if (rec.empty()) return;
  // This record is the source path of the preceding move or copy and becomes original_path. The
  // path is whatever follows eight fields of the stored rest.
  if (awaiting_source_) {
    awaiting_source_ = false;
    std::optional<std::string> move = std::move(move_rest_);
    move_rest_.reset();
    // A source path that is not UTF-8 costs only this entry.
    if (!move || !text::is_valid_utf8(rec)) return;
    auto [x, y] = parse_xy(*move);
    auto path = skip_fields(*move, 8);
    out_.changed_files.push_back(build_changed_file(std::move(x), std::move(y), std::string(*path), std::string(rec)));
    return;
  }
  if (starts_with(rec, "2 ")) {
    // The next record is the source path; it is consumed even when this record is malformed.
    awaiting_source_ = true;
    const std::string_view rest = rec.substr(2);
    // The rest is stored only when it has its two XY bytes, is UTF-8 and has a path after eight
    // fields. Otherwise move_rest_ stays empty and the next record is dropped.
    if (rest.size() >= 2 && text::is_valid_utf8(rest) && skip_fields(rest, 8)) move_rest_ = std::string(rest);
    return;
  }
  if (!text::is_valid_utf8(rec)) return;
  if (starts_with(rec, "# branch.head ")) {
    // The offsets are the lengths of the matched prefixes; "# branch.head " is 14 bytes.
    out_.branch = std::string(rec.substr(14));
    out_.is_detached = out_.branch == "(detached)";
  } else if (starts_with(rec, "# branch.upstream ")) {
    out_.upstream = std::string(rec.substr(18));
  } else if (starts_with(rec, "# branch.ab ")) {
    // "# branch.ab +3 -1" gives ahead 3 and behind 1, and a missing word leaves its count at 0.
    const auto w = words(rec.substr(12));
    out_.ahead = w.size() > 0 ? parse_count(w[0], '+') : 0;
    out_.behind = w.size() > 1 ? parse_count(w[1], '-') : 0;
  } else if (starts_with(rec, "# stash ")) {
    const auto w = words(rec.substr(8));
    out_.stash_count = w.empty() ? 0 : parse_count(w[0], '+');
  } else if (starts_with(rec, "# ")) {
    // other headers (the commit id) are not needed
  } else {
    entry(rec);
  }
}

// Ordinary ("1 ") and unmerged ("u ") entries carry a fixed number of fields before the path, 7
// and 9 as skipped here. A "? " entry is just the path.
void StatusParser::entry(std::string_view rec) {
  size_t fields = 0;
  if (starts_with(rec, "1 ")) {
    fields = 7;
  } else if (starts_with(rec, "u ")) {
    fields = 9;
  } else if (starts_with(rec, "? ")) {
    out_.changed_files.push_back(build_changed_file("?", "?", std::string(rec.substr(2)), std::nullopt));
    return;
  } else {
    return;  // ignored files ("! ") and anything unknown
  }
  const std::string_view rest = rec.substr(2);
  if (rest.size() < 2) return;
  auto path = skip_fields(rest, fields);
  if (!path) return;
  auto [x, y] = parse_xy(rest);
  out_.changed_files.push_back(build_changed_file(std::move(x), std::move(y), std::string(*path), std::nullopt));
}

}  // namespace orvem::git
