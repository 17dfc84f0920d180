// Telling text from binary content, image types and the strict base64 reader.
#include <gtest/gtest.h>

#include "host/page_outbox.h"
#include "modules/fs/file_ops.h"
#include "modules/fs/image.h"

namespace orvem::fs {
namespace {

// The check scans the first 8192 bytes for a NUL. One at index 8191 makes the content binary. One
// at index 8192 lies past that window, so the content stays text. Invalid UTF-8 anywhere also
// makes it binary, even a cut-short final sequence.
TEST(ClassifyContent, TextBinaryByNulPositionAndUtf8) {
  std::string nul_last_sniffed(8192, 'a');
  nul_last_sniffed[8191] = '\0';
  std::string nul_after_sniff(8193, 'a');
  nul_after_sniff[8192] = '\0';
  const struct {
    const char* what;
    std::string bytes;
    FileContent::Kind kind;
  } cases[] = {
      {"empty", "", FileContent::Kind::Text},
      {"utf-8 text", "héllo → wörld\n", FileContent::Kind::Text},
      {"nul at byte 8191", nul_last_sniffed, FileContent::Kind::Binary},
      {"nul at byte 8192", nul_after_sniff, FileContent::Kind::Text},
      {"invalid utf-8 at the end", "fine text\xC3", FileContent::Kind::Binary},
      {"lone continuation byte", "a\x80z", FileContent::Kind::Binary},
  };
  for (const auto& c : cases) {
    const FileContent fc = classify_content(c.bytes, c.bytes.size());
    EXPECT_EQ(fc.kind, c.kind) << c.what;
    // Only text replies carry the bytes, so the content is compared only for text cases.
    if (c.kind == FileContent::Kind::Text) EXPECT_EQ(fc.content, c.bytes) << c.what;
  }
}

// The exact JSON pins both the keys and their order. Text has kind, content and size, and binary
// has kind and size. Too-large adds the limit of 10485760 bytes (10 MiB), one byte below the size
// used here.
TEST(ClassifyContent, ReplyShapes) {
  EXPECT_EQ(classify_content("", 0).to_json().dump(), R"({"kind":"text","content":"","size":0})");
  EXPECT_EQ(classify_content(std::string("\0", 1), 1).to_json().dump(), R"({"kind":"binary","size":1})");
  FileContent big{FileContent::Kind::TooLarge, "", 10485761};
  EXPECT_EQ(big.to_json().dump(), R"({"kind":"toolarge","size":10485761,"limit":10485760})");
}

// image_media_type goes by the extension, ignoring case. It gives nothing for a name with no
// extension, a dot-file such as ".png", an unlisted type, or a path ending in "..".
// image_extension maps the other way and accepts only exact lower-case media types it knows, so
// "image/jpg" and "image/PNG" are refused.
TEST(ImageTypes, ByExtensionAndByMediaType) {
  EXPECT_EQ(image_media_type("/a/b.PNG"), "image/png");
  EXPECT_EQ(image_media_type("x.jpeg"), "image/jpeg");
  EXPECT_EQ(image_media_type("x.JpG"), "image/jpeg");
  EXPECT_EQ(image_media_type("icon.svg"), "image/svg+xml");
  EXPECT_EQ(image_media_type("a.webp"), "image/webp");
  for (const char* none : {"noext", ".png", "a.tiff", "dir.png/..", ""}) {
    EXPECT_EQ(image_media_type(none), std::nullopt) << none;
  }
  EXPECT_EQ(image_extension("image/jpeg"), "jpg");
  EXPECT_EQ(image_extension("image/svg+xml"), "svg");
  EXPECT_EQ(image_extension("image/PNG"), std::nullopt);
  EXPECT_EQ(image_extension("image/jpg"), std::nullopt);
}

// Lengths 0 through 39 cover every remainder modulo 3, so each padding form is tried. The i * 37 +
// 200 bytes spread over the whole byte range, including values above 0x7F.
TEST(Base64Decode, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    auto d = base64_decode(host::base64_encode(bytes));
    ASSERT_TRUE(d) << i << ": " << d.error();
    EXPECT_EQ(*d, bytes);
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
}

// The decoder is strict. Padding is required, a newline is not skipped, and the last symbol must
// leave its unused bits zero, so "QR==" fails at offset 1. Errors give the offending byte in
// decimal and its offset.
TEST(Base64Decode, RefusesMalformedText) {
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {"QQ", "Invalid padding."},
      {"QQ=", "Invalid padding."},
      {"QQ===", "Invalid padding."},
      {"Q", "Invalid input length."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU*D", "Invalid symbol 42, offset 2."},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"Q===", "Invalid symbol 61, offset 1."},
  };
  for (const auto& c : cases) {
    auto d = base64_decode(c.in);
    ASSERT_FALSE(d) << c.in;
    EXPECT_EQ(d.error(), c.error) << c.in;
  }
}

}  // namespace
}  // namespace orvem::fs

namespace orvem::fs {
namespace {

// write_error_text drops the writer's step prefix and keeps the OS message. Create and resolve
// link failures keep their path after "at path", while write, sync and rename into do not. A
// message without an OS error is kept whole, and the path added is the target's directory, not the
// file.
TEST(WriteErrorText, WriterErrorsAsThePageSeesThem) {
  const struct {
    const char* writer;
    const char* page;
  } cases[] = {
      {"create /d/.tmpAb12Cd: No such file or directory (os error 2)",
       "No such file or directory (os error 2) at path \"/d/.tmpAb12Cd\""},
      {"write: No space left on device (os error 28)", "No space left on device (os error 28)"},
      {"sync: Input/output error (os error 5)", "Input/output error (os error 5)"},
      {"rename into /d/f: Is a directory (os error 21)", "Is a directory (os error 21)"},
      {"resolve link /d/l: No such file or directory (os error 2)",
       "No such file or directory (os error 2) at path \"/d/l\""},
  };
  for (const auto& c : cases) EXPECT_EQ(write_error_text(c.writer, "/d/f"), c.page) << c.writer;
  EXPECT_EQ(write_error_text("too many temporary files exist", "/nonexistent-dir/f"),
            "too many temporary files exist at path \"/nonexistent-dir\"");
}

}  // namespace
}  // namespace orvem::fs
