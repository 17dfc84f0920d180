// History pages and commit inspection on real repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "git_fixture.h"

namespace orvem::git {
namespace {

using testing::git_ok;
using testing::sh_ok;

class GitHistoryTest : public testing::GitTest {
 protected:
  // A commit at a fixed time, so the order of the history does not depend on how fast the test runs.
  std::string commit_at(const std::string& dir, int t, const std::string& msg) {
    const std::string date = std::to_string(1700000000 + t * 60) + " +0000";
    sh_ok(dir, "echo '" + msg + "' >> '" + msg + ".txt' && git add -A && GIT_AUTHOR_DATE='" + date +
                   "' GIT_COMMITTER_DATE='" + date + "' git commit -q -m '" + msg + "'");
    return git_ok(dir, {"rev-parse", "HEAD"}).substr(0, 40);
  }
  void merge_at(const std::string& dir, int t, const std::string& branch) {
    const std::string date = std::to_string(1700000000 + t * 60) + " +0000";
    sh_ok(dir, "GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date + "' git merge -q --no-ff -m 'merge " +
                   branch + "' " + branch);
  }
  std::vector<std::string> shas(const Json& page) {
    std::vector<std::string> out;
    for (const auto& e : page) out.push_back(e["sha"]);
    return out;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(text.substr(start, nl - start));
    }
    return out;
  }
  // Every page of HEAD's history, `limit` at a time, each cursor the last commit of the page before.
  std::vector<std::string> all_pages(const std::string& repo, int limit) {
    std::vector<std::string> listed;
    Json args = {{"repoRoot", repo}, {"limit", limit}};
    for (int page = 0; page < 100; ++page) {
      const Json entries = ok("git_log", args);
      if (entries.empty()) break;
      for (const auto& s : shas(entries)) listed.push_back(s);
      args["beforeSha"] = entries.back()["sha"];
    }
    return listed;
  }
  // Writes a fast-import stream into `repo`. glibc's trimming of the heap after each commit makes
  // fast-import crawl on some machines; a larger threshold turns that off.
  void import(const std::string& repo, const std::string& stream) {
    write(repo + "/.import", stream);
    sh_ok(repo, "GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 git fast-import --quiet < .import && rm .import");
  }
};

TEST_F(GitHistoryTest, PagesAcrossMergesListEveryCommitOnce) {
  const std::string repo = make_repo();
  commit_at(repo, 1, "A");
  git_ok(repo, {"branch", "side"});
  git_ok(repo, {"checkout", "-q", "side"});
  commit_at(repo, 2, "S1");
  git_ok(repo, {"checkout", "-q", "main"});
  commit_at(repo, 3, "M1");
  git_ok(repo, {"checkout", "-q", "side"});
  commit_at(repo, 4, "S2");
  git_ok(repo, {"checkout", "-q", "main"});
  commit_at(repo, 5, "M2");
  merge_at(repo, 6, "side");
  commit_at(repo, 7, "M3");
  git_ok(repo, {"checkout", "-q", "-b", "side2"});
  commit_at(repo, 8, "T1");
  git_ok(repo, {"checkout", "-q", "main"});
  commit_at(repo, 9, "M4");
  git_ok(repo, {"checkout", "-q", "side2"});
  commit_at(repo, 10, "T2");
  git_ok(repo, {"checkout", "-q", "main"});
  merge_at(repo, 11, "side2");
  commit_at(repo, 12, "M5");

  // A commit whose clock was behind, so date order and ancestry disagree.
  git_ok(repo, {"checkout", "-q", "-b", "skewed"});
  commit_at(repo, 2, "K1");
  git_ok(repo, {"checkout", "-q", "main"});
  merge_at(repo, 13, "skewed");

  const auto expected = lines(testing::sh_ok(repo, "git log --format=%H"));
  ASSERT_EQ(expected.size(), 14u);
  for (int limit : {1, 2, 3, 4, 5, 13, 30}) EXPECT_EQ(all_pages(repo, limit), expected) << "pages of " << limit;
}

TEST_F(GitHistoryTest, ADeepPageFollowsHEADsWalkAndReadsItOnlyAsFarAsThePage) {
  // 60,000 commits on main a minute apart; a side branch forked at the fifth with three commits dated
  // between main's sixth and ninth, merged at the top; another branch never merged. HEAD's walk lists
  // the side's commits among main's oldest, deeper than a whole listing of the walk fits in what the
  // runner keeps of an output (2 MiB).
  const std::string repo = make_repo();
  std::string stream;
  auto commit = [&stream](const std::string& branch, int mark, int minute, const std::string& msg, const std::string& extra) {
    stream += "commit refs/heads/" + branch + "\nmark :" + std::to_string(mark) + "\ncommitter T <t@example.com> " +
              std::to_string(1700000000 + 60 * minute) + " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg +
              "\n" + extra + "M 644 inline f" + std::to_string(mark % 16) + ".txt\ndata " +
              std::to_string(msg.size() + 1) + "\n" + msg + "\n\n";
  };
  constexpr int kMain = 60000;
  stream.reserve(kMain * 140);
  for (int i = 1; i <= kMain; ++i) commit("main", i, 2 * i, "m" + std::to_string(i), "");
  for (int j = 1; j <= 3; ++j) commit("side", kMain + j, 2 * (5 + j) + 1, "s" + std::to_string(j), j == 1 ? "from :5\n" : "");
  commit("main", kMain + 4, 2 * kMain + 2, "merge", "merge :" + std::to_string(kMain + 3) + "\n");
  commit("other", kMain + 5, 2 * kMain + 3, "unmerged", "from :100\n");
  import(repo, stream);
  const auto walk = lines(git_ok(repo, {"rev-list", "HEAD"}));
  ASSERT_EQ(walk.size(), size_t(kMain + 4));

  // The page after m9 holds the side's commits, as git's own walk to that depth lists them.
  const auto m9 = std::find(walk.begin(), walk.end(), git_ok(repo, {"log", "--format=%H", "--grep=^m9$", "HEAD"}).substr(0, 40));
  ASSERT_NE(m9, walk.end());
  const size_t depth = static_cast<size_t>(m9 - walk.begin()) + 1;
  ASSERT_GT(depth * 41, size_t(2 * 1024 * 1024));
  const Json deep = ok("git_log", {{"repoRoot", repo}, {"limit", 5}, {"beforeSha", *m9}});
  std::vector<std::string> subjects;
  for (const auto& e : deep) subjects.push_back(e["subject"]);
  EXPECT_EQ(subjects, (std::vector<std::string>{"s3", "m8", "s2", "m7", "s1"}));
  EXPECT_EQ(shas(deep), lines(git_ok(repo, {"log", "--format=%H", "--skip=" + std::to_string(depth), "-n", "5", "HEAD"})));

  // A cursor HEAD's walk never reaches (the unmerged branch) has nothing after it in this history.
  const std::string other = git_ok(repo, {"rev-parse", "other"}).substr(0, 40);
  EXPECT_EQ(ok("git_log", {{"repoRoot", repo}, {"beforeSha", other}}), Json::array());

  // A shallow page: the walk is read up to the page's end and then ended, not listed whole. The
  // stand-in passes git's walk through tee, which keeps what it handed on before the pipe closed
  // (the page's 70 lines plus what the pipes hold, far from the walk's 60,004).
  orvem::testing::TempDir bin;
  const std::string seen = bin.path() + "/seen";
  set_git_program(testing::write_script(
      bin, "git", "if [ \"$1\" = rev-list ]; then /usr/bin/git \"$@\" | tee '" + seen + "'; exit 0; fi\nexec /usr/bin/git \"$@\"\n"));
  const Json shallow = ok("git_log", {{"repoRoot", repo}, {"beforeSha", walk[39]}});
  set_git_program("/usr/bin/git");
  EXPECT_EQ(shas(shallow), std::vector<std::string>(walk.begin() + 40, walk.begin() + 70));
  const size_t passed = lines(testing::sh_ok(bin.path(), "cat seen")).size();
  EXPECT_GE(passed, 70u);
  EXPECT_LT(passed, 10000u);
}

TEST_F(GitHistoryTest, EntriesAndEdges) {
  const std::string repo = make_repo();
  EXPECT_EQ(ok("git_log", {{"repoRoot", repo}}), Json::array());  // no commits yet
  write(repo + "/a.txt", "1\n2\n3\n");
  const std::string first = commit_all(repo, "first");
  write(repo + "/a.txt", "1\n");
  write(repo + "/b.txt", "b\n");
  const std::string second = commit_all(repo, "second\n\nbody");

  const Json log = ok("git_log", {{"repoRoot", repo}, {"limit", nullptr}});
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["sha"], second);
  EXPECT_EQ(log[0]["shortSha"], second.substr(0, 7));
  EXPECT_EQ(log[0]["author"], "Test User");
  EXPECT_EQ(log[0]["authorEmail"], "test@example.com");
  EXPECT_EQ(log[0]["parents"], Json::array({first}));
  EXPECT_EQ(log[0]["subject"], "second");
  EXPECT_EQ(log[0]["filesChanged"], 2);
  EXPECT_EQ(log[0]["insertions"], 1);
  EXPECT_EQ(log[0]["deletions"], 2);
  EXPECT_EQ(log[1]["parents"], Json::array());
  EXPECT_GT(log[1]["timestampSecs"].get<int64_t>(), 1600000000);

