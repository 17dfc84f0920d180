#include "modules/pty/child_processes.h"

#include <dirent.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "core/file_read.h"

namespace orvem::pty {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The names of a folder's entries that are decimal numbers (pids, thread ids); none when it cannot
// be listed.
std::optional<std::vector<std::string>> numbered_entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> out;
  while (const dirent* e = ::readdir(d)) {
    if (all_digits(e->d_name)) out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

// The parent pid in a "stat" line: the field after the state, which follows the command name in
// parentheses. The name may itself hold ")" and blanks, so the last ")" ends it.
std::optional<pid_t> parent_in_stat(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // " S 1234 ..."
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest.remove_prefix(3);
  pid_t ppid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
  if (ec != std::errc()) return std::nullopt;
  return ppid;
}

}  // namespace

bool has_child_process(pid_t pid, const std::string& proc_root) {
  if (pid <= 0) return false;
  const std::string task_dir = proc_root + "/" + std::to_string(pid) + "/task";
  auto tasks = numbered_entries(task_dir);
  if (!tasks) return false;  // gone
  bool any_list = false;
  for (const auto& tid : *tasks) {
    auto list = read_regular_file(task_dir + "/" + tid + "/children");
    if (!list) continue;
    any_list = true;
    if (list->find_first_of("0123456789") != std::string::npos) return true;
  }
  if (any_list) return false;

  // No children lists on this kernel: look for a process whose parent is `pid`.
  auto pids = numbered_entries(proc_root);
  if (!pids) return false;
  for (const auto& other : *pids) {
    auto stat = read_regular_file(proc_root + "/" + other + "/stat");
    if (!stat) continue;
    if (parent_in_stat(*stat) == pid) return true;
  }
  return false;
}

}  // namespace orvem::pty
