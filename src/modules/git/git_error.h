// The one error type of the source-control operations. Its message is the text with which a git
// command rejects the call, so the wording is part of the interface.
#pragma once

#include <cstdint>
#include <string>

namespace orvem::git {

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
  };

  Kind kind;
  // The main text of the variant: a path, a detail, the operation, or the OS error text.
  std::string text;
  // Second text: `required` of TooOld, `message` of Failed.
  std::string text2;
  uint64_t size = 0, max = 0;  // FileTooLarge

  static GitError not_a_directory(std::string path) { return {Kind::NotADirectory, std::move(path), {}}; }
  static GitError outside_workspace(std::string path) { return {Kind::OutsideWorkspace, std::move(path), {}}; }
  static GitError io(std::string os_error_text) { return {Kind::Io, std::move(os_error_text), {}}; }

  std::string message() const;
};

}  // namespace orvem::git