  EXPECT_EQ(ok("git_log", {{"repoRoot", repo}, {"beforeSha", first}}), Json::array());
  EXPECT_EQ(ok("git_log", {{"repoRoot", repo}, {"beforeSha", ""}}).size(), 2u);
  EXPECT_EQ(ok("git_log", {{"repoRoot", repo}, {"beforeSha", std::string(64, 'a')}}), Json::array());
  EXPECT_EQ(error("git_log", {{"repoRoot", repo}, {"beforeSha", "g123"}}), "git log: invalid cursor sha");
  EXPECT_EQ(error("git_log", {{"repoRoot", repo}, {"beforeSha", std::string(65, 'a')}}), "git log: invalid cursor sha");
}

TEST_F(GitHistoryTest, CommitInspection) {
  const std::string repo = make_repo();
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
  write(repo + "/moved.txt", text);
  write(repo + "/gone.txt", "gone\n");
  const std::string root_commit = commit_all(repo, "root");
  git_ok(repo, {"mv", "moved.txt", "renamed.txt"});
  write(repo + "/renamed.txt", text + "one more\n");
  write(repo + "/pic.bin", std::string("\0\1\2\3", 4));
  git_ok(repo, {"rm", "-q", "gone.txt"});
  const std::string c2 = commit_all(repo, "second");

  // The root commit lists its files too.
  const Json rootfiles = ok("git_commit_files", {{"repoRoot", repo}, {"sha", root_commit}});
  ASSERT_EQ(rootfiles.size(), 2u);
  EXPECT_EQ(rootfiles[0]["status"], "A");
  EXPECT_EQ(rootfiles[0]["added"], 1);

  const Json files = ok("git_commit_files", {{"repoRoot", repo}, {"sha", c2}});
  std::map<std::string, Json> by;
  for (const auto& f : files) by[f["path"]] = f;
  ASSERT_EQ(by.size(), 3u) << files.dump();
  EXPECT_EQ(by["renamed.txt"]["status"], "R");
  EXPECT_EQ(by["renamed.txt"]["statusLabel"], "Renamed");
  EXPECT_EQ(by["renamed.txt"]["originalPath"], "moved.txt");
  EXPECT_EQ(by["renamed.txt"]["added"], 1);
  EXPECT_EQ(by["renamed.txt"]["removed"], 0);
  EXPECT_EQ(by["pic.bin"]["isBinary"], true);
  EXPECT_EQ(by["gone.txt"]["statusLabel"], "Deleted");

  Json d = ok("git_commit_file_diff",
              {{"repoRoot", repo}, {"sha", c2}, {"path", "renamed.txt"}, {"originalPath", "moved.txt"}});
  EXPECT_EQ(d["originalContent"], text);
  EXPECT_EQ(d["modifiedContent"], text + "one more\n");
  EXPECT_NE(d["fallbackPatch"].get<std::string>().find("+one more"), std::string::npos);
  d = ok("git_commit_file_diff", {{"repoRoot", repo}, {"sha", root_commit}, {"path", "gone.txt"}});
  EXPECT_EQ(d["originalContent"], "");
  EXPECT_EQ(d["modifiedContent"], "gone\n");
  d = ok("git_commit_file_diff", {{"repoRoot", repo}, {"sha", c2}, {"path", "gone.txt"}, {"originalPath", ""}});
  EXPECT_EQ(d["originalContent"], "gone\n");
  EXPECT_EQ(d["modifiedContent"], "");

  const Json patch = ok("git_show_commit", {{"repoRoot", repo}, {"sha", c2}});
  EXPECT_NE(patch["diffText"].get<std::string>().find("renamed.txt"), std::string::npos);
  std::string upper = c2;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  EXPECT_EQ(ok("git_show_commit", {{"repoRoot", repo}, {"sha", upper}}), patch);

  EXPECT_EQ(error("git_show_commit", {{"repoRoot", repo}, {"sha", "HEAD"}}), "git show: invalid commit identifier");
  EXPECT_EQ(error("git_commit_files", {{"repoRoot", repo}, {"sha", "HEAD"}}), "git diff-tree: invalid commit sha");
  EXPECT_EQ(error("git_commit_file_diff", {{"repoRoot", repo}, {"sha", "HEAD"}, {"path", "a"}}),
            "git show: invalid commit sha");
  // A commit git does not have: the operation is named by its fixed text, git's words follow.
  const std::string e = error("git_commit_file_diff", {{"repoRoot", repo}, {"sha", std::string(40, 'e')}, {"path", "a"}});
  EXPECT_EQ(e.rfind("git show <commit> -- <path> failed: fatal: ", 0), 0u) << e;
}

