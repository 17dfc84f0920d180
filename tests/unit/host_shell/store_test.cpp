// The key-value store: names confined to the data folder, debounced atomic writes, nothing lost at
// exit, and a damaged file kept rather than overwritten.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/facility_store.h"
#include "host/window_state.h"
#include "scratch_dir.h"

namespace orvem::host {
namespace {

using namespace std::chrono_literals;

// Reads the whole file; a missing or unreadable file yields an empty string.
std::string read(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls every 10 ms for up to 1000 tries, about ten seconds, then checks once more, so work done
// in the background has time to land.
bool wait_for(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// The folder is declared before the set, so it is built first and removed only after the set is
// destroyed; the set finds its data folder through the callback.
struct Stores {
  testing::ScratchDir dir;
  std::unique_ptr<StoreSet> set = std::make_unique<StoreSet>([this]() -> Result<std::string> { return dir.path(); });
  std::string file(const std::string& name) const { return dir.path() + "/" + name; }
};

TEST(Store, NamesAreFileNamesInTheDataFolder) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"orvem-settings.json", true}, {"a", true},           {"", false},           {".", false},
      {"..", false},                 {"../x.json", false},  {"/etc/passwd", false}, {"sub/x.json", false},
      {"a\\b", false},               {".window-state.json", false}, {"a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(check_store_name(c.name)), c.ok) << c.name;
  EXPECT_FALSE(check_store_name(std::string(256, 'a')));
  Stores s;
  auto r = s.set->set("../escape.json", "k", 1);
  ASSERT_FALSE(r);
  // rfind at position 0 is a prefix test: the error must begin with the quoted name.
  EXPECT_EQ(r.error().rfind("invalid store name `../escape.json`: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(s.dir.path()).parent_path() / "escape.json"));
}

TEST(Store, AChangeIsWrittenAfterItsDelayAsAPrivateFile) {
  Stores s;
  // After the name come the write delay, the autosave-off flag and the defaults: here a 20 ms
  // delay, autosave on and no defaults.
  ASSERT_TRUE(s.set->load("orvem-settings.json", 20ms, false, std::nullopt));
  ASSERT_TRUE(s.set->set("orvem-settings.json", "theme", "dark"));
  // The write comes later on its own, so the test polls for the file instead of calling save.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(s.file("orvem-settings.json")); }));
  EXPECT_EQ(Json::parse(read(s.file("orvem-settings.json"))), Json({{"theme", "dark"}}));
  struct stat st{};
  ASSERT_EQ(::stat(s.file("orvem-settings.json").c_str(), &st), 0);
  // Only the owner may read or write the file: permission bits 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the store file: no temporary left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(Store, EveryWriteReplacesTheFileWhole) {
  Stores s;
  ASSERT_TRUE(s.set->load("s.json", 1ms, false, std::nullopt));
  ASSERT_TRUE(s.set->set("s.json", "n", 0));
  ASSERT_TRUE(s.set->save("s.json"));
  struct stat before{};
  ::stat(s.file("s.json").c_str(), &before);
  ASSERT_TRUE(s.set->set("s.json", "n", 1));
  ASSERT_TRUE(s.set->save("s.json"));
  struct stat after{};
  ::stat(s.file("s.json").c_str(), &after);
  // A new file renamed over the old one, never the old one rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(Json::parse(read(s.file("s.json")))["n"], 1);
}

TEST(Store, UnsavedChangesAreWrittenAtExit) {
  Stores s;
  // With an hour's delay no write can come on its own during the test, so only flush_all can
  // create the file.
  ASSERT_TRUE(s.set->load("later.json", std::chrono::hours(1), false, std::nullopt));
  ASSERT_TRUE(s.set->set("later.json", "k", "v"));
  EXPECT_FALSE(std::filesystem::exists(s.file("later.json")));
  s.set->flush_all();
  EXPECT_EQ(Json::parse(read(s.file("later.json")))["k"], "v");
}

TEST(Store, WithoutAutosaveOnlySaveWrites) {
  Stores s;
  // No delay and autosave off: setting a key alone must not reach the disk.
  ASSERT_TRUE(s.set->load("manual.json", std::nullopt, /*autosave_off=*/true, std::nullopt));
  ASSERT_TRUE(s.set->set("manual.json", "k", 1));
  // 300 ms gives any background write time to show before the check.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(s.file("manual.json")));
  ASSERT_TRUE(s.set->save("manual.json"));
  EXPECT_TRUE(std::filesystem::exists(s.file("manual.json")));
}

TEST(Store, ReadsWhatIsOnDiskAndFillsDefaults) {
  Stores s;
  // The temporary stream writes and closes the file by the end of this statement, before load
  // reads it.
  std::ofstream(s.file("spaces.json")) << R"({"activeId": "a", "spaces": [1, 2]})";
  // Defaults fill only missing keys: activeId keeps the disk value a and extra is added, giving
  // three keys with the file's keys listed first.
  ASSERT_TRUE(s.set->load("spaces.json", std::nullopt, false, Json{{"activeId", "none"}, {"extra", true}}));
  EXPECT_EQ(*s.set->get("spaces.json", "activeId"), "a");
  EXPECT_EQ(*s.set->get("spaces.json", "extra"), true);
  EXPECT_EQ(*s.set->get("spaces.json", "missing"), nullptr);
  EXPECT_EQ(*s.set->length("spaces.json"), 3u);
  EXPECT_EQ(*s.set->keys("spaces.json"), Json({"activeId", "spaces", "extra"}));
  EXPECT_TRUE(*s.set->remove("spaces.json", "spaces"));
  // remove reports whether the key was there: true the first time, false once it is gone.
  EXPECT_FALSE(*s.set->remove("spaces.json", "spaces"));
  ASSERT_TRUE(s.set->reset("spaces.json"));
  // reset leaves exactly the defaults, listed as key-value pairs; the file still says activeId a,
  // so reload brings that value back.
  EXPECT_EQ(*s.set->entries("spaces.json"), Json::array({Json::array({"activeId", "none"}), Json::array({"extra", true})}));
  ASSERT_TRUE(s.set->reload("spaces.json"));
  EXPECT_EQ(*s.set->get("spaces.json", "activeId"), "a");
}

TEST(Store, ADamagedFileIsKeptAsideNotOverwritten) {
  Stores s;
  std::ofstream(s.file("orvem-ai-sessions.json")) << "{\"sessions\": [tru";
  // set with no prior load still reads the file and finds it damaged.
  ASSERT_TRUE(s.set->set("orvem-ai-sessions.json", "sessions", Json::array()));
  s.set->flush_all();
  EXPECT_EQ(read(s.file("orvem-ai-sessions.json.corrupt")), "{\"sessions\": [tru");
  // The damaged bytes move to a .corrupt name and the store file is written fresh from the one
  // change.
  EXPECT_EQ(Json::parse(read(s.file("orvem-ai-sessions.json"))), Json({{"sessions", Json::array()}}));
}

TEST(Store, ADeeplyNestedFileIsDamagedAndEachDamagedFileIsKeptUnderItsOwnName) {
  Stores s;
  // An object whose value nests 200,000 arrays deep: holding it used to mean copying it recursively.
  const std::string deep = "{\"spaces\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  std::ofstream(s.file("orvem-spaces.json")) << deep;
  // Nesting this deep counts as damage: the store comes up empty and the bytes move to .corrupt.
  ASSERT_TRUE(s.set->load("orvem-spaces.json", std::nullopt, false, std::nullopt));
  EXPECT_EQ(*s.set->length("orvem-spaces.json"), 0u);
  EXPECT_EQ(read(s.file("orvem-spaces.json.corrupt")), deep);

  // The next damaged file beside it, found by a reload, goes to the next free name; the first stays.
  std::ofstream(s.file("orvem-spaces.json")) << "[1, 2]";
  // Valid JSON that is not an object is damage too; with .corrupt taken it goes to .corrupt.1, and
  // the cut-off text after it goes to .corrupt.2.
  ASSERT_TRUE(s.set->reload("orvem-spaces.json"));
  std::ofstream(s.file("orvem-spaces.json")) << "{\"spaces\": ";
  ASSERT_TRUE(s.set->reload("orvem-spaces.json"));
  EXPECT_EQ(read(s.file("orvem-spaces.json.corrupt")), deep);
  EXPECT_EQ(read(s.file("orvem-spaces.json.corrupt.1")), "[1, 2]");
  EXPECT_EQ(read(s.file("orvem-spaces.json.corrupt.2")), "{\"spaces\": ");
  // After a damaged file is moved aside, a reload with no changes writes nothing back.
  EXPECT_FALSE(std::filesystem::exists(s.file("orvem-spaces.json")));

  // What the page writes is read back at the next start: a value at the depth a request may carry.
  Json value = Json::array();
  // 500 nested arrays inside the object must survive a save and a fresh read.
  for (int i = 0; i < 500; ++i) value = Json::array({std::move(value)});
  ASSERT_TRUE(s.set->set("orvem-spaces.json", "deep", value));
  ASSERT_TRUE(s.set->save("orvem-spaces.json"));
  // A second set on the same folder stands for the next start; get loads the file on first use.
  StoreSet again([&]() -> Result<std::string> { return s.dir.path(); });
  EXPECT_EQ(*again.get("orvem-spaces.json", "deep"), value);
}

TEST(Store, TemporariesOfAnInterruptedSaveAreRemovedAtStart) {
  testing::ScratchDir dir;
  auto make = [&](const std::string& name, bool old) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << "partial";
    if (old) {
      // Leaves the access time alone and moves the modification time an hour back, so the file
      // looks stale.
      const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return path;
  };
  // Only .tmp followed by exactly six letters or digits, and old enough, is removed; each kept
  // case differs in age, length, a dash or the leading dot.
  const std::string stale1 = make(".tmpAb3dE9", true), stale2 = make(".tmpZZZZZZ", true);
  const std::vector<std::string> kept = {
      make(".tmpQwErTy", false),    // young: maybe a save in progress elsewhere
      make(".tmpAb3dE", true),      // not our name form
      make(".tmpAb3dE9x", true),    //
      make(".tmp-b3dE9", true),     //
      make("tmpAb3dE9", true),      //
      make("orvem-settings.json", true),
  };
  std::filesystem::create_directory(dir.path() + "/.tmpDirDir");
  StoreSet set([&]() -> Result<std::string> { return dir.path(); });
  // The test waits because the cleanup need not be done when the constructor returns.
  EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(stale1) && !std::filesystem::exists(stale2); }));
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/.tmpDirDir"));
}

TEST(WindowState, RoundTripsAndSkipsWhatItCannotUse) {
  WindowStates states;
  // Position, size and three flags, the last being decorated; the round trip is compared on
  // serialized text.
  states["main"] = WindowGeometry{10, 20, 1000, 700, true, false, true};
  states["settings"] = WindowGeometry{-5, 0, 900, 700, false, true, false};
  EXPECT_EQ(serialize_window_states(parse_window_states(serialize_window_states(states))),
            serialize_window_states(states));
  // Only b survives: main has zero width, a is not an object and c gives its height as a string.
  auto parsed = parse_window_states(
      R"({"main": {"width": 0, "height": 600, "x": 0, "y": 0}, "a": 5, "b": {"width": 800, "height": 600, "x": 1, "y": 2},
          "c": {"width": 800, "height": "600", "x": 1, "y": 2}})");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed["b"].x, 1);
  EXPECT_TRUE(parsed["b"].decorated);
  EXPECT_TRUE(parse_window_states("not json").empty());
  // Input nested too deep yields no states rather than failing.
  EXPECT_TRUE(parse_window_states(std::string(200000, '[') + std::string(200000, ']')).empty());
}

TEST(WindowState, OnlyAPositionOnAScreenIsRestored) {
  const std::vector<ScreenRect> one = {{0, 0, 1920, 1080}};
  struct Case {
    WindowGeometry g;
    bool visible;
  } cases[] = {
      {{100, 100, 800, 600}, true},
      {{1900, 100, 800, 600}, false},   // 20 px left on screen: too little to grab
      {{1800, 100, 800, 600}, true},
      {{3000, 100, 800, 600}, false},   // a screen that is gone
      {{100, -590, 800, 600}, false},   // title area above the screen
      {{-700, 10, 800, 600}, true},
  };
  // On one 1920 by 1080 screen, 20 px of width left on screen is too little while 100 or 120 px is
  // enough; a window whose top is above the screen is refused.
  for (const auto& c : cases) EXPECT_EQ(position_on_screens(c.g, one), c.visible) << c.g.x << "," << c.g.y;
  EXPECT_FALSE(position_on_screens({100, 100, 800, 600}, {}));
}

TEST(WindowState, FlagsPickWhatIsRestored) {
  const WindowGeometry now{1, 2, 3, 4, false, false, true};
  const WindowGeometry saved{10, 20, 30, 40, true, true, false};
  // kStateSize takes only the size from saved: width is 30, while x and maximized stay as in now.
  WindowGeometry g = merge_geometry(now, saved, kStateSize);
  EXPECT_EQ(g.width, 30);
  EXPECT_EQ(g.x, 1);
  EXPECT_FALSE(g.maximized);
  // kStateAll takes the position and all three flags from saved, including decorated false.
  g = merge_geometry(now, saved, kStateAll);
  EXPECT_EQ(g.x, 10);
  EXPECT_TRUE(g.maximized && g.fullscreen);
  EXPECT_FALSE(g.decorated);
}

}  // namespace
}  // namespace orvem::host
