// A downloaded project as a stranger could make it, for the tests that show such a folder runs none of
// its own programs until the user trusts it.
//
// A git repository whose settings name a program for every setting that can (fsmonitor, hooks through
// core.hooksPath, diff and filter drivers chosen by its attributes, some in an included file, pager,
// editor, credential helper, askpass, ssh, signing programs with signature display on, a merge driver,
// a partial-clone remote reached through ext:: with a blob left out, submodule recursion), a submodule
// with a filter and fsmonitor of its own, work-tree changes that make git read files through the
// filters, and its own node_modules/typescript. Every program only appends a line with its name to the
// record file and does nothing else.
//
// Built with the git of the tests' own configuration (HOME and GIT_CONFIG_* set by the test program);
// the settings are written last, so building it runs none of them.
#pragma once

#include <string>
#include <vector>

namespace orvem::testing {

class UntrustedProject {
 public:
  // Makes the project in `dir` (created); the record file lives in `record_dir`, outside it.
  UntrustedProject(std::string dir, std::string record_dir);

  const std::string& dir() const { return dir_; }
  // The names of the programs that ran, in order ("fsmonitor", "post-index-change", "tsserver", ...).
  std::vector<std::string> ran() const;
  void clear() const;

  // The commit on the branch "lazy" whose file's content was left out of the partial clone.
  const std::string& lazy_commit() const { return lazy_commit_; }
  // HEAD: a commit carrying a signature, so that showing signatures starts the signing program.
  const std::string& signed_commit() const { return signed_commit_; }

 private:
  std::string dir_;
  std::string record_;
  std::string lazy_commit_;
  std::string signed_commit_;
};

}  // namespace orvem::testing
