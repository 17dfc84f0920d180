// The keychain commands against a real gnome-keyring on the test's own session bus (see main.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/process.h"
#include "host/app.h"
#include "modules/secrets/state.h"
#include "platform/keychain.h"
#include "support/fake_webview.h"

namespace orvem::secrets {
namespace {

// Registers the secrets state with the app before any command runs. Tests then call commands by
// name through the caller.
class Keychain : public ::testing::Test {
 protected:
  Keychain() { app.states().manage(std::make_shared<SecretsState>()); }

  orvem::testing::Reply call(const std::string& name, Json args) { return caller.call(name, std::move(args)); }
  // Expects the command to finish successfully and returns its value; failures report the command
  // name and the value.
  Json ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name;
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  // Expects a finished failure and returns the error text, or the dumped value if it is not a
  // string.
  std::string error(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name;
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  // Each test uses a service of its own, so tests never see each other's items.
  std::string service = "orvem-test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());

  host::App app{host::Runtime::Options{.task_workers = 2}};
  orvem::testing::Caller caller{app};
};

TEST_F(Keychain, SetTwiceGetDeleteTwice) {
  const Json key = {{"service", service}, {"account", "anthropic-api-key"}};
  // Reading an absent item returns null rather than an error.
  EXPECT_EQ(ok("secrets_get", key), nullptr);
  EXPECT_EQ(ok("secrets_delete", key), nullptr);  // nothing there is not an error

  Json set = key;
  set["password"] = "sk-first";
  EXPECT_EQ(ok("secrets_set", set), nullptr);
  set["password"] = "sk-second é 🔑";
  // The second set replaces the first, and non-ASCII text including an emoji comes back unchanged.
  EXPECT_EQ(ok("secrets_set", set), nullptr);
  EXPECT_EQ(ok("secrets_get", key), "sk-second é 🔑");

  EXPECT_EQ(ok("secrets_delete", key), nullptr);
  EXPECT_EQ(ok("secrets_get", key), nullptr);
  // Deleting again after the item is gone still succeeds.
  EXPECT_EQ(ok("secrets_delete", key), nullptr);
}

TEST_F(Keychain, SettingTwiceKeepsOneItem) {
  // Straight to the store: a second set must replace, not add, or a later lookup could find either.
  for (const char* pw : {"one", "two", "three"}) {
    // The platform calls return a falsy value on success.
    ASSERT_FALSE(platform::keychain_store(service, "acct", pw));
  }
  ASSERT_FALSE(platform::keychain_delete(service, "acct"));
  auto found = platform::keychain_find(service, "acct");
  // Alternative 0 of the result is the non-error case; a false value in it means nothing was
  // found, so a single delete removed every copy.
  ASSERT_EQ(found.index(), 0u);
  EXPECT_FALSE(std::get<0>(found)) << "a second item was left behind";
}

TEST_F(Keychain, EmptyPasswordIsStoredAsEmptyText) {
  Json set = {{"service", service}, {"account", "ollama-api-key"}, {"password", ""}};
  EXPECT_EQ(ok("secrets_set", set), nullptr);
  // An empty password comes back as "", not null, so an empty password and an absent one stay
  // distinct.
  EXPECT_EQ(ok("secrets_get", {{"service", service}, {"account", "ollama-api-key"}}), "");
}

TEST_F(Keychain, NamesAreCheckedServiceFirst) {
  for (const char* cmd : {"secrets_get", "secrets_delete"}) {
    // With both names empty, the error names the service; the empty account is reported under
    // "user".
    EXPECT_EQ(error(cmd, {{"service", ""}, {"account", ""}}), "Attribute service is invalid: cannot be empty");
    EXPECT_EQ(error(cmd, {{"service", service}, {"account", ""}}), "Attribute user is invalid: cannot be empty");
  }
  EXPECT_EQ(error("secrets_set", {{"service", service}, {"account", ""}, {"password", "x"}}),
            "Attribute user is invalid: cannot be empty");
  // A missing password fails while the arguments are decoded, before any name check.
  EXPECT_EQ(error("secrets_set", {{"service", service}, {"account", "a"}}),
            "invalid args `password` for command `secrets_set`: command secrets_set missing required key password");
}

TEST_F(Keychain, GetAllMapsEachAccountAndNeverFails) {
  ok("secrets_set", {{"service", service}, {"account", "compat-x-api-key"}, {"password", "sk-third"}});
  // One result per requested account, in order: null for a missing item and for an empty account,
  // never an error.
  EXPECT_EQ(ok("secrets_get_all", {{"service", service}, {"accounts", {"never-stored", "", "compat-x-api-key"}}}),
            Json::parse(R"([null, null, "sk-third"])"));
  EXPECT_EQ(ok("secrets_get_all", {{"service", service}, {"accounts", Json::array()}}), Json::array());
  // An empty service gives null too, where secrets_get would fail.
  EXPECT_EQ(ok("secrets_get_all", {{"service", ""}, {"accounts", {"a"}}}), Json::parse("[null]"));
}

TEST_F(Keychain, StoredBytesThatAreNotUtf8) {
  ASSERT_FALSE(platform::keychain_store(service, "raw", std::string("\xff\xfe", 2)));
  // Bytes that are not UTF-8 make secrets_get fail, while secrets_get_all maps them to null.
  EXPECT_EQ(error("secrets_get", {{"service", service}, {"account", "raw"}}), "Data is not UTF-8 encoded");
  EXPECT_EQ(ok("secrets_get_all", {{"service", service}, {"accounts", {"raw"}}}), Json::parse("[null]"));
}

// Runs only in NoSessionBus's child process, whose session bus address leads nowhere (main.cpp
// filters it in there and out everywhere else).
class NoBusChild : public Keychain {};

TEST_F(NoBusChild, AccessErrors) {
  const std::string e = error("secrets_get", {{"service", service}, {"account", "a"}});
  EXPECT_TRUE(e.starts_with("Couldn't access platform secure storage: ")) << e;
  const std::string s = error("secrets_set", {{"service", service}, {"account", "a"}, {"password", "sk-secret-value"}});
  EXPECT_TRUE(s.starts_with("Couldn't access platform secure storage: set password for entry " + service + "/a: ")) << s;
  const std::string d = error("secrets_delete", {{"service", service}, {"account", "a"}});
  EXPECT_TRUE(d.starts_with("Couldn't access platform secure storage: delete entry " + service + "/a: ")) << d;
  // The set error names the service and account but never the password.
  EXPECT_EQ(s.find("sk-secret-value"), std::string::npos);
  // Without a bus, secrets_get_all still answers null for every account.
  EXPECT_EQ(ok("secrets_get_all", {{"service", service}, {"accounts", {"a", "b"}}}), Json::parse("[null, null]"));
}

TEST(KeychainAccess, NoSessionBus) {
  // A bus connection, once made, lives for the process: the no-bus case needs a process of its own.
  char self[4096];
  // readlink does not add a terminating zero, so one byte is kept free for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::vector<std::string> env;
  // Every variable is copied except the bus address, so the replacement below is the only one the
  // child sees.
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orvem-no-bus");
  env.push_back("ORVEM_TEST_NO_BUS=1");
  // DISPLAY is set empty, along with the unreachable bus address and the no-bus flag.
  env.push_back("DISPLAY=");
  proc::SpawnOptions o;
  o.program = self;
  o.args = {};
  o.env = env;
  // The child's output goes to this process's own streams, so its test results show in this run.
  o.stdout_mode = proc::Stdio::Inherit;
  o.stderr_mode = proc::Stdio::Inherit;
  auto child = proc::spawn(o);
  ASSERT_TRUE(child) << child.error();
  // Allows the child sixty seconds; it must end within that time and succeed.
  auto status = (*child)->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(status->success());
}

}  // namespace
}  // namespace orvem::secrets
