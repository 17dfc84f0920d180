// Skill files: the front-matter reader, and the two commands over a skills folder in a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "host/app.h"
#include "modules/skills/skills.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"

namespace orvem::skills {
namespace {

// The opening line must be exactly ---; the closing line is the first later line of exactly ---
// with only carriage returns before its newline, and without both lines the whole text is the
// body.
TEST(SkillFrontMatter, SplitsAtTheFirstLineOfThreeHyphens) {
  struct Case {
    const char* name;
    std::string text, front, body;
  };
  const Case cases[] = {
      {"LF", "---\nname: a\n---\nbody\n", "name: a\n", "body\n"},
      {"CRLF", "---\r\nname: a\r\n---\r\nbody\r\n", "name: a\r\n", "body\r\n"},
      {"closing line with several carriage returns", "---\nname: a\n---\r\r\nbody", "name: a\n", "body"},
      {"closing line at the very end", "---\nname: a\n---", "name: a\n", ""},
      {"empty front matter", "---\n---\nbody", "", "body"},
      {"no opening line", "name: a\n---\nbody", "", "name: a\n---\nbody"},
      {"opening line longer", "----\nname: a\n---\nbody", "", "----\nname: a\n---\nbody"},
      {"no closing line", "---\nname: a\nbody\n", "", "---\nname: a\nbody\n"},
      {"closing line with a blank", "---\nname: a\n--- \nbody", "", "---\nname: a\n--- \nbody"},
      {"indented closing line", "---\nname: a\n ---\nbody", "", "---\nname: a\n ---\nbody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = split_front_matter(c.text);
    EXPECT_EQ(s.front_matter, c.front);
    EXPECT_EQ(s.body, c.body);
  }
}

// A key counts only at the start of a line and directly before its colon; indented lines continue
// the value and join with one space, matching outer quotes are dropped, a > stays as text, and an
// empty line ends the value.
TEST(SkillFrontMatter, ValuesOfKeys) {
  struct Case {
    const char* name;
    std::string front, key, want;
  };
  const Case cases[] = {
      {"plain", "name: PDF tools\n", "name", "PDF tools"},
      {"quoted over two lines", "name: PDF tools\ndescription: \"Fill PDF forms\n  and extract text\"\n",
       "description", "Fill PDF forms and extract text"},
      {"apostrophes", "description: 'single'\n", "description", "single"},
      {"a lone quotation mark stays", "description: \"\n", "description", "\""},
      {"mismatched quotes stay", "description: \"a'\n", "description", "\"a'"},
      {"folded block", "description: >\n  first line\n  second line\nname: x\n", "description",
       "> first line second line"},
      {"tab continuation", "description: a\n\tb\n", "description", "a b"},
      {"an empty line ends the value", "description: a\n\n  b\n", "description", "a"},
      {"white space collapsed, Unicode included", "description:   a \t b\u00a0\u00a0c  \n", "description", "a b c"},
      {"empty value", "name:\ndescription: d\n", "name", ""},
      {"missing key", "description: d\n", "name", ""},
      {"indented key is not a key", " name: x\n", "name", ""},
      {"blank before the colon", "name : x\n", "name", ""},
      {"longer key is another key", "names: x\nname: y\n", "name", "y"},
      {"first entry wins", "name: one\nname: two\n", "name", "one"},
      {"a continuation is never a key", "description: a\n  name: inner\nname: outer\n", "name", "outer"},
      {"CRLF", "name: x\r\ndescription: a\r\n  b\r\n", "description", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(front_matter_value(c.front, c.key), c.want);
  }
}

// Ties on the lowercased name keep input order, so Alpha, alpha and ALPHA stay 2, 3, 8; école
// comes last because its first UTF-8 byte compares above every ASCII letter.
TEST(SkillFrontMatter, SortIsStableOnLowerCasedNames) {
  std::vector<SkillInfo> skills = {{"beta", "", "1"},  {"Alpha", "", "2"}, {"alpha", "", "3"}, {"abc", "", "4"},
                                   {"ab", "", "5"},    {"Zeta", "", "6"},  {"école", "", "7"}, {"ALPHA", "", "8"}};
  sort_skills_by_name(skills);
  std::vector<std::string> order;
  for (const auto& s : skills) order.push_back(s.path);
  EXPECT_EQ(order, (std::vector<std::string>{"5", "4", "2", "3", "8", "1", "6", "7"}));
}

class SkillCommands : public ::testing::Test {
 protected:
  // HOME points at the temporary folder for each test; the app member is built before SetUp runs,
  // so the commands must look HOME up when they are called.
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home.path().c_str(), 1);
  }
  // Puts back the HOME seen at SetUp.
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  // A skills folder with every kind of entry the listing must take or leave out.
  void make_fixture() {
    // CRLF throughout, with a quoted description over two lines and a blank line before the body.
    home.write(".claude/skills/pdf/SKILL.md",
               "---\r\nname: PDF tools\r\ndescription: \"Fill PDF forms\r\n  and extract text\"\r\n---\r\n\r\n"
               "# PDF\r\nUse it.\r\n");
    home.write(".claude/skills/beta/SKILL.md", "---\nname: beta\ndescription: second\n---\nBeta body\n");
    home.write(".claude/skills/alpha-dir/SKILL.md", "---\nname: Alpha\n---\nAlpha body");
    // No front matter: listed under its folder name, and its body is read trimmed.
    home.write(".claude/skills/plain/SKILL.md", "\n  No front matter here.\n\n");
    // A file loose in the skills folder is no skill folder, so the listing skips it, though
    // reading it works.
    home.write(".claude/skills/notes.md", "---\nname: not a skill\n---\n");
    home.mkdir(".claude/skills/empty-dir");
    // The body holds bytes that are not UTF-8.
    home.write(".claude/skills/binary/SKILL.md", "---\nname: bin\n---\n\xff\xfe");
    // .store holds no SKILL.md of its own, so gamma is listed only through the link beside it.
    home.write(".claude/skills/.store/gamma/SKILL.md", "---\nname: Gamma\n---\nGamma body");
    home.symlink(".store/gamma", ".claude/skills/inside-link");
    home.write("outside/skill/SKILL.md", "---\nname: Outside\n---\nsecret");
    home.write("outside/secret.md", "---\nname: Secret\n---\nsecret");
    // A folder link that leads out of the skills folder.
    home.symlink("../../outside/skill", ".claude/skills/escape");
    home.mkdir(".claude/skills/linkfile");
    // A real folder whose SKILL.md is a link out of the skills folder.
    home.symlink("../../../outside/secret.md", ".claude/skills/linkfile/SKILL.md");
    home.mkdir(".claude/skills/fifo");
    // A FIFO named SKILL.md; opening it for reading would block without a writer.
    ASSERT_EQ(::mkfifo((home / ".claude/skills/fifo/SKILL.md").c_str(), 0600), 0);
    // A file next to the skills folder, reached by .. in a read path.
    home.write(".claude/CLAUDE.md", "private");
  }

  testing::Reply call(const std::string& command, Json args = Json::object()) {
    // A reply that is not done within 20 seconds fails the test.
    auto r = caller.call(command, std::move(args), std::chrono::seconds(20));
    EXPECT_TRUE(r.done) << command;
    return r;
  }
  testing::Reply read(const std::string& path) { return call("skills_read", {{"path", path}}); }

  testing::TempDir home;
  host::App app{host::Runtime::Options{.task_workers = 1}};
  testing::Caller caller{app};

 private:
  std::optional<std::string> saved_home_;
};

// Keys go in the order name, description, path, matching the listing's objects, since the
// comparison is on serialized text.
Json skill(const std::string& name, const std::string& description, const std::string& path) {
  Json j = Json::object();
  j["name"] = name;
  j["description"] = description;
  j["path"] = path;
  return j;
}

TEST_F(SkillCommands, WithoutASkillsFolder) {
  auto r = call("skills_list");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json::array());
  // Reading fails on the missing skills folder before the path itself is looked at.
  r = read(home / ".claude/skills/x/SKILL.md");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "no skills directory");
  // A file where the folder should be is no folder either.
  home.write(".claude/skills", "");
  EXPECT_EQ(call("skills_list").value, Json::array());
}

