// The listing and search commands as the page calls them, through the dispatcher, over real trees
// and real git repositories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "host/app.h"
#include "modules/fs/search.h"
#include "modules/fs/state.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"
#include "unit/fs_search/fs_fixture.h"

namespace orvem::fs {
namespace {

using namespace orvem::fs::fixture;
using orvem::testing::TempDir;

// Calls the listing, search, glob and grep commands through a real host::App and its dispatcher,
// over trees and git repositories built in a temporary folder. The fixture points HOME and
// XDG_CONFIG_HOME at an empty folder so that no user git configuration changes the results. It
// also registers a ContentSearchState, whose generation counter the interactive grep tests read.
// The ok and fails helpers record a failed expectation but still return the reply, so a test goes
// on and reports every mismatch. names_of turns a hit array into the list of one field that most
// expectations compare.
std::vector<std::string> names_of(const Json& arr, const char* key = "name") {
  std::vector<std::string> out;
  // With a key, each element's field of that name is taken; with a null key, each element must
  // itself be a string.
  for (const auto& e : arr) out.push_back(key ? e[key].get<std::string>() : e.get<std::string>());
  return out;
}

class FsSearchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The commands read the user's git configuration; give them an empty home.
    home = tmp / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    // Interactive grep reads this state; tests check that its generation moves only when a search
    // actually starts.
    app.states().manage(std::make_shared<ContentSearchState>());
  }

  Json ok(const std::string& name, Json args) {
    auto r = caller.call(name, std::move(args));
    // A reply that never came (done false) fails here as well as an error reply.
    EXPECT_TRUE(r.done && r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  std::string fails(const std::string& name, Json args) {
    auto r = caller.call(name, std::move(args));
    EXPECT_TRUE(r.done && !r.ok) << name << ": " << r.value.dump();
    // A string error is returned as it is; any other error value is returned as its JSON text.
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  TempDir tmp;
  std::string home;
  // The supersession test needs a second command to run while a first is still walking, which two
  // task workers allow.
  host::App app{host::Runtime::Options{.task_workers = 2}};
  orvem::testing::Caller caller{app};
};

TEST_F(FsSearchCommands, ReadDirSortsKindsAndNamesAndFollowsLinks) {
  const std::string d = tmp / "d";
  for (const char* sub : {"A", "a", "src"}) std::filesystem::create_directories(d + "/" + sub);
  write_file(d + "/b.txt", "hello");
  write_file(d + "/.env", "x");
  write_file(d + "/old.txt", "");
  ::symlink("src", (d + "/srclink").c_str());
  ::symlink("missing", (d + "/dangling").c_str());
  // A name with a raw byte that is not valid text is left out of the listing, even when hidden
  // entries are shown.
  write_file(d + "/bad\xFFname", "");
  // A negative time, one day before zero, is set so the reported mtime can be seen to be clamped
  // to 0.
  struct timeval tv[2] = {{-86400, 0}, {-86400, 0}};
  ::utimes((d + "/old.txt").c_str(), tv);

  Json r = ok("fs_read_dir", {{"path", d}, {"showHidden", false}});
  // Folders come first, then the dangling link, then files; within a kind names sort by byte, so
  // "A" precedes "a". srclink counts as a folder because the link is followed, and .env is hidden.
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"A", "a", "src", "srclink", "dangling", "b.txt", "old.txt"}));
  for (const auto& e : r) {
    // Each entry has exactly five fields, and none is marked gitignored outside a repository.
    EXPECT_EQ(e.size(), 5u);
    EXPECT_FALSE(e["gitignored"].get<bool>());
    if (e["name"] == "srclink") {
      EXPECT_EQ(e["kind"], "dir");
    }
    if (e["name"] == "dangling") {
      EXPECT_EQ(e["kind"], "symlink");
    }
    if (e["name"] == "b.txt") {
      EXPECT_EQ(e["size"], 5);
    }
    if (e["name"] == "old.txt") {
      EXPECT_EQ(e["mtime"], 0);
    }
  }
  // Showing hidden entries adds only .env, making 8; the bad name is still left out.
  EXPECT_EQ(ok("fs_read_dir", {{"path", d}, {"showHidden", true}}).size(), 8u);
  EXPECT_EQ(fails("fs_read_dir", {{"path", tmp / "missing"}, {"showHidden", false}}),
            "No such file or directory (os error 2)");
  // A missing showHidden is an argument error that names the field and the command, not a default.
  EXPECT_EQ(fails("fs_read_dir", {{"path", d}}).rfind("invalid args `showHidden` for command `fs_read_dir`", 0), 0u);

