/*
 * Keeps the trusted folders in memory and in a JSON file, and decides whether a path may run
 * programs its content names. The constructor loads the file once; grant and withdraw build a new
 * list under the mutex, write it through store_locked, and swap it in only once the write
 * succeeds. trusts resolves a path, walks up to its project top level and asks whether a listed
 * folder covers that.
 */
#include "modules/workspace/trust.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/atomic_file.h"
#include "core/file_read.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "host/paths.h"

namespace orvem::workspace {

namespace {

constexpr std::string_view kLogTarget = "orvem_lib::modules::workspace::trust";

// A path as the interface may list it again: no trailing separators.
std::string without_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

Result<std::vector<std::string>> parse_trust_file(std::string_view text) {
  auto parsed = parse_json_bounded(text);
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->is_object()) return err("not a JSON object");
  auto it = parsed->find("folders");
  if (it == parsed->end() || !it->is_array()) return err("no list of folders");
  std::vector<std::string> out;
  for (const auto& f : *it) {
    // One bad entry rejects the whole text rather than being skipped, so the caller treats the
    // file as damaged.
    if (!f.is_string()) return err("a folder that is not a text");
    const auto& s = f.get_ref<const std::string&>();
    if (s.empty() || s.front() != '/' || paths::same_components(s, "/") || s.find('\0') != std::string::npos) {
      return err("a folder that is not an absolute path below \"/\": " + s);
    }
    // Duplicates are dropped, keeping the first occurrence and the file's order.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

std::string trust_file_text(const std::vector<std::string>& folders) {
  Json j = Json::object();
  j["folders"] = folders;
  return j.dump(2) + "\n";
}

std::optional<std::string> covering_folder(const std::vector<std::string>& folders, std::string_view path) {
  for (const auto& f : folders) {
    if (paths::starts_with_components(path, f)) return f;
  }
  return std::nullopt;
}

std::string project_top_level(const std::string& canonical_path) {
  std::string dir = without_trailing_slashes(canonical_path);
  // Example: for /home/u/repo/src with a .git in /home/u/repo, /home/u/repo/src/.git is tested
  // first, then /home/u/repo/.git, which exists, so /home/u/repo is returned.
  while (!dir.empty()) {
    struct stat st {};
    const std::string marker = dir == "/" ? "/.git" : dir + "/.git";
    // Any kind of entry: a ".git" file points git at a repository elsewhere, and even a broken one
    // stops git's search there.
    if (::lstat(marker.c_str(), &st) == 0) return dir;
    if (dir == "/") break;
    std::string up = paths::parent(dir);
    // An empty parent is taken as the root, so "/" is tested once before the loop stops.
    dir = up.empty() ? std::string("/") : std::move(up);
  }
  // With no .git anywhere up to the root, the given path comes back unchanged, trailing slashes
  // included.
  return canonical_path;
}

TrustedFolders::TrustedFolders(std::string file) : file_(std::move(file)) {
  auto text = read_regular_file(*file_, ReadOptions{.follow_last_link = true, .max_bytes = 4 * 1024 * 1024});
  if (!text) {
    // A missing file stays silent; any other read failure is logged; both leave the list empty.
    if (text.error().kind != ReadFailure::Kind::NotFound) {
      log::warn(kLogTarget, "trusted folders unreadable (" + text.error().text() + "); none trusted");
    }
    return;
  }
  auto folders = parse_trust_file(*text);
  if (!folders) {
    // Kept for the person to look at; trusting nothing is the safe reading of a damaged list.
    auto aside = move_aside(*file_, ".corrupt");
    log::warn(kLogTarget, "trusted folders damaged (" + folders.error() + "); none trusted" +
                              (aside ? "; kept as " + *aside : "; could not be moved aside: " + aside.error()));
    return;
  }
  folders_ = std::move(*folders);
}

Status TrustedFolders::store_locked(const std::vector<std::string>& next) {
  if (!file_) return ok_status();
  const std::string dir = paths::parent(*file_);
  if (!dir.empty()) {
    if (auto made = host::make_dirs(dir, 0700); !made) return err("cannot keep the trusted folders: " + made.error());
  }
  if (auto w = write_file_atomic(*file_, trust_file_text(next)); !w) {
    return err("cannot keep the trusted folders: " + w.error());
  }
  return ok_status();
}

Status TrustedFolders::grant(const std::string& path) {
  auto canon = paths::canonicalize(path);
  if (!canon) return err("cannot trust " + text::utf8_lossy(path) + ": " + canon.error());
  if (!paths::is_dir(*canon)) return err("cannot trust " + text::utf8_lossy(*canon) + ": not a folder");
  // A trusted root would cover every path on the system.
  if (paths::same_components(*canon, "/")) return err("the root folder cannot be trusted; trust a folder below it");
  if (!text::is_valid_utf8(*canon)) return err("cannot trust " + text::utf8_lossy(*canon) + ": the name is not UTF-8");
  std::lock_guard g(mu_);
  // Already covered by this folder or one above it: nothing is added and nothing is written.
  if (covering_folder(folders_, *canon)) return ok_status();
  std::vector<std::string> next = folders_;
  next.push_back(*canon);
  // The new list is written before it replaces folders_, so a failed write leaves memory and file
  // as they were.
  if (auto s = store_locked(next); !s) return s;
  folders_ = std::move(next);
  return ok_status();
}

Status TrustedFolders::withdraw(const std::string& path) {
  const std::string given = without_trailing_slashes(path);
  auto canon = paths::canonicalize(path);
  // A folder deleted or moved since it was trusted is named by its listed text.
  const std::string subject = canon ? *canon : given;
  std::lock_guard g(mu_);
  std::vector<std::string> next;
  for (const auto& f : folders_) {
    // An entry goes if it equals either form; withdrawing /p/x/ removes a listed /p/x even when
    // /p/x no longer resolves.
    if (f != given && f != subject) next.push_back(f);
  }
  // Checked against the list without the removed entries: with /a and /a/b listed, withdrawing
  // /a/b is refused because /a still covers it.
  if (auto above = covering_folder(next, subject)) {
    return err(text::utf8_lossy(subject) + " stays trusted through " + *above + "; withdraw that folder instead");
  }
  if (next.size() == folders_.size()) return ok_status();
  if (auto s = store_locked(next); !s) return s;
  folders_ = std::move(next);
  return ok_status();
}

std::vector<std::string> TrustedFolders::folders() const {
  std::lock_guard g(mu_);
  return folders_;
}

bool TrustedFolders::covers(std::string_view canonical_path) const {
  std::lock_guard g(mu_);
  return covering_folder(folders_, canonical_path).has_value();
}

bool TrustedFolders::trusts(const std::string& path) const {
  {
    std::lock_guard g(mu_);
    // The empty-list case skips resolving the path, and the lock is released before canonicalize
    // runs.
    if (folders_.empty()) return false;
  }
  auto canon = paths::canonicalize(path);
  if (!canon) return false;
  return covers(project_top_level(*canon));
}

}  // namespace orvem::workspace
