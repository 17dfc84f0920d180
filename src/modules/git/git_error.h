// The one error type of the source-control operations. Its message is the text with which a git
// command rejects the call, so the wording is part of the interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace orvem::git {

struct GitOutput;

struct GitError {
  enum class Kind {
    NotAvailable,
    TooOld,
    NotADirectory,
    OutsideWorkspace,
    InvalidPath,
    FileTooLarge,
    SymlinkRefused,
    NoUpstream,
    AuthRequired,
    HostKeyRejected,
    Timeout,
    EmptyCommitMessage,
    Failed,
    Spawn,
    Io,
    Untrusted,
  };

  Kind kind;
  // The main text of the variant: a path, a detail, the operation, or the OS error text.
  std::string text;
  // Second text: `required` of TooOld, `message` of Failed.
  std::string text2;
  uint64_t size = 0, max = 0;  // FileTooLarge

  static GitError not_available() { return {Kind::NotAvailable, {}, {}}; }
  static GitError too_old(std::string found) { return {Kind::TooOld, std::move(found), "2.23"}; }
  static GitError not_a_directory(std::string path) { return {Kind::NotADirectory, std::move(path), {}}; }
  static GitError outside_workspace(std::string path) { return {Kind::OutsideWorkspace, std::move(path), {}}; }
  static GitError invalid_path(std::string path) { return {Kind::InvalidPath, std::move(path), {}}; }
  static GitError file_too_large(std::string path, uint64_t size, uint64_t max) {
    return {Kind::FileTooLarge, std::move(path), {}, size, max};
  }
  static GitError symlink_refused(std::string path) { return {Kind::SymlinkRefused, std::move(path), {}}; }
  static GitError no_upstream() { return {Kind::NoUpstream, {}, {}}; }
  static GitError auth_required(std::string detail) { return {Kind::AuthRequired, std::move(detail), {}}; }
  static GitError host_key_rejected() { return {Kind::HostKeyRejected, {}, {}}; }
  static GitError timeout(std::string op) { return {Kind::Timeout, std::move(op), {}}; }
  static GitError empty_commit_message() { return {Kind::EmptyCommitMessage, {}, {}}; }
  static GitError failed(std::string op, std::string message) {
    return {Kind::Failed, std::move(op), std::move(message)};
  }
  static GitError spawn(std::string text) { return {Kind::Spawn, std::move(text), {}}; }
  static GitError io(std::string os_error_text) { return {Kind::Io, std::move(os_error_text), {}}; }
  // `folder` is the folder to trust (the repository's top level).
  static GitError untrusted(std::string folder) { return {Kind::Untrusted, std::move(folder), {}}; }

  std::string message() const;
};

template <typename T>
using GitResult = Expected<T, GitError>;

inline Unexpected<GitError> fail(GitError e) { return unexpected(std::move(e)); }

// Success for a run that exited 0; otherwise the failure, recognising credential and host-key
// refusals by the phrases git and ssh print on standard error.
GitResult<bool> classify_git_failure(const GitOutput& out, std::string_view op);

}  // namespace orvem::git