  // Only folders are listed, including the link that resolves to one; the dangling link and the
  // files are left out.
  EXPECT_EQ(ok("list_subdirs", {{"path", d}, {"showHidden", true}}), (Json{"A", "a", "src", "srclink"}));
  EXPECT_EQ(ok("list_subdirs", {{"path", d + "/src"}, {"showHidden", false}}), Json::array());
}

TEST_F(FsSearchCommands, ReadDirMarksWhatGitIgnores) {
  const std::string repo = tmp / "repo";
  git_init(repo, home);
  write_file(repo + "/.gitignore", "dist/\nrepo\n*.log\n");
  // The .ignore file is not applied: src stays unmarked, so only git's own ignore rules set the
  // mark.
  write_file(repo + "/.ignore", "src\n");
  write_file(repo + "/dist/out.js", "");
  write_file(repo + "/dist/inner/x", "");
  write_file(repo + "/src/main.rs", "");
  write_file(repo + "/src/repo", "");
  write_file(repo + "/a.log", "");
  auto marks = [&](const std::string& path, bool hidden, Json deco) {
    std::map<std::string, bool> out;
    Json args = {{"path", path}, {"showHidden", hidden}};
    if (!deco.is_null()) args["gitDecorations"] = deco;
    for (const auto& e : ok("fs_read_dir", args)) out[e["name"]] = e["gitignored"];
    return out;
  };
  using M = std::map<std::string, bool>;
  EXPECT_EQ(marks(repo, false, true), (M{{"dist", true}, {"src", false}, {"a.log", true}}));
  // Without gitDecorations no entry is marked, even those git ignores.
  EXPECT_EQ(marks(repo, false, Json()), (M{{"dist", false}, {"src", false}, {"a.log", false}}));
  EXPECT_EQ(marks(repo, true, true),
            (M{{".git", false}, {".gitignore", false}, {".ignore", false}, {"dist", true}, {"src", false}, {"a.log", true}}));
  // A child named like a rule is marked even when the folder has the same name as the repository.
  EXPECT_EQ(marks(repo + "/src", false, true), (M{{"main.rs", false}, {"repo", true}}));
  // Inside an ignored folder everything is ignored, as git sees it.
  EXPECT_EQ(marks(repo + "/dist", false, true), (M{{"inner", true}, {"out.js", true}}));
  write_file(tmp / "plain/.gitignore", "x\n");
  write_file(tmp / "plain/x", "");
  // Outside a git repository a .gitignore has no effect.
  EXPECT_EQ(marks(tmp / "plain", false, true), (M{{"x", false}}));
}

