// Skills: instruction files the user keeps for the claude agent in ~/.claude/skills/<skill>/SKILL.md,
// each opening with a front-matter block ("---" lines) that names and describes the skill. Only read,
// never written; nothing outside the skills folder is read, even through a link inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvem::skills {

struct SkillInfo {
  std::string name;
  std::string description;
  std::string path;  // <skills folder>/<directory>/SKILL.md, as joined, not resolved
  bool operator==(const SkillInfo&) const = default;
};

// {"name", "description", "path"} in that order.
Json skill_info_json(const SkillInfo& s);

struct FrontMatterSplit {
  std::string_view front_matter;  // empty when the text has none
  std::string_view body;
};
FrontMatterSplit split_front_matter(std::string_view text);

// The value of `key:` at the start of a line, with indented continuation lines joined, one pair of
// surrounding quotes removed and white space collapsed; "" when the key is missing. `front_matter`
// must be valid UTF-8.
std::string front_matter_value(std::string_view front_matter, std::string_view key);

// Stable, by the lower-cased name compared as bytes.
void sort_skills_by_name(std::vector<SkillInfo>& skills);

// ~/.claude/skills when it is a directory (links followed).
std::optional<std::string> skills_dir();

// Listing reads at most this much of each SKILL.md (the front matter is at its start) and looks at
// most at this many skills, so that the call stays quick on the main thread.
inline constexpr uint64_t kListReadBytes = 64 * 1024;
inline constexpr size_t kMaxSkills = 2000;
// skills_read refuses larger files.
inline constexpr uint64_t kMaxSkillFileBytes = 4u << 20;

// The skills of `dir`, sorted; the error is the OS error when the folder cannot be listed.
Result<std::vector<SkillInfo>> list_skills(const std::string& dir);

// The body of a file inside `dir`, trimmed.
Result<std::string> read_skill(const std::string& dir, const std::string& path);

}  // namespace orvem::skills
