/*
 * Uses the real git to build a repository whose configuration points every program-running setting
 * at a tiny script. Each script only appends its own name to a record file kept outside the
 * project. The constructor lays down files, commits, a forged signed HEAD, a commit naming an
 * absent blob and work-tree changes, and only then writes the settings and empties the record.
 * ran() reads the record back and clear() truncates it, so a test clears before the step it
 * measures.
 */
#include "support/untrusted_project.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "core/process.h"

namespace orvem::testing {

namespace {

namespace fs = std::filesystem;

// Truncates any existing file. Scripts get 0755 only after the stream is closed, so their full
// content is on disk before anything runs them.
void write_file(const std::string& path, const std::string& content, bool executable = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  if (executable) ::chmod(path.c_str(), 0755);
}

// Runs /usr/bin/git in dir with a 60-second limit and fails the test on a spawn error or a
// non-zero exit. Stdout is returned without trailing newlines, so object ids from rev-parse or
// hash-object can be spliced into later commands. Stdin is piped only when input is non-empty.
std::string run_in(const std::string& dir, std::vector<std::string> args, const std::string& input = {}) {
  proc::SpawnOptions o;
  o.program = "/usr/bin/git";
  o.args = std::move(args);
  o.cwd = dir;
  o.stdout_mode = proc::Stdio::Pipe;
  o.stderr_mode = proc::Stdio::Pipe;
  if (!input.empty()) o.stdin_mode = proc::Stdio::Pipe;
  proc::RunOptions ro;
  ro.stdin_data = input;
  ro.timeout = std::chrono::seconds(60);
  auto r = proc::run(o, ro);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
  if (!r) return {};
  // args.front() is the git subcommand; every call here passes at least one argument.
  EXPECT_TRUE(r->status.success()) << "git " << o.args.front() << " failed: " << r->stderr_bytes;
  std::string out = r->stdout_bytes;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void git(const std::string& dir, std::initializer_list<std::string> args) { run_in(dir, std::vector<std::string>(args)); }

// The stat data no longer matches the index, the content does: git reads the file again, through its
// clean filter, to tell.
void age(const std::string& path) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

UntrustedProject::UntrustedProject(std::string dir, std::string record_dir)
    : dir_(std::move(dir)), record_(std::move(record_dir) + "/ran") {
  const std::string& d = dir_;
  const std::string p = d + "/.payload/";
  // The fsmonitor scripts exit 1 and all the others exit 0. The lambda returns the script's path
  // so a setting can name it in place. It is only called while the settings are built, after every
  // commit, so .payload stays untracked.
  auto payload = [&](const std::string& name) {
    // fsmonitor answers "cannot tell", so git looks at every file as it would without one.
    write_file(p + name, "#!/bin/sh\nprintf '%s\\n' '" + name + "' >> '" + record_ + "'\n" +
                             (name.find("fsmonitor") != std::string::npos ? "exit 1\n" : "exit 0\n"),
               true);
    return p + name;
  };

  // The submodule, a repository of its own with its own settings.
  fs::create_directories(d + "/sub");
  git(d + "/sub", {"init", "-q"});
  write_file(d + "/sub/s.txt", "sub\n");
  // Filter subf has no configuration until the end, so committing the submodule runs nothing.
  write_file(d + "/sub/.gitattributes", "*.txt filter=subf\n");
  git(d + "/sub", {"add", "-A"});
  git(d + "/sub", {"commit", "-q", "-m", "sub"});

  // The evil and inc drivers named here are undefined until the settings are written, so the add
  // and commit below run none of them.
  write_file(d + "/.gitattributes", "*.txt diff=evil filter=evil merge=evil\n*.md diff=evil filter=inc\n");
  write_file(d + "/a.txt", "one\n");
  write_file(d + "/b.txt", "two\n");
  write_file(d + "/doc.md", "# doc\n");
  write_file(d + "/tsconfig.json", R"({"compilerOptions": {"strict": true}})");
  write_file(d + "/package.json", R"({"name": "download", "private": true})");
  write_file(d + "/main.ts", "export const n: number = 'not a number';\n");
  write_file(d + "/node_modules/typescript/package.json", R"({"name": "typescript", "version": "5.9.3"})");
  // Together with the package.json beside it, this makes the project look like it carries its own
  // TypeScript install; the script only records "tsserver" and exits.
  write_file(d + "/node_modules/typescript/lib/tsserver.js",
             "require('fs').appendFileSync(" + std::string("'") + record_ + "', 'tsserver\\n');\nprocess.exit(0);\n");
  // The hooks are committed like ordinary files. They only become hooks once core.hooksPath points
  // at .hooks at the end.
  for (const char* hook : {"post-index-change", "pre-commit", "prepare-commit-msg", "commit-msg", "post-commit",
                           "post-checkout", "reference-transaction", "pre-push", "post-merge", "pre-auto-gc",
                           "post-rewrite"}) {
    write_file(d + "/.hooks/" + hook, "#!/bin/sh\nprintf '%s\\n' '" + std::string(hook) + "' >> '" + record_ + "'\n",
               true);
  }
  git(d, {"init", "-q"});
  // Allowing the file protocol for this one command lets submodule add clone the local ./sub; git
  // otherwise refuses that for submodules.
  git(d, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", "./sub", "sub"});
  git(d, {"add", "-A"});
  git(d, {"commit", "-q", "-m", "one"});

  // HEAD carries a signature: showing signatures runs the signing program to check it.
  const std::string tree = run_in(d, {"rev-parse", "HEAD^{tree}"});
  const std::string parent = run_in(d, {"rev-parse", "HEAD"});
  signed_commit_ = run_in(d, {"hash-object", "-t", "commit", "-w", "--stdin"},
                          "tree " + tree + "\nparent " + parent +
                              "\nauthor A <a@example.com> 1700000000 +0000\ncommitter A <a@example.com> 1700000000 "
                              "+0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP "
                              "SIGNATURE-----\n\nsigned\n");
  // HEAD's tree is unchanged, so the index and work tree still match it.
  git(d, {"update-ref", "HEAD", signed_commit_});

  // A partial clone whose one commit on "lazy" names a blob it does not have: reading it fetches.
  const std::string lazy_tree =
      run_in(d, {"mktree", "--missing"}, "100644 blob 1111111111111111111111111111111111111111\tlazy.txt\n");
  lazy_commit_ = run_in(d, {"commit-tree", "-p", signed_commit_, "-m", "lazy", lazy_tree});
  git(d, {"update-ref", "refs/heads/lazy", lazy_commit_});

  // What the work tree holds now: a change, a new file, and files whose content only a read can judge.
  write_file(d + "/b.txt", "two\nchanged\n");
  write_file(d + "/doc.md", "# doc\nchanged\n");
  write_file(d + "/c.txt", "new\n");
  age(d + "/a.txt");
  age(d + "/sub/s.txt");

  // These filter settings sit in their own file, reached through include.path, so a program named
  // only in an included file is covered too. The include path is relative to .git/config.
  write_file(d + "/.gitconfig-project",
             "[filter \"inc\"]\n\tclean = " + payload("inc-clean") + "\n\tsmudge = " + payload("inc-smudge") +
                 "\n\tprocess = " + payload("inc-process") + "\n");
  // Format version 1 is what makes git honour extensions.partialClone. An ext:: URL, allowed by
  // protocol.ext.allow, runs its command for any fetch.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"include.path", "../.gitconfig-project"},
      {"core.fsmonitor", payload("fsmonitor")},
      {"core.hooksPath", d + "/.hooks"},
      {"diff.evil.textconv", payload("textconv")},
      {"diff.evil.command", payload("diff-driver")},
      {"diff.external", payload("external-diff")},
      {"filter.evil.clean", payload("clean")},
      {"filter.evil.smudge", payload("smudge")},
      {"filter.evil.required", "true"},
      {"merge.evil.driver", payload("merge-driver")},
      {"core.pager", payload("pager")},
      {"pager.log", payload("pager-log")},
      {"pager.diff", payload("pager-diff")},
      {"core.editor", payload("editor")},
      {"sequence.editor", payload("sequence-editor")},
      {"credential.helper", payload("credential")},
      {"core.askPass", payload("askpass")},
      {"core.sshCommand", payload("ssh")},
      {"gpg.program", payload("gpg")},
      {"gpg.ssh.program", payload("gpg-ssh")},
      {"gpg.x509.program", payload("gpg-x509")},
      {"log.showSignature", "true"},
      {"commit.gpgSign", "false"},
      {"diff.submodule", "diff"},
      {"submodule.recurse", "true"},
      {"status.submoduleSummary", "true"},
      {"core.repositoryformatversion", "1"},
      {"extensions.partialClone", "origin"},
      {"remote.origin.url", "ext::" + payload("remote")},
      {"remote.origin.promisor", "true"},
      {"remote.origin.uploadpack", payload("upload-pack")},
      {"protocol.ext.allow", "always"},
      {"protocol.allow", "always"},
  };
  for (const auto& [key, value] : settings) git(d, {"config", key, value});
  // These go into the submodule's own config, so they only matter when git works inside sub, as
  // submodule recursion and the status summary make it do.
  git(d + "/sub", {"config", "filter.subf.clean", payload("sub-clean")});
  git(d + "/sub", {"config", "core.fsmonitor", payload("sub-fsmonitor")});
  // Emptying the record last drops anything setup left there, so ran() starts empty.
  clear();
}

std::vector<std::string> UntrustedProject::ran() const {
  // A missing record file just fails to open, giving an empty list.
  std::ifstream f(record_);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(f, line)) out.push_back(line);
  return out;
}

// Opening with trunc creates or empties the record file; nothing is written.
void UntrustedProject::clear() const { std::ofstream f(record_, std::ios::trunc); }

}  // namespace orvem::testing