TEST_F(FsSearchCommands, SearchRanksFilesAndFollowsTheWalkRules) {
  const std::string r = tmp / "proj";
  for (const char* f : {"src/main.rs", "src/domain/mailer.rs", "docs/main.md", "src/Main.java", "build",
                        "Build/keep.txt", "node_modules/x/main.js", ".env", ".svn/main.txt", "dist/main.x"}) {
    write_file(r + "/" + f, "");
  }
  git_init(r, home);
  write_file(r + "/.gitignore", "ignored.rs\n");
  write_file(r + "/ignored.rs", "");
  ::symlink("src", (r + "/srclink").c_str());

  auto rels = [&](const Json& res) { return names_of(res["hits"], "rel"); };
  // Name matches come first (main.rs, main.md, Main.java), then the folder domain, whose name
  // contains "main", then mailer.rs, which matches only through that folder. node_modules, .svn
  // and dist are never entered, and srclink is not followed.
  Json res = ok("fs_search", {{"root", r}, {"query", "main"}});
  EXPECT_EQ(rels(res),
            (std::vector<std::string>{"src/main.rs", "docs/main.md", "src/Main.java", "src/domain", "src/domain/mailer.rs"}));
  EXPECT_FALSE(res["truncated"].get<bool>());
  EXPECT_EQ(res["hits"][0], (Json{{"path", r + "/src/main.rs"}, {"rel", "src/main.rs"}, {"name", "main.rs"}, {"is_dir", false}}));
  // An uppercase letter in the query makes the match case-sensitive, so only Main.java remains; an
  // all-lowercase query also matched it.
  EXPECT_EQ(rels(ok("fs_search", {{"root", r}, {"query", "Main"}})), (std::vector<std::string>{"src/Main.java"}));
  EXPECT_EQ(rels(ok("fs_search", {{"root", r}, {"query", "keep"}})), (std::vector<std::string>{"Build/keep.txt"}));
  // The file "build" is on the skip list; the folder "Build" is not.
  EXPECT_EQ(rels(ok("fs_search", {{"root", r}, {"query", "build"}})), (std::vector<std::string>{"Build", "Build/keep.txt"}));
  // Hidden entries are found only with showHidden, and gitignored files are never found.
  EXPECT_TRUE(rels(ok("fs_search", {{"root", r}, {"query", "env"}})).empty());
  EXPECT_EQ(rels(ok("fs_search", {{"root", r}, {"query", "env"}, {"showHidden", true}})), (std::vector<std::string>{".env"}));
  EXPECT_TRUE(rels(ok("fs_search", {{"root", r}, {"query", "ignored"}})).empty());
  Json link = ok("fs_search", {{"root", r}, {"query", "srclink"}});
  ASSERT_EQ(link["hits"].size(), 1u);
  // The link is listed as it stands, not as the folder it points to.
  EXPECT_FALSE(link["hits"][0]["is_dir"].get<bool>());
  EXPECT_EQ(ok("fs_search", {{"root", r}, {"query", "main"}, {"limit", 0}})["hits"], Json::array());
  // A blank query answers empty before the root is checked, while a real query with a missing root
  // is an error.
  EXPECT_EQ(ok("fs_search", {{"root", tmp / "missing"}, {"query", "   "}}), (Json{{"hits", Json::array()}, {"truncated", false}}));
  EXPECT_EQ(fails("fs_search", {{"root", tmp / "missing"}, {"query", "x"}}), "not a directory: " + tmp / "missing");
  // A negative limit fails argument parsing.
  EXPECT_EQ(fails("fs_search", {{"root", r}, {"query", "x"}, {"limit", -1}}).rfind("invalid args `limit`", 0), 0u);
  // Under WSL the path is rebuilt from the root text as the page sent it.
  Json wsl = ok("fs_search", {{"root", r + "/"}, {"query", "mailer"}, {"workspace", {{"kind", "wsl"}, {"distro", "D"}}}});
  // The root's trailing slash does not double up in the rebuilt path.
  EXPECT_EQ(wsl["hits"][0]["path"], r + "/src/domain/mailer.rs");

  Json files = ok("fs_list_files", {{"root", r}});
  // Only files are listed, sorted without regard to case: "domain/..." precedes "Main.java", which
  // precedes "main.rs". The same skip, hidden and gitignore rules remove build, .env, .gitignore
  // and ignored.rs.
  EXPECT_EQ(files["files"], (Json{"Build/keep.txt", "docs/main.md", "src/domain/mailer.rs", "src/Main.java", "src/main.rs"}));
  EXPECT_EQ(ok("fs_list_files", {{"root", r}, {"maxDepth", 0}})["files"], Json::array());
  // A depth of 2 keeps the four files within two levels and drops src/domain/mailer.rs, which lies
  // three levels down.
  EXPECT_EQ(ok("fs_list_files", {{"root", r}, {"maxDepth", 2}})["files"].size(), 4u);
  Json three = ok("fs_list_files", {{"root", r + "/src"}, {"limit", 3}});
  EXPECT_EQ(three["files"].size(), 3u);
  // src holds exactly three files, yet reaching the limit of 3 is reported as truncated.
  EXPECT_TRUE(three["truncated"].get<bool>());
}

