#include "modules/git/git_error.h"

namespace orvem::git {

std::string GitError::message() const {
  switch (kind) {
    case Kind::NotAvailable: return "git is not available on PATH. Install Git and retry.";
    case Kind::TooOld: return "git " + text + " is too old; Orvem needs git " + text2 + " or newer.";
    case Kind::NotADirectory: return "not a directory: " + text;
    case Kind::OutsideWorkspace: return "path is outside the authorized workspace: " + text;
    case Kind::InvalidPath: return "invalid path: " + text;
    case Kind::FileTooLarge:
      return "file too large to diff (" + std::to_string(size) + " bytes, max " + std::to_string(max) + "): " + text;
    case Kind::SymlinkRefused: return "refusing to follow symlink: " + text;
    case Kind::NoUpstream:
      return "no upstream configured. Run `git push -u <remote> <branch>` in the terminal first.";
    case Kind::AuthRequired: return "authentication required: " + text + ". Configure a credential helper or SSH key.";
    case Kind::HostKeyRejected:
      return "host key verification failed. Run the command once in the terminal to trust the host.";
    case Kind::Timeout: return text + " timed out";
    case Kind::EmptyCommitMessage: return "commit message cannot be empty";
    case Kind::Failed: return text2.empty() ? text : text + ": " + text2;
    case Kind::Spawn: return "failed to spawn git: " + text;
    case Kind::Io: return "io error: " + text;
  }
  return text;
}

}  // namespace orvem::git
