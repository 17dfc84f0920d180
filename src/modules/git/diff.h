// Patches and the two sides of a change: blobs from git's object store or index, files of the working
// tree, and images from the object store.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "modules/git/git_error.h"
#include "modules/git/repo_paths.h"
#include "modules/workspace/registry.h"

namespace orvem::git {

inline constexpr size_t kBinaryProbe = 8192;
inline constexpr uint64_t kMaxWorktreeFile = 2 * 1024 * 1024;

struct BlobContent {
  enum class Kind { Absent, Binary, Text };
  Kind kind = Kind::Absent;
  std::string text;
  // The object was larger than the runner keeps, so what arrived is only its start.
  bool truncated = false;
};

struct GitDiff {
  std::string diff_text;
  bool truncated = false;
  Json to_json() const;
};

struct DiffContent {
  std::string original_content;
  std::string modified_content;
  bool is_binary = false;
  std::string fallback_patch;
  bool truncated = false;
  Json to_json() const;
};

BlobContent decode_blob(std::string bytes);
// Any object name git show accepts; absent when git cannot show it.
GitResult<BlobContent> show_blob(const std::string& dir, const std::string& spec);
// A working-tree file (an accepted absolute path). A link is read as a link: its side is the text of
// its target, as git records it.
GitResult<BlobContent> read_worktree_file(const std::string& path);
// The two sides and the patch as the interface lays them out.
DiffContent make_diff_content(const BlobContent& before, const BlobContent& after, GitDiff patch);

// The spec that names `rel` in the index: stage 0 spelled out, so a path that itself begins with a
// digit and ":" is never read as a stage number.
std::string index_spec(const std::string& rel);

GitResult<GitDiff> run_diff(const CanonicalDir& repo, const std::optional<std::string>& path, bool staged);
GitResult<GitDiff> load_diff(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                             const std::optional<std::string>& path, bool staged, const workspace::WorkspaceEnv& ws);
GitResult<DiffContent> load_diff_content(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                         const std::string& path, bool staged,
                                         const std::optional<std::string>& original_path,
                                         const workspace::WorkspaceEnv& ws);

// The media type for an image spec's extension; none for anything that is not an image.
std::optional<std::string> image_media_type(const std::string& spec);
// Null (none) for a name that is not an image, an object git cannot show, or one larger than the cap.
GitResult<std::optional<Json>> show_image_base64(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                                 const std::string& spec, const workspace::WorkspaceEnv& ws);

}  // namespace orvem::git
