/*
 * Lists and reads the skill files kept in the skills folder. list_skills walks one level of
 * subfolders and resolves each `<entry>/SKILL.md`. It keeps only files whose real path stays under
 * the resolved folder, reads at most kListReadBytes of each through read_skill_head, and takes
 * name and description from the front matter via split_front_matter and front_matter_value,
 * falling back to the folder name. read_skill applies the same containment check to one path, then
 * reads the whole file up to kMaxSkillFileBytes and returns the trimmed body that follows the
 * front matter.
 */
#include "modules/skills/skills.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/file_read.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/text.h"
#include "host/paths.h"

namespace orvem::skills {

namespace {

// The error text read_skill returns when a file's bytes are not UTF-8.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Lines split at "\n" (the last one may lack it), each with its line feed.
template <typename F>
void for_each_line(std::string_view s, F&& f) {
  // `f` gets each line's offset in `s` and the line with its line feed, and returns false to stop.
  // For example, "a\nb" gives (0, "a\n") then (2, "b"); an empty `s` gives no call.
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t nl = s.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    if (!f(pos, s.substr(pos, end - pos))) return;
    pos = end;
  }
}

// True when trimming shortens the string, that is, when it begins with white space as
// text::trim_start sees it; an empty string gives false.
bool starts_with_white_space(std::string_view s) { return !s.empty() && text::trim_start(s).size() != s.size(); }

// 0x00–0x7F counts as 1 byte, below 0xE0 as 2, below 0xF0 as 3, and anything higher as 4.
size_t utf8_len(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Words separated by runs of Unicode white space, joined by single blanks.
std::string collapse_white_space(std::string_view s) {
  std::string out;
  size_t i = 0;
  for (;;) {
    // Moves `i` past a run of white space: the size of `s` minus what is left of the tail from `i`
    // after trimming. For example, "  a \t b " yields "a b".
    i = s.size() - text::trim_start(s.substr(i)).size();
    if (i >= s.size()) break;
    size_t j = i;
    // Steps one whole UTF-8 character at a time, so each white-space test starts on a character
    // boundary when `s` is valid UTF-8.
    while (j < s.size() && !starts_with_white_space(s.substr(j))) {
      j += utf8_len(static_cast<unsigned char>(s[j]));
    }
    // A lead byte near the end can announce more bytes than remain, so `j` is clamped before
    // slicing.
    j = std::min(j, s.size());
    if (!out.empty()) out += ' ';
    out.append(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string read_failure_text(const ReadFailure& f) {
  // A folder reads as the system's own error; FIFOs and devices are refused with the reader's text.
  if (f.kind == ReadFailure::Kind::IsDirectory) return os_error_text(EISDIR);
  return f.text();
}

struct DirCloser {
  // Lets unique_ptr close the directory stream on every return path of list_skills.
  void operator()(DIR* d) const { ::closedir(d); }
};

// The start of a skill file, cut at kListReadBytes (and before a character the cut split); none when
// it cannot be read or is not UTF-8.
std::optional<std::string> read_skill_head(const std::string& path) {
  // list_skills passes a path that paths::canonicalize has already resolved.
  auto file = open_regular_file(path, ReadOptions{.follow_last_link = false});
  if (!file) return std::nullopt;
  auto head = read_file_range(file->fd.get(), 0, kListReadBytes);
  if (!head) return std::nullopt;
  std::string s = std::move(*head);
  // The cut can only have split a character when the read filled the buffer and the file is
  // longer. For a 70000-byte file the head is 65536 bytes, and a partial character at its end is
  // dropped so the UTF-8 check below does not reject the whole file.
  if (s.size() == kListReadBytes && static_cast<uint64_t>(file->st.st_size) > kListReadBytes) {
    s.resize(text::utf8_complete_prefix(s));
  }
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

Json skill_info_json(const SkillInfo& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["description"] = s.description;
  j["path"] = s.path;
  return j;
}

// Front matter must open at byte 0 with "---" plus LF or CRLF, and closes at the first later line
// that is exactly "---" once its CR and LF are stripped. Without an opener or a closer, the front
// matter is empty and the whole text is the body. For example, "---\nname: x\n---\nhi" gives
// "name: x\n" and "hi".
FrontMatterSplit split_front_matter(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("---\n")) {
    rest = text.substr(4);
  } else if (text.starts_with("---\r\n")) {
    rest = text.substr(5);
  } else {
    return {{}, text};
  }
  std::optional<FrontMatterSplit> found;
  for_each_line(rest, [&](size_t pos, std::string_view line) {
    // Taken before the line ending is stripped, so the body starts past the closing line's own
    // line feed.
    const size_t after = pos + line.size();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line != "---") return true;
    found = FrontMatterSplit{rest.substr(0, pos), rest.substr(after)};
    return false;
  });
  if (found) return *found;
  return {{}, text};
}

// The key matches only at the very start of a line and directly before ':', so "name :" and
// indented keys do not match, and the first match wins. Later lines that begin with a blank or a
// tab are joined until an empty or unindented line. For example, "description: one\n  two\nname:
// x" gives "one two".
std::string front_matter_value(std::string_view front_matter, std::string_view key) {
  std::vector<std::string_view> lines;
  for_each_line(front_matter, [&](size_t, std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    return true;
  });
  size_t i = 0;
  while (i < lines.size() &&
         !(lines[i].size() > key.size() && lines[i].starts_with(key) && lines[i][key.size()] == ':')) {
    ++i;
  }
  if (i == lines.size()) return {};
  std::string value(text::trim(lines[i].substr(key.size() + 1)));
  for (size_t k = i + 1; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) break;
    value += ' ';
    value.append(text::trim(line));
  }
  std::string_view v = text::trim(value);
  // Only a matching pair is removed; a quote on one side alone stays in the value.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
  } else if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    v = v.substr(1, v.size() - 2);
  }
  return collapse_white_space(v);
}

// Each lower-cased key is computed once, and the stable sort keeps the readdir order of names that
// differ only in case.
void sort_skills_by_name(std::vector<SkillInfo>& skills) {
  std::vector<std::pair<std::string, SkillInfo>> keyed;
  keyed.reserve(skills.size());
  for (auto& s : skills) keyed.emplace_back(text::to_lower(s.name), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  skills.clear();
  for (auto& k : keyed) skills.push_back(std::move(k.second));
}

std::optional<std::string> skills_dir() {
  auto home = host::home_dir();
  if (!home) return std::nullopt;
  std::string dir = *home;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir != "/") dir += '/';
  dir += ".claude/skills";
  if (!paths::is_dir(dir)) return std::nullopt;
  return dir;
}

Result<std::vector<SkillInfo>> list_skills(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  // The error is the OS error left by the failed opendir.
  if (!d) return err(last_os_error());
  // The canonical root is what each skill's resolved path is compared against.
  auto root = paths::canonicalize(dir);
  if (!root) return std::move(root).take_error();

  std::vector<SkillInfo> found;
  // Only kept skills count toward kMaxSkills; skipped entries do not.
  while (found.size() < kMaxSkills) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Joined from `dir` as given, so the stored path is not resolved, while the check and the read
    // below use the resolved `real`.
    const std::string entry = dir + "/" + std::string(name);
    const std::string file = entry + "/SKILL.md";
    // A path that is not UTF-8 could only be shown as a different path; such skills are left out.
    if (!text::is_valid_utf8(file) || !paths::is_dir(entry)) continue;
    // A link that leads out of the folder is not a skill here: skills_read would refuse it.
    auto real = paths::canonicalize(file);
    // A missing SKILL.md, or one resolving outside the root, is skipped silently rather than
    // failing the listing.
    if (!real || !paths::starts_with_components(*real, *root)) continue;
    auto content = read_skill_head(*real);
    // Unreadable or non-UTF-8 heads are skipped the same way.
    if (!content) continue;
    const auto split = split_front_matter(*content);
    SkillInfo info;
    info.name = front_matter_value(split.front_matter, "name");
    // For example, a folder "pdf-tools" with no `name:` key is listed as "pdf-tools".
    if (info.name.empty()) info.name = std::string(name);
    info.description = front_matter_value(split.front_matter, "description");
    info.path = file;
    found.push_back(std::move(info));
  }
  sort_skills_by_name(found);
  return found;
}

// Both paths are canonicalised, and `path` is refused unless its real path lies under the real
// `dir`. A folder fails with the system's EISDIR text, and files over kMaxSkillFileBytes are
// refused by the reader.
Result<std::string> read_skill(const std::string& dir, const std::string& path) {
  auto root = paths::canonicalize(dir);
  if (!root) return std::move(root).take_error();
  auto real = paths::canonicalize(path);
  if (!real) return std::move(real).take_error();
  if (!paths::starts_with_components(*real, *root)) return err("path escapes skills directory");
  auto content =
      read_regular_file(*real, ReadOptions{.follow_last_link = false, .max_bytes = kMaxSkillFileBytes});
  if (!content) return err(read_failure_text(content.error()));
  if (!text::is_valid_utf8(*content)) return err(std::string(kNotUtf8));
  // The front matter is dropped; a file without one is returned whole, trimmed.
  return std::string(text::trim(split_front_matter(*content).body));
}

}  // namespace orvem::skills
