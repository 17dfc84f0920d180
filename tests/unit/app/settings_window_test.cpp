// The settings window's life and placement, against a recording window system.
#include <gtest/gtest.h>

#include <map>

#include "app/shell_commands.h"
#include "support/fake_webview.h"

namespace orvem::app {
namespace {

// Keeps windows in a map by label, plus a log of create, move, center, show, focus and on_top
// calls; hide and destroy change state without logging. fail_create makes create fail with the
// duplicate-label text, and size_unreadable makes outer_size return nothing.
class FakeWindows : public host::WindowOps {
 public:
  struct Win {
    host::WindowParams params;
    host::Point pos;
    host::Size size;
    bool visible = false, on_top = false, focused = false;
  };
  // The transparent std::less<> lets find and count take a string_view without building a
  // std::string.
  std::map<std::string, Win, std::less<>> wins;
  std::vector<std::string> calls;
  bool fail_create = false;
  bool size_unreadable = false;

  bool exists(std::string_view l) override { return wins.count(l); }
  Status create(const host::WindowParams& p) override {
    calls.push_back("create " + p.label + " " + p.page);
    // The failure is reported before anything is stored, so a failed create leaves wins unchanged.
    if (fail_create || wins.count(p.label)) return err("a window with label `" + p.label + "` already exists");
    // A new window starts at 0,0 with its requested size, not visible, not on top and not focused.
    wins[p.label] = Win{p, {0, 0}, {p.width, p.height}};
    return ok_status();
  }
  std::optional<host::Point> outer_position(std::string_view l) override {
    auto it = wins.find(l);
    if (it == wins.end()) return std::nullopt;
    return it->second.pos;
  }
  std::optional<host::Size> outer_size(std::string_view l) override {
    auto it = wins.find(l);
    if (it == wins.end() || size_unreadable) return std::nullopt;
    return it->second.size;
  }
  Status set_outer_position(std::string_view l, host::Point p) override {
    calls.push_back("move " + std::string(l) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    // These mutators dereference find without an end check, so they assume the label is already in
    // wins.
    wins.find(l)->second.pos = p;
    return ok_status();
  }
  Status center(std::string_view l) override {
    calls.push_back("center " + std::string(l));
    return ok_status();
  }
  Status show(std::string_view l) override {
    calls.push_back("show " + std::string(l));
    wins.find(l)->second.visible = true;
    return ok_status();
  }
  Status hide(std::string_view l) override {
    wins.find(l)->second.visible = false;
    return ok_status();
  }
  Status set_focus(std::string_view l) override {
    calls.push_back("focus " + std::string(l));
    return ok_status();
  }
  Status set_always_on_top(std::string_view l, bool on) override {
    calls.push_back("on_top " + std::string(l));
    wins.find(l)->second.on_top = on;
    return ok_status();
  }
  Status destroy(std::string_view l) override {
    wins.erase(wins.find(l));
    return ok_status();
  }
};

// Arguments are the main window's position, the main window's size and the new window's size. 100
// + (1000 - 900) / 2 = 150 and 50 + (800 - 700) / 2 = 100. The last case feeds the int32 extremes
// and expects a fixed result rather than an overflow.
TEST(CenteredPosition, HalvesTowardZeroAndSaturates) {
  EXPECT_EQ(centered_position({100, 50}, {1000, 800}, {900, 700}).x, 150);
  EXPECT_EQ(centered_position({100, 50}, {1000, 800}, {900, 700}).y, 100);
  // Larger than the main window: left of and above it; -5 / 2 rounds toward zero.
  EXPECT_EQ(centered_position({0, 0}, {800, 600}, {805, 900}).x, -2);
  EXPECT_EQ(centered_position({0, 0}, {800, 600}, {805, 900}).y, -150);
  EXPECT_EQ(centered_position({0, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}).x, INT32_MIN / 2);
}

// The main window is created through the fake, then placed at 100,40 with size 1000,800. The call
// log is cleared so each test sees only its own calls.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    ops_ = std::make_shared<FakeWindows>();
    app_.set_window_ops(ops_);
    // Registers the caller's page with the app, so events the command emits reach
    // caller_.webview().
    app_.add_webview(caller_.webview_ptr());
    EXPECT_TRUE(ops_->create(main_window_params()).ok());
    ops_->wins["main"].pos = {100, 40};
    ops_->wins["main"].size = {1000, 800};
    ops_->calls.clear();
  }
  host::App app_;
  std::shared_ptr<FakeWindows> ops_;
  testing::Caller caller_{app_};
};

TEST_F(SettingsTest, FirstOpenCreatesItHiddenCentredWithTheTabInItsPage) {
  // Both a null and an empty tab leave the page as bare settings.html. The window is erased before
  // each call so every call is a first open.
  for (Json tab : {Json(nullptr), Json("")}) {
    ops_->wins.erase("settings");
    auto r = caller_.call("open_settings_window", {{"tab", tab}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(ops_->wins["settings"].params.page, "settings.html");
  }
  ops_->wins.erase("settings");
  ops_->calls.clear();
  auto r = caller_.call("open_settings_window", {{"tab", "models&x=1"}});
  EXPECT_TRUE(r.ok);
  const auto& w = ops_->wins["settings"];
  // The tab is appended after "?tab=" without encoding, so "&x=1" becomes a second query
  // parameter.
  EXPECT_EQ(w.params.page, "settings.html?tab=models&x=1");
  EXPECT_FALSE(w.visible);  // its page shows it
  EXPECT_TRUE(w.params.always_on_top);
  EXPECT_EQ(w.params.width, 900);
  EXPECT_EQ(w.params.min_width, 820);
  // Creation comes first, then the move to 150,90: x = 100 + (1000 - 900) / 2, and y follows in
  // the same way from top 40 and height 800. No center or show is called, and no event is sent on
  // first open because the tab is in the page address.
  EXPECT_EQ(ops_->calls, (std::vector<std::string>{"create settings settings.html?tab=models&x=1", "move settings 150,90"}));
  EXPECT_TRUE(caller_.webview().events().empty());
}

// Reopening creates nothing. It re-centres on the main window, sets on-top, shows and focuses, in
// that order, and sends the tab as an orvem:settings-tab event.
TEST_F(SettingsTest, ReopeningBringsTheSameWindowBackWithTheTabEvent) {
  ASSERT_TRUE(caller_.call("open_settings_window").ok);
  ops_->calls.clear();
  auto r = caller_.call("open_settings_window", {{"tab", "models"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(ops_->calls, (std::vector<std::string>{"move settings 150,90", "on_top settings", "show settings",
                                                   "focus settings"}));
  auto ev = caller_.webview().events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "orvem:settings-tab");
  EXPECT_EQ(ev[0].payload, Json("models"));

  ops_->calls.clear();
  ASSERT_TRUE(caller_.call("open_settings_window", {{"tab", ""}}).ok);
  EXPECT_EQ(caller_.webview().events().size(), 1u);  // no event without a tab
}

// An unreadable main-window size makes the command call center instead of move. Clearing wins
// removes both windows, so the second call creates settings anew with no main window to measure.
TEST_F(SettingsTest, CentresOnTheScreenWithoutAReadableMainWindow) {
  ops_->size_unreadable = true;
  ASSERT_TRUE(caller_.call("open_settings_window").ok);
  EXPECT_EQ(ops_->calls.back(), "center settings");
  ops_->wins.clear();
  ops_->size_unreadable = false;
  ops_->calls.clear();
  ASSERT_TRUE(caller_.call("open_settings_window").ok);
  EXPECT_EQ(ops_->calls.back(), "center settings");
}

// The window system's own text is replied as the error, and no settings window is recorded.
TEST_F(SettingsTest, AFailedBuildRepliesItsTextAndChangesNothing) {
  ops_->fail_create = true;
  auto r = caller_.call("open_settings_window");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("a window with label `settings` already exists"));
  EXPECT_FALSE(ops_->wins.count("settings"));
}

}  // namespace
}  // namespace orvem::app
