// Patches, the two sides of a change, and images, on real repositories.
#include <gtest/gtest.h>

#include "git_fixture.h"
#include "host/page_outbox.h"
#include "modules/git/diff.h"

namespace orvem::git {
namespace {

using testing::git_ok;
using testing::sh_ok;

// Committed files: a.txt "one\n", s "s\n" and "[slug]" "slug\n". "[slug]", read as a glob, would
// also match s.
class GitDiffTest : public testing::GitTest {
 protected:
  GitDiffTest() {
    repo = make_repo();
    write(repo + "/a.txt", "one\n");
    write(repo + "/s", "s\n");
    write(repo + "/[slug]", "slug\n");
    commit_all(repo);
  }
  // A `nullopt` path leaves the field out of the request, while "" sends an empty one; the tests
  // expect both to give the whole-tree patch.
  Json diff(const std::optional<std::string>& path, bool staged) {
    Json args = {{"repoRoot", repo}, {"staged", staged}};
    if (path) args["path"] = *path;
    return ok("git_diff", args);
  }
  Json content(const std::string& path, bool staged, const std::optional<std::string>& orig = std::nullopt) {
    Json args = {{"repoRoot", repo}, {"path", path}, {"staged", staged}};
    if (orig) args["originalPath"] = *orig;
    return ok("git_diff_content", args);
  }
  std::string repo;
};

TEST_F(GitDiffTest, PatchesOfTheTreeAndOfOneFile) {
  write(repo + "/a.txt", "two\n");
  write(repo + "/s", "s changed\n");
  write(repo + "/[slug]", "slug changed\n");
  const std::string whole = diff(std::nullopt, false)["diffText"];
  EXPECT_NE(whole.find("+two"), std::string::npos);
  EXPECT_EQ(whole.find("\x1b["), std::string::npos);  // no colour even when configured
  EXPECT_EQ(diff("", false)["diffText"], whole);
  // Nothing is staged, so the staged patch is empty.
  EXPECT_EQ(diff(std::nullopt, true)["diffText"], "");

  // A name with pattern characters names that one file only.
  const std::string slug = diff("[slug]", false)["diffText"];
  EXPECT_NE(slug.find("+slug changed"), std::string::npos);
  EXPECT_EQ(slug.find("+s changed"), std::string::npos);

  git_ok(repo, {"add", "a.txt"});
  const Json staged = diff("a.txt", true);
  EXPECT_NE(staged["diffText"].get<std::string>().find("+two"), std::string::npos);
  EXPECT_EQ(staged["truncated"], false);

  // A relative escape is an invalid path. An absolute path outside the root is refused, naming its
  // parent folder (/etc).
  EXPECT_EQ(error("git_diff", {{"repoRoot", repo}, {"path", "../x"}, {"staged", false}}), "invalid path: ../x");
  EXPECT_EQ(error("git_diff", {{"repoRoot", repo}, {"path", "/etc/passwd"}, {"staged", false}}),
            "path is outside the authorized workspace: /etc");
}

TEST_F(GitDiffTest, ColourConfiguredByTheUserStaysOut) {
  // Set in the repository's own config, which git reads because the root is trusted; the patch
  // must still carry no escape codes.
  git_ok(repo, {"config", "color.ui", "always"});
  write(repo + "/a.txt", "two\n");
  EXPECT_EQ(diff("a.txt", false)["diffText"].get<std::string>().find("\x1b["), std::string::npos);
}

// Each step changes the repository for the next one. Unstaged sides are index against working
// tree; staged sides are HEAD against index.
TEST_F(GitDiffTest, SidesOfAChange) {
  // Untracked, unstaged: nothing in the index yet.
  write(repo + "/new.txt", "fresh\n");
  Json c = content("new.txt", false);
  EXPECT_EQ(c["originalContent"], "");
  EXPECT_EQ(c["modifiedContent"], "fresh\n");
  EXPECT_EQ(c["isBinary"], false);

  // Newly added, staged: nothing at HEAD.
  git_ok(repo, {"add", "new.txt"});
  write(repo + "/new.txt", "fresh, then changed\n");
  // Staged, so the later working-tree edit is not shown: the modified side is the index copy
  // "fresh\n".
  c = content("new.txt", true);
  EXPECT_EQ(c["originalContent"], "");
  EXPECT_EQ(c["modifiedContent"], "fresh\n");

  // Deleted from the working tree.
  sh_ok(repo, "rm a.txt");
  c = content("a.txt", false);
  EXPECT_EQ(c["originalContent"], "one\n");
  EXPECT_EQ(c["modifiedContent"], "");
  EXPECT_NE(c["fallbackPatch"].get<std::string>().find("-one"), std::string::npos);
  // Restored so the rename below starts from the committed a.txt.
  git_ok(repo, {"checkout", "--", "a.txt"});

  // A staged rename reads "before" under the old name.
  git_ok(repo, {"mv", "a.txt", "b.txt"});
  c = content("b.txt", true, "a.txt");
  EXPECT_EQ(c["originalContent"], "one\n");
  EXPECT_EQ(c["modifiedContent"], "one\n");
}

TEST_F(GitDiffTest, BinaryAndLinkSides) {
  // The NUL bytes make both versions binary, so both sides come back empty with `isBinary` set.
  write(repo + "/img.bin", std::string("\x89PNG\0\0", 6));
  write(repo + "/target.txt", "target\n");
  sh_ok(repo, "ln -s target.txt link");
  commit_all(repo);
  write(repo + "/img.bin", std::string("\x89PNG\0\1", 6));
  Json c = content("img.bin", false);
  EXPECT_EQ(c["isBinary"], true);
  EXPECT_EQ(c["originalContent"], "");
  EXPECT_EQ(c["modifiedContent"], "");

  // A link is diffed as a link: its side is the target's name, as git stores it, never the
  // target's content.
  sh_ok(repo, "rm link && ln -s elsewhere.txt link");
  c = content("link", false);
  EXPECT_EQ(c["originalContent"], "target.txt");
  EXPECT_EQ(c["modifiedContent"], "elsewhere.txt");
}

// From the expected error, `kMaxWorktreeFile` is 2097152 bytes. A working file of exactly that
// size is read whole; one byte more is refused with both sizes in the message.
TEST_F(GitDiffTest, SizeLimits) {
  write(repo + "/big.txt", std::string(kMaxWorktreeFile, 'x'));
  EXPECT_EQ(content("big.txt", false)["modifiedContent"].get<std::string>().size(), kMaxWorktreeFile);
  write(repo + "/big.txt", std::string(kMaxWorktreeFile + 1, 'x'));
  EXPECT_EQ(error("git_diff_content", {{"repoRoot", repo}, {"path", "big.txt"}, {"staged", false}}),
            "file too large to diff (2097153 bytes, max 2097152): " + repo + "/big.txt");

  // A side that arrives cut at the cap marks the reply truncated, as a cut patch does.
  std::string lines;
  // Builds numbered lines until the text passes `kOutputCap` by more than 1000 bytes, so both the
  // staged side and the patch must be cut at exactly `kOutputCap`.
  for (int i = 0; lines.size() <= kOutputCap + 1000; ++i) lines += "line " + std::to_string(i) + "\n";
  write(repo + "/huge.txt", lines);
  git_ok(repo, {"add", "huge.txt"});
  const Json c = content("huge.txt", true);
  EXPECT_EQ(c["truncated"], true);
  EXPECT_EQ(c["modifiedContent"].get<std::string>().size(), kOutputCap);
  const Json d = diff("huge.txt", true);
  EXPECT_EQ(d["truncated"], true);
  EXPECT_EQ(d["diffText"].get<std::string>().size(), kOutputCap);
}

// The PNG file has an upper-case extension and still gets image/png. An empty GIF gives size 0 and
// empty base64.
TEST_F(GitDiffTest, Images) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  write(repo + "/pic.PNG", png);
  write(repo + "/empty.gif", "");
  sh_ok(repo, "mkdir -p v1.d && echo x > v1.d/file");
  write(repo + "/huge.png", std::string(kOutputCap + 1, 'p'));
  commit_all(repo);
  auto image = [&](const std::string& spec) { return ok("git_show_image_base64", {{"repoRoot", repo}, {"spec", spec}}); };

