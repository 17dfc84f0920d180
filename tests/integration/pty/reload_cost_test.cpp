// What loading the main window's page again would end, read from real shells in real terminals: the
// program asks before it reloads the page by itself while one of them runs a program, and stops
// asking once none does. The settings page holds no terminals.
#include "app/reload_cost.h"
#include "pty_fixture.h"

namespace orvem::pty::testing {
namespace {

const char* const kBashPath = "/usr/bin/bash";

TEST_F(PtyTest, ReloadingTheMainPageCostsTheProgramsRunningInItsTerminals) {
  Term a = open({{"shell", kBashPath}});
  Term b = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(a, 1));
  ASSERT_TRUE(wait_for_prompts(b, 1));
  const auto cost = [&](std::string_view window) { return app::reload_cost(app(), window); };
  const auto says = [&](const std::string& words) {
    return page().wait_until([&] { return cost("main").find(words) != std::string::npos; });
  };
  // The prompt's own hooks may still be finishing when its mark arrives.
  EXPECT_TRUE(page().wait_until([&] { return cost("main").empty(); }));

  ASSERT_TRUE(write(a, "sleep 300\n").ok);
  EXPECT_TRUE(says("A program is still running in one terminal. Loading the window again ends it")) << cost("main");
  EXPECT_EQ(cost("settings"), "");
  ASSERT_TRUE(write(b, "sleep 2\n").ok);
  EXPECT_TRUE(says("Programs are still running in 2 terminals.")) << cost("main");
  // A program that ends by itself is no longer counted.
  EXPECT_TRUE(says("in one terminal.")) << cost("main");

  ASSERT_TRUE(caller().call("pty_close", {{"id", a.id}}).ok);
  EXPECT_TRUE(page().wait_until([&] { return cost("main").empty(); })) << cost("main");
}

}  // namespace
}  // namespace orvem::pty::testing