TEST_F(GitHistoryTest, AMergeIsShownAgainstItsFirstParent) {
  const std::string repo = make_repo();
  write(repo + "/f.txt", "base\n");
  commit_all(repo, "base");
  git_ok(repo, {"checkout", "-q", "-b", "side"});
  write(repo + "/side.txt", "side\n");
  commit_all(repo, "side");
  git_ok(repo, {"checkout", "-q", "main"});
  write(repo + "/f.txt", "main\n");
  commit_all(repo, "main");
  git_ok(repo, {"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string merge = git_ok(repo, {"rev-parse", "HEAD"}).substr(0, 40);

  const Json files = ok("git_commit_files", {{"repoRoot", repo}, {"sha", merge}});
  ASSERT_EQ(files.size(), 1u) << files.dump();
  EXPECT_EQ(files[0]["path"], "side.txt");
  EXPECT_EQ(files[0]["status"], "A");
  const Json d = ok("git_commit_file_diff", {{"repoRoot", repo}, {"sha", merge}, {"path", "side.txt"}});
  EXPECT_EQ(d["originalContent"], "");
  EXPECT_EQ(d["modifiedContent"], "side\n");
  EXPECT_NE(d["fallbackPatch"].get<std::string>().find("+side"), std::string::npos);
}

}  // namespace
}  // namespace orvem::git