TEST_F(FsSearchCommands, TheEntryCapTruncatesBothWalks) {
  const std::string r = tmp / "many";
  std::filesystem::create_directories(r);
  for (int i = 0; i < 49999; ++i) {
    const std::string p = r + "/f" + std::to_string(i);
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // 49999 files plus the root make 50000 entries, still within the cap; the extra file below
  // pushes the walk past it.
  EXPECT_FALSE(ok("fs_search", {{"root", r}, {"query", "f1"}})["truncated"].get<bool>());  // 49999 + the root
  write_file(r + "/extra", "");
  EXPECT_TRUE(ok("fs_search", {{"root", r}, {"query", "f1"}})["truncated"].get<bool>());
  // The file listing over the same tree is reported truncated too.
  EXPECT_TRUE(ok("fs_list_files", {{"root", r}, {"limit", 10000}})["truncated"].get<bool>());
}

TEST_F(FsSearchCommands, GlobFindsFilesInWalkOrderUpToTheLimit) {
  const std::string r = tmp / "g";
  for (const char* f : {"a.rs", "x/y/z/b.rs", "src/p/q/c.rs", "src/d.RS", "node_modules/m.rs", ".svn/s.rs", "t/test/u.rs"}) {
    write_file(r + "/" + f, "");
  }
  std::filesystem::create_directories(r + "/dir.rs");
  // Hits are sorted here because glob returns them in walk order.
  auto rels = [&](const Json& res) {
    auto v = names_of(res["hits"], "rel");
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(rels(ok("fs_glob", {{"pattern", "*.rs"}, {"root", r}})),
            (std::vector<std::string>{"a.rs", "node_modules/m.rs", "src/p/q/c.rs", "t/test/u.rs", "x/y/z/b.rs"}));
  EXPECT_EQ(rels(ok("fs_glob", {{"pattern", "src/*.rs"}, {"root", r}})), (std::vector<std::string>{"src/p/q/c.rs"}));
  EXPECT_EQ(rels(ok("fs_glob", {{"pattern", "**/test/**"}, {"root", r}})), (std::vector<std::string>{"t/test/u.rs"}));
  EXPECT_EQ(rels(ok("fs_glob", {{"pattern", "*.RS"}, {"root", r}})), (std::vector<std::string>{"src/d.RS"}));
  // As a model writes them: "**" beside other characters is "*".
  EXPECT_EQ(rels(ok("fs_glob", {{"pattern", "src/**.rs"}, {"root", r}})), (std::vector<std::string>{"src/p/q/c.rs"}));
  EXPECT_EQ(rels(ok("fs_glob", {{"pattern", "x**.rs"}, {"root", r}})), (std::vector<std::string>{"x/y/z/b.rs"}));
  // An empty pattern fails before the root is looked at.
  EXPECT_EQ(fails("fs_glob", {{"pattern", ""}, {"root", tmp / "missing"}}), "empty pattern");
  EXPECT_EQ(fails("fs_glob", {{"pattern", "a["}, {"root", r}}), "bad glob: unclosed character class; missing ']'");
  EXPECT_EQ(fails("fs_glob", {{"pattern", "*"}, {"root", tmp / "missing"}}), "not a directory: " + tmp / "missing");
  Json one = ok("fs_glob", {{"pattern", "*"}, {"root", r}, {"maxResults", 0}});
  // A limit of 0 still yields one hit and reports truncation.
  EXPECT_EQ(one["hits"].size(), 1u);
  EXPECT_TRUE(one["truncated"].get<bool>());
  // Exactly as many hits as the limit, the last of them the last entry walked: not truncated.
  const std::string e = tmp / "exact";
  write_file(e + "/only.rs", "");
  EXPECT_FALSE(ok("fs_glob", {{"pattern", "*.rs"}, {"root", e}, {"maxResults", 1}})["truncated"].get<bool>());
  write_file(e + "/zz.txt", "");
  Json after = ok("fs_glob", {{"pattern", "*.rs"}, {"root", e}, {"maxResults", 1}});
  // With a second entry after the match, the single hit is still all that is returned.
  EXPECT_EQ(after["hits"].size(), 1u);
}

TEST_F(FsSearchCommands, GrepCommandsAndTheirArguments) {
  const std::string r = tmp / "c";
  write_file(r + "/a.txt", "call(x)\nWord\nword\n x here\n");
  write_file(r + "/b.rs", "word\n");
  Json g = ok("fs_grep", {{"pattern", "word"}, {"root", r}, {"glob", {"*.rs"}}});
  // The glob list filters which files are read, so only b.rs is scanned.
  EXPECT_EQ(g, (Json{{"hits", {{{"path", r + "/b.rs"}, {"rel", "b.rs"}, {"line", 1}, {"text", "word"}}}},
                     {"truncated", false},
                     {"files_scanned", 1}}));
  // Ignoring case finds Word and word in a.txt and word in b.rs.
  EXPECT_EQ(ok("fs_grep", {{"pattern", "word"}, {"root", r}, {"caseInsensitive", true}})["hits"].size(), 3u);
  // An empty glob list filters nothing, so both files are scanned.
  EXPECT_EQ(ok("fs_grep", {{"pattern", "word"}, {"root", r}, {"glob", Json::array()}})["files_scanned"], 2);
  // "**.rs" acts the same as "*.rs" here, too.
  EXPECT_EQ(ok("fs_grep", {{"pattern", "word"}, {"root", r}, {"glob", {"**.rs"}}}), g);
  // glob must be a list; a plain string is an argument error.
  EXPECT_EQ(fails("fs_grep", {{"pattern", "x"}, {"root", r}, {"glob", "*.rs"}}).rfind("invalid args `glob`", 0), 0u);
  Json one = ok("fs_grep", {{"pattern", "word"}, {"root", r}, {"maxResults", 1}, {"caseInsensitive", true}});
  EXPECT_EQ(one["hits"].size(), 1u);
  EXPECT_TRUE(one["truncated"].get<bool>());

  auto& state = app.state<ContentSearchState>();
  auto texts = [&](const Json& res) {
    std::vector<std::string> v = names_of(res["hits"], "text");
    std::sort(v.begin(), v.end());
    return v;
  };
  // The interactive pattern is literal text, so "call(" with its open paren matches as written.
  EXPECT_EQ(texts(ok("fs_grep_interactive", {{"pattern", "call("}, {"root", r}})), (std::vector<std::string>{"call(x)"}));
  EXPECT_EQ(texts(ok("fs_grep_interactive", {{"pattern", "Word"}, {"root", r}})), (std::vector<std::string>{"Word"}));
  // Capitals make the search case-sensitive and a lowercase pattern matches both cases: "Word"
  // finds one line, "word" finds three.
  EXPECT_EQ(texts(ok("fs_grep_interactive", {{"pattern", "word"}, {"root", r}})).size(), 3u);
  // Spaces around the pattern are kept, so " x " matches only " x here".
  EXPECT_EQ(texts(ok("fs_grep_interactive", {{"pattern", " x "}, {"root", r}})), (std::vector<std::string>{" x here"}));
  const uint64_t before = state.generation.load();
  EXPECT_EQ(fails("fs_grep_interactive", {{"pattern", "   "}, {"root", r}}), "empty pattern");
  // A blank pattern fails without starting a search, so the generation does not move.
  EXPECT_EQ(state.generation.load(), before);
  EXPECT_EQ(fails("fs_grep_interactive", {{"pattern", "x"}, {"root", tmp / "missing"}}), "not a directory: " + tmp / "missing");
  // A missing root fails only after the generation has been bumped by one.
  EXPECT_EQ(state.generation.load(), before + 1);
}

TEST_F(FsSearchCommands, NamesThatAreNotUtf8AreLeftOutRatherThanShownAsAnotherName) {
  const std::string r = tmp / "names";
  write_file(r + "/good.rs", "needle\n");
  write_file(r + "/bad\xFF.rs", "needle\n");
  write_file(r + "/bad\xFE/inner.rs", "needle\n");
  auto rels = [](const Json& res, const char* list) { return names_of(res[list], "rel"); };
  // Entries whose names are not valid text are left out of every command, and a folder with such a
  // name is not entered at all.
  EXPECT_EQ(rels(ok("fs_search", {{"root", r}, {"query", "rs"}}), "hits"), (std::vector<std::string>{"good.rs"}));
  EXPECT_EQ(rels(ok("fs_glob", {{"pattern", "*.rs"}, {"root", r}}), "hits"), (std::vector<std::string>{"good.rs"}));
  EXPECT_EQ(rels(ok("fs_grep", {{"pattern", "needle"}, {"root", r}}), "hits"), (std::vector<std::string>{"good.rs"}));
  EXPECT_EQ(ok("fs_list_files", {{"root", r}})["files"], (Json{"good.rs"}));
}

TEST_F(FsSearchCommands, ASupersededInteractiveSearchStopsWithWhatItHad) {
  const std::string r = tmp / "s";
  write_file(r + "/a.txt", "needle\n");
  write_file(r + "/b.txt", "needle\n");
  std::atomic<uint64_t> counter{7};
  SearchArgs a;
  a.root = r;
  // A generation that is no longer current stops at the first entry.
  auto res = fs_grep_interactive(a, "needle", std::nullopt, counter, 6);
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)["hits"], Json::array());
  EXPECT_EQ((*res)["files_scanned"], 0);
  EXPECT_FALSE((*res)["truncated"].get<bool>());
  res = fs_grep_interactive(a, "needle", std::nullopt, counter, 7);
  EXPECT_EQ((*res)["hits"].size(), 2u);

  // Through the commands: a second call made while the first walks a large tree ends the first early.
  const std::string big = tmp / "big";
  // 200 folders of 100 files make 20000 files, enough that the first search is still walking when
  // the second starts.
  for (int d = 0; d < 200; ++d) {
    for (int f = 0; f < 100; ++f) write_file(big + "/d" + std::to_string(d) + "/f" + std::to_string(f), "hay\n");
  }
  auto& state = app.state<ContentSearchState>();
  const uint64_t start = state.generation.load();
  orvem::testing::Reply first;
  // The first search runs on its own thread; the loop below waits for its generation bump, which
  // shows it has begun.
  std::thread t([&] { first = caller.call("fs_grep_interactive", {{"pattern", "needle"}, {"root", big}}); });
  while (state.generation.load() == start) std::this_thread::yield();
  Json second = ok("fs_grep_interactive", {{"pattern", "hay"}, {"root", big}, {"maxResults", 1}});
  t.join();
  ASSERT_TRUE(first.done && first.ok) << first.value.dump();
  // The second call made the first out of date, so it stopped before scanning all 20000 files and,
  // having ended early, does not report truncation.
  EXPECT_LT(first.value["files_scanned"].get<uint64_t>(), 20000u);
  EXPECT_FALSE(first.value["truncated"].get<bool>());
  // The second search stops at its one-hit limit and reports truncation.
  EXPECT_TRUE(second["truncated"].get<bool>());
}

}  // namespace
}  // namespace orvem::fs
