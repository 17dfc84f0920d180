/*
 * Exercises read_asset_file, which turns a page's URL path into an absolute file path, checks it
 * against a list of glob patterns, and replies a status, body, content type, content length and
 * optional Content-Range. url_for builds the percent-encoded path a page would send. The tests
 * cover whole files, byte ranges, the cap of kMaxAssetPiece on what one reply holds in memory,
 * streaming a whole file from a descriptor, empty files, the scope check, and things that are not
 * regular files. path_glob_match, the matcher behind the scope, is tested case by case at the end.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/asset_protocol.h"
#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace orvem::app {
namespace {

using orvem::testing::TempDir;

// A scope of "**" lets every absolute path through, so tests not about scope are not refused.
const std::vector<std::string> kEverything = {"**"};

// The URL path a page makes for a file: the whole path percent-encoded after the URL's own "/".
std::string url_for(const std::string& path) {
  // Only unreserved characters stay as they are; every other byte, "/" included, becomes %XX. For
  // example "/a b" becomes "/%2Fa%20b".
  std::string out = "/";
  for (unsigned char c : path) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Four bytes fit "%", two hex digits and the terminating null.
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class AssetProtocol : public ::testing::Test {
 protected:
  TempDir dir;
  // The name holds a space so the encoding matters, and ten known bytes make the range arithmetic
  // easy to check.
  std::string image = dir.write("notes/img one.png", "0123456789");
};

TEST_F(AssetProtocol, ServesAFileByItsEncodedPath) {
  // Three forms are accepted: the fully encoded path, the raw path, and the encoded path with a
  // query string, which is not part of the file name.
  for (const std::string& url : {url_for(image), image, url_for(image) + "?v=2"}) {
    Result<AssetFile> r = read_asset_file(url, std::nullopt, kEverything);
    ASSERT_TRUE(r.ok()) << url << ": " << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "0123456789");
    EXPECT_EQ(r->total_size, 10u);
    EXPECT_EQ(r->content_type, "image/png");
    EXPECT_FALSE(r->content_range);
  }
}

TEST_F(AssetProtocol, ServesByteRanges) {
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;  // "" for none
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      // Ignored: the whole file.
      {"bytes=5-2", 200, "0123456789", ""},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
      {"items=0-1", 200, "0123456789", ""},
      {"bytes=x-1", 200, "0123456789", ""},
      {"", 200, "0123456789", ""},
  };
  for (const Case& c : cases) {
    Result<AssetFile> r = read_asset_file(url_for(image), std::string_view(c.range), kEverything);
    ASSERT_TRUE(r.ok()) << c.range << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.range;
    EXPECT_EQ(r->body, c.body) << c.range;
    EXPECT_EQ(r->total_size, 10u) << c.range;
    EXPECT_EQ(r->content_range.value_or(""), c.content_range) << c.range;
  }
}

// A sparse file past 1 GiB: no reply holds more than a piece of it, whatever is asked.
TEST_F(AssetProtocol, ALargeFileComesInPiecesOrAsAStream) {
  // 2^30 + 1 = 1073741825 bytes, so the last index is 1073741824. ftruncate leaves the file
  // sparse, and only the first and last four bytes are written.
  const uint64_t size = (uint64_t{1} << 30) + 1;
  const std::string big = dir / "big.mp4";
  {
    UniqueFd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd.get(), "HEAD", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd.get(), "TAIL", 4, static_cast<off_t>(size - 4)), 4);
  }
  const std::string total = "/" + std::to_string(size);
  struct Case {
    const char* range;  // nullptr: none
    bool head;
    int status;
    uint64_t body;  // bytes held in memory
    uint64_t length;
    std::string content_range;
  };
  // A range ending at 4194303 holds 4194304 bytes, which is kMaxAssetPiece. From 1073741000 to the
  // end is 1073741824 - 1073741000 + 1 = 825 bytes. A start equal to the size replies 416. HEAD
  // keeps the length and range of GET but holds no body.
  const Case cases[] = {
      {"bytes=0-", false, 206, kMaxAssetPiece, kMaxAssetPiece, "bytes 0-4194303" + total},
      {"bytes=0-1073741824", false, 206, kMaxAssetPiece, kMaxAssetPiece, "bytes 0-4194303" + total},
      {"bytes=1073741000-", false, 206, 825, 825, "bytes 1073741000-1073741824" + total},
      {"bytes=-4", false, 206, 4, 4, "bytes 1073741821-1073741824" + total},
      {"bytes=1073741825-", false, 416, 0, 0, "bytes */" + std::to_string(size)},
      {"bytes=0-", true, 206, 0, kMaxAssetPiece, "bytes 0-4194303" + total},
      // Without a range: the first piece, as a range reply a media loader continues from.
      {nullptr, false, 206, kMaxAssetPiece, kMaxAssetPiece, "bytes 0-4194303" + total},
      {nullptr, true, 206, 0, kMaxAssetPiece, "bytes 0-4194303" + total},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range ? c.range : "no range") + (c.head ? " HEAD" : " GET"));
    auto r = read_asset_file(url_for(big), c.range ? std::optional<std::string_view>(c.range) : std::nullopt,
                             kEverything, c.head);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body.size(), c.body);
    EXPECT_EQ(r->content_length, c.length);
    EXPECT_EQ(r->content_range.value_or(""), c.content_range);
    // None of these capped or ranged replies opens a stream.
    EXPECT_FALSE(r->stream);
    EXPECT_EQ(r->total_size, size);
  }
  // The data starts at the asked offset: the first piece begins with HEAD, and the last four bytes
  // are TAIL.
  EXPECT_EQ(read_asset_file(url_for(big), std::string_view("bytes=0-"), kEverything)->body.substr(0, 4), "HEAD");
  EXPECT_EQ(read_asset_file(url_for(big), std::string_view("bytes=-4"), kEverything)->body, "TAIL");

  // A whole file up to the streaming bound, asked for without a range, is streamed from the
  // descriptor that was checked; HEAD opens no stream.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxStreamedAsset)), 0);
  // At exactly kMaxStreamedAsset bytes with no range, the reply is 200 with an empty body and an
  // open descriptor. Reading four bytes gives HEAD, so the stream starts at offset 0.
  auto whole = read_asset_file(url_for(big), std::nullopt, kEverything);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body.empty());
  EXPECT_EQ(whole->content_length, kMaxStreamedAsset);
  ASSERT_TRUE(whole->stream);
  char head[4] = {};
  ASSERT_EQ(::read(whole->stream.get(), head, 4), 4);
  EXPECT_EQ(std::string(head, 4), "HEAD");
  auto head_only = read_asset_file(url_for(big), std::nullopt, kEverything, true);
  ASSERT_TRUE(head_only.ok());
  EXPECT_EQ(head_only->status, 200);
  EXPECT_FALSE(head_only->stream);
  EXPECT_EQ(head_only->content_length, kMaxStreamedAsset);
  // One byte past the streaming bound falls back to the first piece as a 206, with no stream.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxStreamedAsset + 1)), 0);
  auto past = read_asset_file(url_for(big), std::nullopt, kEverything);
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(past->status, 206);
  EXPECT_EQ(past->body.size(), kMaxAssetPiece);
  EXPECT_FALSE(past->stream);

  // Up to a piece, a whole file is sent from memory; one byte more and it is streamed.
  for (const uint64_t n : {kMaxAssetPiece, kMaxAssetPiece + 1}) {
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(n)), 0);
    auto r = read_asset_file(url_for(big), std::nullopt, kEverything);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body.size(), n == kMaxAssetPiece ? n : 0u) << n;
    EXPECT_EQ(static_cast<bool>(r->stream), n != kMaxAssetPiece) << n;
    EXPECT_EQ(r->content_length, n);
  }
}