namespace orvem::git {
namespace {

TEST_F(GitHistoryTest, RecordsThatAreNotUtf8CostOnlyThemselves) {
  const std::string repo = make_repo();
  write(repo + "/a.txt", "a\n");
  const std::string good = commit_all(repo, "good");
  write(repo + "/a.txt", "b\n");
  sh_ok(repo, "git add -A && GIT_AUTHOR_NAME=\"$(printf 'Bad\\377')\" git commit -q -m bad");
  git_ok(repo, {"branch", "fine"});
  sh_ok(repo, "git branch \"$(printf 'odd\\377')\"");
  // A user's log encoding can make git print bytes that are not UTF-8.
  git_ok(repo, {"config", "i18n.logOutputEncoding", "ISO-8859-1"});

  const Json log = ok("git_log", {{"repoRoot", repo}});
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["sha"], good);

  std::string names;
  const Json list = ok("git_list_branches", {{"repoRoot", repo}});
  for (const auto& b : list["branches"]) names += b["name"].get<std::string>() + " ";
  EXPECT_EQ(names, "fine main ");
}

TEST_F(GitHistoryTest, ABlobReadThatHangsTimesOut) {
  const std::string repo = make_repo();
  write(repo + "/a.png", "png\n");
  commit_all(repo);
  orvem::testing::TempDir bin;
  set_git_program(testing::write_script(bin, "git", "[ \"$1\" = show ] && exec sleep 30\nexec /usr/bin/git \"$@\"\n"));
  git_timeouts().standard = std::chrono::seconds(1);
  git_timeouts().term_grace = std::chrono::milliseconds(200);
  EXPECT_EQ(error("git_diff_content", {{"repoRoot", repo}, {"path", "a.png"}, {"staged", false}}), "git show timed out");
  EXPECT_EQ(error("git_show_image_base64", {{"repoRoot", repo}, {"spec", "HEAD:a.png"}}), "git show timed out");
  git_timeouts() = GitTimeouts{};
}

}  // namespace
}  // namespace orvem::git
