/*
 * Builds what the diff view shows. load_diff runs git diff for the whole tree or for one validated
 * path. load_diff_content picks two sides: HEAD and index for a staged change, or index and the
 * working-tree file otherwise. It reads blobs with git show and files from disk, then combines
 * them with the patch through make_diff_content. decode_blob decides text or binary for every
 * side, and truncation from any source carries into the result. show_image_base64 returns an
 * object base64-encoded, with a media type taken from the spec's extension.
 */
#include "modules/git/diff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/file_read.h"
#include "core/os_error.h"
#include "core/text.h"
#include "host/page_outbox.h"
#include "modules/git/runner.h"

namespace orvem::git {

Json GitDiff::to_json() const {
  Json j = Json::object();
  j["diffText"] = diff_text;
  j["truncated"] = truncated;
  return j;
}

Json DiffContent::to_json() const {
  Json j = Json::object();
  j["originalContent"] = original_content;
  j["modifiedContent"] = modified_content;
  j["isBinary"] = is_binary;
  j["fallbackPatch"] = fallback_patch;
  j["truncated"] = truncated;
  return j;
}

BlobContent decode_blob(std::string bytes) {
  // Only the first 8192 bytes are searched for NUL, so a blob whose first NUL comes later counts
  // as text. A binary side keeps no text.
  const std::string_view probe = std::string_view(bytes).substr(0, kBinaryProbe);
  if (probe.find('\0') != std::string_view::npos) return {BlobContent::Kind::Binary, {}};
  if (text::is_valid_utf8(bytes)) return {BlobContent::Kind::Text, std::move(bytes)};
  // Bytes that are not valid UTF-8 are converted lossily rather than rejected.
  return {BlobContent::Kind::Text, text::utf8_lossy(bytes)};
}

std::string index_spec(const std::string& rel) { return ":0:" + rel; }

GitResult<BlobContent> show_blob(const std::string& dir, const std::string& spec) {
  // --no-textconv makes the output the stored object's bytes, not text produced by a conversion
  // driver.
  auto out = run_git(dir, {"show", "--no-textconv", spec});
  if (!out) return fail(out.error());
  if (out->timed_out) return fail(GitError::timeout("git show"));
  // A nonzero exit, such as a HEAD side for a path HEAD does not hold, yields an Absent side, not
  // an error. Only a timeout fails.
  if (!out->exit_code || *out->exit_code != 0) return BlobContent{};
  BlobContent b = decode_blob(std::move(out->stdout_bytes));
  b.truncated = out->stdout_truncated;
  return b;
}

GitResult<BlobContent> read_worktree_file(const std::string& path) {
  struct stat st {};
  // lstat examines a link itself. A missing file, or a missing directory on its path (ENOTDIR),
  // gives an Absent side, as for a deleted file.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return BlobContent{};
    return fail(GitError::io(last_os_error()));
  }
  if (S_ISLNK(st.st_mode)) {
    // The buffer is st_size plus 4096, so a target that grew since lstat still fits. readlink adds
    // no terminator, and n is the exact length.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 4096);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(GitError::io(last_os_error()));
    return decode_blob(std::string(buf.data(), static_cast<size_t>(n)));
  }
  // Directories, devices and sockets give an Absent side.
  if (!S_ISREG(st.st_mode)) return BlobContent{};
  // The size is checked before reading, so the error carries the real size. For example, a 3 MiB
  // file reports 3145728 against a max of 2097152.
  if (static_cast<uint64_t>(st.st_size) > kMaxWorktreeFile) {
    return fail(GitError::file_too_large(text::utf8_lossy(path), static_cast<uint64_t>(st.st_size), kMaxWorktreeFile));
  }
  // The read is capped again and does not follow a final link, because the file can change after
  // lstat.
  auto bytes = read_regular_file(path, ReadOptions{.follow_last_link = false, .max_bytes = kMaxWorktreeFile});
  if (!bytes) {
    const ReadFailure& f = bytes.error();
    if (f.kind == ReadFailure::Kind::NotFound) return BlobContent{};
    if (f.kind == ReadFailure::Kind::TooLarge) {
      // The real size is unknown here, so one byte over the cap is reported.
      return fail(GitError::file_too_large(text::utf8_lossy(path), kMaxWorktreeFile + 1, kMaxWorktreeFile));
    }
    if (f.kind == ReadFailure::Kind::Os) return fail(GitError::io(f.text()));
    return BlobContent{};  // swapped for a folder or a device meanwhile
  }
  return decode_blob(std::move(*bytes));
}

