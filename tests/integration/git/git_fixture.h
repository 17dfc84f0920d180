// Real git repositories in temporary folders, with a configuration of the tests' own: HOME points to
// a temporary home, the system configuration is off and the global one is written here, so the
// user's settings never leak in. Commands are called the way the page calls them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "host/app.h"
#include "modules/git/runner.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/trust.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"

namespace orvem::git::testing {

// Sets the isolated git configuration for the whole test program.
class IsolatedGitConfig : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<orvem::testing::TempDir>();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", (home_->path() + "/.gitconfig").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_->path() + "/.config").c_str(), 1);
    for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_SSH_COMMAND", "GIT_SSH", "GIT_AUTHOR_DATE",
                          "GIT_COMMITTER_DATE"}) {
      ::unsetenv(v);
    }
    home_->write(".gitconfig",
                 "[user]\n\tname = Test User\n\temail = test@example.com\n"
                 "[init]\n\tdefaultBranch = main\n"
                 "[advice]\n\tdetachedHead = false\n"
                 "[core]\n\tquotePath = false\n");
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<orvem::testing::TempDir> home_;
};

// Runs a program to completion; the test fails when it does not succeed.
inline std::string run_ok(const std::string& dir, const std::string& program, std::vector<std::string> args) {
  proc::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.cwd = dir;
  proc::RunOptions ro;
  ro.timeout = std::chrono::seconds(60);
  auto r = proc::run(o, ro);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
  if (!r) return {};
  EXPECT_TRUE(r->status.success()) << program << " failed: " << r->stderr_bytes << r->stdout_bytes;
  return r->stdout_bytes;
}

inline std::string git_ok(const std::string& dir, std::initializer_list<std::string> args) {
  return run_ok(dir, "/usr/bin/git", std::vector<std::string>(args));
}

// A shell script run in `dir`.
inline std::string sh_ok(const std::string& dir, const std::string& script) {
  return run_ok(dir, "/bin/sh", {"-c", script});
}

// An executable script.
inline std::string write_script(const orvem::testing::TempDir& d, const std::string& name, const std::string& body) {
  const std::string p = d.write(name, "#!/bin/sh\n" + body);
  EXPECT_EQ(::chmod(p.c_str(), 0755), 0);
  return p;
}

class GitTest : public ::testing::Test {
 protected:
  GitTest() {
    set_git_program("/usr/bin/git");
    registry->insert_root(root.path());
    app.states().manage(registry);
    // git runs a repository's own settings and hooks only in a trusted folder; the tests' root is one.
    EXPECT_TRUE(trusted->grant(root.path()));
    app.states().manage(trusted);
    set_trusted_folders(trusted);
  }
  ~GitTest() override {
    set_git_program("/usr/bin/git");
    set_trusted_folders(nullptr);
    git_timeouts() = GitTimeouts{};
  }

  // A repository in `rel` under the authorised root, with one commit of `files` unless empty.
  std::string make_repo(const std::string& rel = "repo") {
    const std::string dir = root.mkdir(rel);
    git_ok(dir, {"init", "-q"});
    return dir;
  }
  std::string commit_all(const std::string& dir, const std::string& msg = "commit") {
    git_ok(dir, {"add", "-A"});
    git_ok(dir, {"commit", "-q", "-m", msg});
    return git_ok(dir, {"rev-parse", "HEAD"}).substr(0, 40);
  }
  static void write(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
  }

  orvem::testing::Reply call(const std::string& name, Json args) { return caller.call(name, std::move(args)); }
  Json ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name << " did not reply";
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  std::string error(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name << " did not reply";
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  orvem::testing::TempDir root;
  orvem::testing::TempDir outside;
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  std::shared_ptr<workspace::TrustedFolders> trusted = std::make_shared<workspace::TrustedFolders>();
  host::App app{host::Runtime::Options{.task_workers = 2}};
  orvem::testing::Caller caller{app};
};

// A stand-in git that records each run's arguments (one line per run, each argument followed by
// U+001F) and then runs the real git.
class RecordingGit {
 public:
  RecordingGit() {
    log_ = dir_.path() + "/runs.log";
    // The line is made first and appended in one write, so runs made side by side never mix theirs.
    program_ = write_script(dir_, "git",
                            "line=$(for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf x)\n"
                            "printf '%s\\n' \"${line%x}\" >> '" + log_ + "'\nexec /usr/bin/git \"$@\"\n");
    set_git_program(program_);
  }
  ~RecordingGit() { set_git_program("/usr/bin/git"); }

  // The recorded runs, without the version queries of the availability check.
  std::vector<std::vector<std::string>> runs() const {
    std::ifstream f(log_, std::ios::binary);
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(f, line)) {
      std::vector<std::string> args;
      size_t start = 0;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1f') {
          args.push_back(line.substr(start, i - start));
          start = i + 1;
        }
      }
      if (args == std::vector<std::string>{"--version"}) continue;
      out.push_back(std::move(args));
    }
    return out;
  }
  void clear() const { std::ofstream f(log_, std::ios::trunc); }

 private:
  orvem::testing::TempDir dir_;
  std::string log_;
  std::string program_;
};

}  // namespace orvem::git::testing