  const Json pic = image("HEAD:pic.PNG");
  EXPECT_EQ(pic.dump(), R"({"mediaType":"image/png","base64":")" + host::base64_encode(png) + R"(","size":16})");
  EXPECT_EQ(image(":pic.PNG")["size"], 16);
  EXPECT_EQ(image("HEAD:empty.gif").dump(), R"({"mediaType":"image/gif","base64":"","size":0})");
  EXPECT_EQ(image("HEAD:missing.png"), nullptr);
  // The dot is in the folder name, not the file name, so this is not an image and gives null, just
  // as a missing file or a bare revision does.
  EXPECT_EQ(image("HEAD:v1.d/file"), nullptr);
  EXPECT_EQ(image("HEAD"), nullptr);
  EXPECT_EQ(image("HEAD:huge.png"), nullptr);  // never a cut image
  // A spec that looks like an option is refused as a path, before git sees it.
  EXPECT_EQ(error("git_show_image_base64", {{"repoRoot", repo}, {"spec", "--output=/tmp/x.png"}}),
            "invalid path: --output=/tmp/x.png");
  EXPECT_EQ(error("git_show_image_base64", {{"repoRoot", outside.path()}, {"spec", "HEAD:a.png"}}),
            "path is outside the authorized workspace: " + outside.path());
  EXPECT_EQ(*image_media_type("x.JPG"), "image/jpeg");
  EXPECT_EQ(*image_media_type("x.jpeg"), "image/jpeg");
}

// With N = `kBinaryProbe`, a NUL at index N-1 falls within the probed bytes and marks the blob
// binary. A NUL at index N is past the probe, so the blob is text.
TEST(DecodeBlob, BinaryProbeAndInvalidText) {
  std::string at_edge(kBinaryProbe, 'a');
  at_edge[kBinaryProbe - 1] = '\0';
  EXPECT_EQ(decode_blob(at_edge).kind, BlobContent::Kind::Binary);
  std::string past_edge(kBinaryProbe + 1, 'a');
  past_edge[kBinaryProbe] = '\0';
  EXPECT_EQ(decode_blob(past_edge).kind, BlobContent::Kind::Text);
  // An invalid UTF-8 byte (0xFF) keeps the blob text and is replaced by U+FFFD, bytes EF BF BD.
  const BlobContent bad = decode_blob("a\xff" "b");
  EXPECT_EQ(bad.kind, BlobContent::Kind::Text);
  EXPECT_EQ(bad.text, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace orvem::git
