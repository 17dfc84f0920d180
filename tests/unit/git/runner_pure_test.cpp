/*
 * Tests the pure helpers of the git runner: splitting its output into lines, finding an executable
 * git along a search path, and building the environment a git child runs with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "modules/git/runner.h"
#include "support/temp_dir.h"

namespace orvem::git {
namespace {

TEST(GitRunnerLines, Splitting) {
  using V = std::vector<std::string>;
  // Carriage returns before a line feed are dropped and a final line feed adds no empty line, but
  // an inner blank line is kept; empty input gives no lines while a lone line feed gives one empty
  // line.
  EXPECT_EQ(split_output_lines("a\r\r\nb"), (V{"a", "b"}));
  EXPECT_EQ(split_output_lines("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_output_lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(split_output_lines(""), V{});
  EXPECT_EQ(split_output_lines("\n"), V{""});
}

TEST(GitProgram, OnlyAbsoluteSearchPathEntriesCount) {
  orvem::testing::TempDir d;
  const std::string bin = d.mkdir("bin");
  const std::string git = d.write("bin/git", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(git.c_str(), 0755), 0);
  d.mkdir("rel");
  d.write("rel/git", "#!/bin/sh\n");
  d.mkdir("notexec");
  d.write("notexec/git", "#!/bin/sh\n");
  d.mkdir("dir/git");

  EXPECT_EQ(find_git_program(bin), git);
  // Empty entries, ".", a relative folder, a non-executable git and a folder named git are all
  // passed over; the entry with a trailing slash still yields exactly the path of bin/git, with no
  // doubled slash.
  EXPECT_EQ(find_git_program("::.:rel:" + d.path() + "/notexec:" + d.path() + "/dir:" + bin + "/"), git);
  EXPECT_EQ(find_git_program("rel:."), std::nullopt);
  EXPECT_EQ(find_git_program(""), std::nullopt);
}

TEST(GitProgram, EnvironmentDropsRepositoryOverridesAndFixesPrompts) {
  std::string base[] = {"PATH=/usr/bin",      "GIT_DIR=/elsewhere/.git", "GIT_WORK_TREE=/w",
                        "GIT_INDEX_FILE=/i", "LC_ALL=de_DE.UTF-8",       "GIT_ASKPASS=/usr/bin/ask",
                        "GIT_AUTHOR_NAME=A", "GIT_CONFIG_PARAMETERS='x.y'=1"};
  // The array ends in a null pointer, the layout environ uses.
  std::vector<char*> ptrs;
  for (auto& s : base) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  const auto env = git_environment(ptrs.data());
  // Variables that redirect the repository, its index or its config are dropped, as are the
  // inherited askpass and locale; PATH and GIT_AUTHOR_NAME keep their order, and the fixed prompt,
  // lock, credential-manager, locale and flush settings follow in this set order.
  const std::vector<std::string> want = {"PATH=/usr/bin",     "GIT_AUTHOR_NAME=A", "GIT_TERMINAL_PROMPT=0",
                                         "GIT_ASKPASS=",      "SSH_ASKPASS=",      "GIT_OPTIONAL_LOCKS=0",
                                         "GCM_INTERACTIVE=Never", "GCM_PROVIDER=", "LC_ALL=C",
                                         "GIT_FLUSH=0"};
  EXPECT_EQ(env, want);
}

}  // namespace
}  // namespace orvem::git
