#include "git_fixture.h"

namespace {
// Registered before main runs: every test of this program sees the isolated configuration.
[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new orvem::git::testing::IsolatedGitConfig);
}  // namespace