// With no range, an empty file is a 200 with an empty body. Any range replies 416, because there
// is no byte 0 to start from.
TEST_F(AssetProtocol, ARangeOfAnEmptyFileCannotBeSatisfied) {
  std::string empty = dir.write("empty.txt", "");
  Result<AssetFile> whole = read_asset_file(url_for(empty), std::nullopt, kEverything);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "");
  Result<AssetFile> r = read_asset_file(url_for(empty), std::string_view("bytes=0-"), kEverything);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 416);
}

TEST_F(AssetProtocol, KeepsToTheScope) {
  std::string secret = dir.write("private/key.txt", "secret");
  std::string inside_link = dir.symlink(secret, "notes/link.txt");
  const std::vector<std::string> notes_only = {dir.path() + "/notes/**"};

  EXPECT_TRUE(read_asset_file(url_for(image), std::nullopt, notes_only).ok());
  for (const std::string& path : {secret, dir.path() + "/notes/../private/key.txt", inside_link}) {
    Result<AssetFile> r = read_asset_file(url_for(path), std::nullopt, notes_only);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_TRUE(r.error().starts_with("asset protocol not configured to allow the path: ")) << r.error();
  }
  // Nothing is served with an empty scope, and "**" serves the linked file as its target.
  EXPECT_FALSE(read_asset_file(url_for(image), std::nullopt, {}).ok());
  Result<AssetFile> linked = read_asset_file(url_for(inside_link), std::nullopt, kEverything);
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked->body, "secret");
}

// Each failure names the decoded path: a missing file carries the OS error, then a directory, a
// FIFO, and the character device /dev/null. "relative%2Fpath.png" decodes to a relative path and
// is refused, and so is the empty URL.
TEST_F(AssetProtocol, RefusesWhatIsNotAReadableFile) {
  std::string folder = dir.mkdir("folder");
  std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {url_for(dir / "missing.png"), "asset protocol: " + dir / "missing.png" + ": No such file or directory (os error 2)"},
      {url_for(folder), "asset protocol: " + folder + " is a directory"},
      {url_for(fifo), "asset protocol: " + fifo + " is not a regular file"},
      {url_for("/dev/null"), "asset protocol: /dev/null is not a regular file"},
      {"relative%2Fpath.png", "asset protocol: not an absolute file path: relative/path.png"},
      {"", "asset protocol: not an absolute file path: "},
  };
  for (const Case& c : cases) {
    Result<AssetFile> r = read_asset_file(c.url, std::nullopt, kEverything);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

TEST(PathGlob, DoubleStarCrossesFoldersSingleStarDoesNot) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"**", "/any/path/at/all", true},
      {"**", "/", true},
      {"/home/**", "/home/me/a/b.png", true},
      {"/home/**", "/homer/x", false},
      {"/home/*", "/home/me", true},
      {"/home/*", "/home/me/b.png", false},
      {"/home/*.png", "/home/a.png", true},
      {"/home/?.png", "/home/a.png", true},
      {"/home/?.png", "/home//.png", false},
      {"/a/**/c", "/a/b/x/c", true},
      {"*", "/a", false},
      {"*/*/*/*/*/*/*/*/*/x", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

}  // namespace
}  // namespace orvem::app