TEST_F(SkillCommands, ListTakesSkillFoldersInsideTheSkillsFolderOnly) {
  make_fixture();
  const std::string dir = home / ".claude/skills";
  auto r = call("skills_list");
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Sorted by lowercased name; binary, notes.md, empty-dir, .store, escape, linkfile and fifo are
  // left out, and a skill without a name takes its folder's.
  const Json want = Json::array({
      skill("Alpha", "", dir + "/alpha-dir/SKILL.md"),
      skill("beta", "second", dir + "/beta/SKILL.md"),
      skill("Gamma", "", dir + "/inside-link/SKILL.md"),
      skill("PDF tools", "Fill PDF forms and extract text", dir + "/pdf/SKILL.md"),
      skill("plain", "", dir + "/plain/SKILL.md"),
  });
  // Indented dumps show a mismatch line by line and make key order count.
  EXPECT_EQ(r.value.dump(1), want.dump(1));
}

TEST_F(SkillCommands, ReadGivesTheBodyOfFilesInsideTheSkillsFolderOnly) {
  make_fixture();
  const std::string dir = home / ".claude/skills";
  struct Case {
    std::string path;
    bool ok;
    std::string want;
  };
  // Bodies are trimmed at both ends while inner CRLFs stay; .. and . are resolved before the
  // containment check and links are followed, so escape and linkfile are refused while inside-link
  // is read.
  const Case cases[] = {
      {dir + "/pdf/SKILL.md", true, "# PDF\r\nUse it."},
      {dir + "/plain/SKILL.md", true, "No front matter here."},
      {dir + "/inside-link/SKILL.md", true, "Gamma body"},
      {dir + "/notes.md", true, ""},
      {dir + "/pdf/../beta/./SKILL.md", true, "Beta body"},
      {dir + "/pdf/../../CLAUDE.md", false, "path escapes skills directory"},
      {dir + "/escape/SKILL.md", false, "path escapes skills directory"},
      {dir + "/linkfile/SKILL.md", false, "path escapes skills directory"},
      {home / "outside/secret.md", false, "path escapes skills directory"},
      {dir + "/missing/SKILL.md", false, "No such file or directory (os error 2)"},
      {dir + "/binary/SKILL.md", false, "stream did not contain valid UTF-8"},
      {dir, false, "Is a directory (os error 21)"},
      // Reading a FIFO would wait for a writer on the main thread.
      {dir + "/fifo/SKILL.md", false, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = read(c.path);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.want);
  }
  auto r = call("skills_read", Json::object());
  // A missing path argument is refused by the argument check with its own message.
  EXPECT_EQ(r.value, "invalid args `path` for command `skills_read`: command skills_read missing required key path");
}

