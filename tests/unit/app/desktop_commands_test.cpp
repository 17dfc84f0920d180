// The clipboard and close-guard commands pass the caller's request on to the window system, and
// report what it answers; the real window system is exercised by the end-to-end tests.
#include <gtest/gtest.h>

#include <map>

#include "support/fake_webview.h"

namespace orvem::app {
namespace {

class FakeDesktop : public host::WindowOps {
 public:
  std::map<bool, std::optional<std::string>> selections;
  std::optional<std::string> primary_set;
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
    if (!selections.count(primary)) return err("the clipboard did not answer");
    return selections[primary];
  }
  Status set_primary_text(std::string text) override {
    primary_set = std::move(text);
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

TEST_F(DesktopCommands, ReadsTheClipboardOrThePrimarySelection) {
  ops_->selections[false] = "copied elsewhere";
  ops_->selections[true] = std::nullopt;
  auto r = caller_.call("clipboard_read_text");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json("copied elsewhere"));
  r = caller_.call("clipboard_read_text", {{"primary", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json(nullptr));  // holds no text
  ops_->selections.erase(false);
  r = caller_.call("clipboard_read_text", {{"primary", false}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("the clipboard did not answer"));
}

TEST_F(DesktopCommands, SetsThePrimarySelectionAndGuardsTheCallersWindow) {
  EXPECT_TRUE(caller_.call("clipboard_set_primary", {{"text", "selected ✓"}}).ok);
  EXPECT_EQ(ops_->primary_set, "selected ✓");
  EXPECT_TRUE(caller_.call("window_guard_close", {{"on", true}}).ok);
  EXPECT_TRUE(caller_.call("window_guard_close", {{"on", false}}).ok);
  EXPECT_EQ(ops_->guarded, (std::vector<std::string>{"main on", "main off"}));
}

TEST(DesktopCommandsWithoutWindows, SayThereIsNoWindowSystem) {
  host::App app;
  testing::Caller caller{app};
  auto r = caller.call("clipboard_read_text");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("no window system"));
}

}  // namespace
}  // namespace orvem::app