DiffContent make_diff_content(const BlobContent& before, const BlobContent& after, GitDiff patch) {
  DiffContent d;
  // An Absent or Binary side leaves its content empty.
  if (before.kind == BlobContent::Kind::Text) d.original_content = before.text;
  if (after.kind == BlobContent::Kind::Text) d.modified_content = after.text;
  d.is_binary = before.kind == BlobContent::Kind::Binary || after.kind == BlobContent::Kind::Binary;
  d.fallback_patch = std::move(patch.diff_text);
  // A side cut at the cap is not the whole file either.
  d.truncated = patch.truncated || before.truncated || after.truncated;
  return d;
}

GitResult<GitDiff> run_diff(const CanonicalDir& repo, const std::optional<std::string>& path, bool staged) {
  std::vector<std::string> args;
  std::optional<std::string> rel;
  // An empty path is treated like none: the diff covers the whole tree, without literal pathspecs
  // or "--".
  if (path && !path->empty()) {
    auto r = validate_repo_path(repo.path, *path);
    if (!r) return fail(r.error());
    rel = std::move(*r);
    args.push_back("--literal-pathspecs");
  }
  for (const char* a : {"diff", "--no-color", "--no-ext-diff"}) args.push_back(a);
  // --cached compares the index with HEAD. Without it, the working tree is compared with the
  // index.
  if (staged) args.push_back("--cached");
  if (rel) {
    args.push_back("--");
    args.push_back(*rel);
  }
  auto out = run_git(repo.display, args);
  if (!out) return fail(out.error());
  // Unlike show_blob, a nonzero exit here is an error.
  if (auto ok = classify_git_failure(*out, "git diff failed"); !ok) return fail(ok.error());
  return GitDiff{text::utf8_lossy(out->stdout_bytes), out->stdout_truncated};
}

GitResult<GitDiff> load_diff(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                             const std::optional<std::string>& path, bool staged, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  return run_diff(*repo, path, staged);
}

GitResult<DiffContent> load_diff_content(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                         const std::string& path, bool staged,
                                         const std::optional<std::string>& original_path,
                                         const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  // abs is needed to read the working-tree file, and rel to build git object names.
  auto abs = check_repo_path(repo->path, path);
  if (!abs) return fail(abs.error());
  const std::string rel = to_repo_relative(repo->path, *abs);
  std::optional<std::string> orig;
  // Only the staged branch uses it, to name the HEAD side; for example, HEAD:old.c against
  // :0:new.c. It is validated in both branches.
  if (original_path && !original_path->empty()) {
    auto o = validate_repo_path(repo->path, *original_path);
    if (!o) return fail(o.error());
    orig = std::move(*o);
  }

  GitResult<BlobContent> before = BlobContent{};
  GitResult<BlobContent> after = BlobContent{};
  if (staged) {
    // The before side's failure is checked at once. The after side of either branch is checked at
    // 390.
    before = show_blob(repo->display, "HEAD:" + orig.value_or(rel));
    if (!before) return fail(before.error());
    after = show_blob(repo->display, index_spec(rel));
  } else {
    before = show_blob(repo->display, index_spec(rel));
    if (!before) return fail(before.error());
    after = read_worktree_file(*abs);
  }
  if (!after) return fail(after.error());
  // rel is passed as the path, so run_diff validates it again and limits the patch to that one
  // file.
  auto patch = run_diff(*repo, rel, staged);
  if (!patch) return fail(patch.error());
  return make_diff_content(*before, *after, std::move(*patch));
}

std::optional<std::string> image_media_type(const std::string& spec) {
  const auto dot = spec.rfind('.');
  // For "HEAD:img/Logo.PNG", the text after the last dot is "PNG", which lowercases to "png" and
  // gives image/png. A spec with no dot is compared whole.
  const std::string ext = text::ascii_lower(dot == std::string::npos ? spec : spec.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  return std::nullopt;
}

GitResult<std::optional<Json>> show_image_base64(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                                 const std::string& spec, const workspace::WorkspaceEnv& ws) {
  auto repo = authorize_repo_root(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  // A spec beginning with "-" is refused so that git show does not take it as an option.
  if (!spec.empty() && spec.front() == '-') return fail(GitError::invalid_path(spec));
  auto media = image_media_type(spec);
  // A name without an image extension returns none without running git.
  if (!media) return std::optional<Json>{};
  auto out = run_git(repo->display, {"show", "--no-textconv", spec});
  if (!out) return fail(out.error());
  if (out->timed_out) return fail(GitError::timeout("git show"));
  // A cut image is a broken image: better none than a damaged one.
  if (!out->exit_code || *out->exit_code != 0 || out->stdout_truncated) return std::optional<Json>{};
  Json j = Json::object();
  j["mediaType"] = *media;
  j["base64"] = host::base64_encode(out->stdout_bytes);
  // size is the byte count of the image itself, not of its base64 text.
  j["size"] = static_cast<uint64_t>(out->stdout_bytes.size());
  return std::optional<Json>(std::move(j));
}

}  // namespace orvem::git