TEST_F(SkillCommands, ASkillsFolderThatIsALinkWorksThroughIt) {
  home.write("dotfiles/skills/one/SKILL.md", "---\nname: One\ndescription: first\n---\nOne body\n");
  home.mkdir(".claude");
  // The skills folder itself is a link into dotfiles.
  home.symlink("../dotfiles/skills", ".claude/skills");
  const std::string dir = home / ".claude/skills";
  auto r = call("skills_list");
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Listed paths keep the link's name rather than the folder it points to.
  EXPECT_EQ(r.value, Json::array({skill("One", "first", dir + "/one/SKILL.md")}));
  EXPECT_EQ(read(dir + "/one/SKILL.md").value, "One body");
  // The target's own path is also accepted, since containment is judged on resolved paths.
  EXPECT_EQ(read(home / "dotfiles/skills/one/SKILL.md").value, "One body");
}

TEST_F(SkillCommands, ListingReadsOnlyTheHeadOfALargeSkillFile) {
  // A multi-byte character straddles the point where listing stops reading.
  std::string text = "---\nname: Big\n---\nx";
  while (text.size() < kListReadBytes + 1000) text += "é";
  home.write(".claude/skills/big/SKILL.md", text);
  auto r = call("skills_list");
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The character cut at the read limit does not stop the head from parsing, so Big is still
  // listed.
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["name"], "Big");
  const auto body = read(home / ".claude/skills/big/SKILL.md");
  EXPECT_TRUE(body.ok);
  // Reading returns the whole body: the text minus its 18-byte front matter, 4 + 10 + 4 bytes for
  // ---\n, name: Big\n and ---\n.
  EXPECT_EQ(body.value.get<std::string>().size(), text.size() - 18);
}

}  // namespace
}  // namespace orvem::skills
