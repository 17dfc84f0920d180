// The clipboard and close-guard commands pass the caller's request on to the window system, and
// report what it answers; the real window system is exercised by the end-to-end tests.
#include <gtest/gtest.h>

#include <map>

#include "support/fake_webview.h"

namespace orvem::app {
namespace {

// Records what the window system was asked; its answers are chosen by each test.
class FakeDesktop : public host::WindowOps {
 public:
  std::vector<bool> asked;  // the `primary` of each selection read
  Result<std::optional<std::string>> answer = std::optional<std::string>("text");
  std::vector<std::string> primary_set;
  std::vector<std::string> guarded;

  bool exists(std::string_view) override { return true; }
  Status create(const host::WindowParams&) override { return ok_status(); }
  std::optional<host::Point> outer_position(std::string_view) override { return std::nullopt; }
  std::optional<host::Size> outer_size(std::string_view) override { return std::nullopt; }
  Status set_outer_position(std::string_view, host::Point) override { return ok_status(); }
  Status center(std::string_view) override { return ok_status(); }
  Status show(std::string_view) override { return ok_status(); }
  Status hide(std::string_view) override { return ok_status(); }
  Status set_focus(std::string_view) override { return ok_status(); }
  Status set_always_on_top(std::string_view, bool) override { return ok_status(); }
  Status destroy(std::string_view) override { return ok_status(); }

  Result<std::optional<std::string>> selection_text(bool primary) override {
    asked.push_back(primary);
    return answer;
  }
  Status set_primary_text(std::string text) override {
    primary_set.push_back(std::move(text));
    return ok_status();
  }
  Status guard_close(std::string_view label, bool on) override {
    guarded.push_back(std::string(label) + (on ? " on" : " off"));
    return ok_status();
  }
};

class DesktopCommands : public ::testing::Test {
 protected:
  DesktopCommands() {
    ops_ = std::make_shared<FakeDesktop>();
    app_.set_window_ops(ops_);
  }
  host::App app_;
  std::shared_ptr<FakeDesktop> ops_;
  testing::Caller caller_{app_};
};

TEST_F(DesktopCommands, ReadsTheClipboardUnlessThePrimarySelectionIsAskedFor) {
  // Which selection each call reads: the clipboard when `primary` is left out or null.
  const struct {
    Json args;
    bool primary;
  } cases[] = {
      {Json::object(), false},
      {{{"primary", nullptr}}, false},
      {{{"primary", false}}, false},
      {{{"primary", true}}, true},
  };
  for (const auto& c : cases) {
    ops_->asked.clear();
    EXPECT_TRUE(caller_.call("clipboard_read_text", c.args).ok) << c.args.dump();
    EXPECT_EQ(ops_->asked, std::vector<bool>{c.primary}) << c.args.dump();
  }
  // A selection that holds no text is null, not an empty text; a window system that fails is an error.
  ops_->answer = std::optional<std::string>();
  EXPECT_EQ(caller_.call("clipboard_read_text").value, Json(nullptr));
  ops_->answer = err("the clipboard did not answer");
  const auto r = caller_.call("clipboard_read_text");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("the clipboard did not answer"));
  // A bad argument is refused before the window system is asked.
  ops_->asked.clear();
  EXPECT_FALSE(caller_.call("clipboard_read_text", {{"primary", "yes"}}).ok);
  EXPECT_TRUE(ops_->asked.empty());
}

TEST_F(DesktopCommands, GuardsTheWindowThatCalled) {
  EXPECT_TRUE(caller_.call("clipboard_set_primary", {{"text", "selected ✓"}}).ok);
  EXPECT_FALSE(caller_.call("clipboard_set_primary", {{"text", 5}}).ok);
  EXPECT_EQ(ops_->primary_set, std::vector<std::string>{"selected ✓"});
  // The guard applies to the caller's own window, whichever it is; the page cannot name another.
  testing::Caller settings(app_, std::make_shared<testing::FakeWebView>("settings"));
  EXPECT_TRUE(caller_.call("window_guard_close", {{"on", true}}).ok);
  EXPECT_TRUE(settings.call("window_guard_close", {{"on", true}, {"label", "main"}}).ok);
  EXPECT_TRUE(caller_.call("window_guard_close", {{"on", false}}).ok);
  EXPECT_EQ(ops_->guarded, (std::vector<std::string>{"main on", "settings on", "main off"}));
}

TEST(DesktopCommandsWithoutWindows, SayThereIsNoWindowSystem) {
  host::App app;
  testing::Caller caller{app};
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"clipboard_read_text", Json::object()},
           {"clipboard_set_primary", {{"text", "x"}}},
           {"window_guard_close", {{"on", true}}}}) {
    auto r = caller.call(name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, Json("no window system")) << name;
  }
}

}  // namespace
}  // namespace orvem::app
