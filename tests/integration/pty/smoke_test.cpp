/*
 * Opens one bash terminal, waits for its two startup prompts, exits with 130, and checks the
 * terminal reports 130.
 */
#include "pty_fixture.h"

namespace orvem::pty::testing {
namespace {

TEST_F(PtyTest, Smoke) {
  Term t = open({{"shell", "/usr/bin/bash"}});
  ASSERT_TRUE(wait_for_prompts(t, 2)) << output(t);
  ASSERT_TRUE(write(t, "exit 130\n").ok);
  ASSERT_TRUE(wait_for_exit(t));
  EXPECT_EQ(exit_code(t), 130);
  std::cerr << output(t) << "\n";
}

}  // namespace
}  // namespace orvem::pty::testing
