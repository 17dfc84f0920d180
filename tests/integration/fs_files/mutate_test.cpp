// Creating, renaming and copying entries, and images in and out, on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/os_error.h"
#include "fixture.h"
#include "host/page_outbox.h"
#include "modules/fs/image.h"
#include "support/log_capture.h"

namespace orvem::fs {
namespace {

namespace sfs = std::filesystem;

TEST_F(FsCommands, CreateDirAndFile) {
  // Missing parents a and b are created along with c.
  ok("fs_create_dir", {{"path", dir / "a/b/c"}});
  EXPECT_TRUE(sfs::is_directory(dir / "a/b/c"));
  EXPECT_EQ(error("fs_create_dir", {{"path", dir / "a/b"}}), "already exists: " + dir / "a/b");

  ok("fs_create_file", {{"path", dir / "a/new.txt"}});
  // A new file is created empty.
  EXPECT_EQ(slurp(dir / "a/new.txt"), "");
  dir.write("a/full.txt", "keep me");
  EXPECT_EQ(error("fs_create_file", {{"path", dir / "a/full.txt"}}), "already exists: " + dir / "a/full.txt");
  // A failed create leaves an existing file's contents alone.
  EXPECT_EQ(slurp(dir / "a/full.txt"), "keep me");

  testing::LogCapture logs;
  // A missing parent folder fails with the ENOENT text and is logged at DEBUG with the path.
  EXPECT_EQ(error("fs_create_file", {{"path", dir / "nope/x"}}), os_error_text(ENOENT));
  EXPECT_TRUE(logs.has("DEBUG orvem_lib::modules::fs::mutate fs_create_file(" + dir / "nope/x" + ") failed"));
}

TEST_F(FsCommands, CreateNeverWritesThroughADanglingLink) {
  const std::string link = dir.symlink(dir / "target-elsewhere", "link");
  // The dangling link counts as existing, so nothing is created at the folder it points to.
  EXPECT_EQ(error("fs_create_file", {{"path", link}}), "already exists: " + link);
  EXPECT_FALSE(lexists(dir / "target-elsewhere"));
  EXPECT_TRUE(sfs::is_symlink(link));
}

// fs_rename refuses to overwrite an existing target and reports a missing source as "not found".
TEST_F(FsCommands, RenameNeverReplaces) {
  const std::string a = dir.write("a", "A"), b = dir.write("b", "B");
  EXPECT_EQ(error("fs_rename", {{"from", a}, {"to", b}}), "already exists: " + b);
  EXPECT_EQ(slurp(a), "A");
  EXPECT_EQ(slurp(b), "B");
  EXPECT_EQ(error("fs_rename", {{"from", dir / "none"}, {"to", dir / "c"}}), "not found: " + dir / "none");
  // A dangling link at the target is something existing too.
  const std::string dl = dir.symlink(dir / "void", "dl");
  EXPECT_EQ(error("fs_rename", {{"from", a}, {"to", dl}}), "already exists: " + dl);

  ok("fs_rename", {{"from", a}, {"to", dir / "c"}});
  EXPECT_EQ(slurp(dir / "c"), "A");
  EXPECT_FALSE(lexists(a));
  // A dangling link is renamed itself.
  ok("fs_rename", {{"from", dl}, {"to", dir / "dl2"}});
  EXPECT_TRUE(sfs::is_symlink(dir / "dl2"));
  EXPECT_EQ(sfs::read_symlink(dir / "dl2"), dir / "void");
}

TEST_F(FsCommands, CopyFilesAndFolders) {
  dir.mkdir("src/inner");
  const std::string exe = dir.write("src/run.sh", "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0750);
  dir.write("src/inner/deep.txt", "deep");
  dir.symlink("inner/deep.txt", "src/rel-link");
  const std::string dest = dir.mkdir("dest");
  // umask can only be read by setting it, so the old mask is put straight back.
  const mode_t mask = ::umask(022);
  ::umask(mask);

  ok("fs_copy", {{"sources", {dir / "src", exe}}, {"destDir", dest}});
  EXPECT_EQ(slurp(dest + "/src/inner/deep.txt"), "deep");
  // File modes are kept both for the top-level source and for files inside a copied folder.
  EXPECT_EQ(mode_of(dest + "/src/run.sh"), 0750u);
  EXPECT_EQ(mode_of(dest + "/run.sh"), 0750u);
  // A copied folder gets the default mode under the umask: with 022, 0777 & ~022 = 0755.
  EXPECT_EQ(mode_of(dest + "/src"), 0777u & ~mask);
  EXPECT_TRUE(sfs::is_symlink(dest + "/src/rel-link"));
  // A symlink inside a copied folder is copied as a link, and its relative target text is
  // unchanged.
  EXPECT_EQ(sfs::read_symlink(dest + "/src/rel-link"), "inner/deep.txt");

  // Nothing existing is replaced.
  EXPECT_EQ(error("fs_copy", {{"sources", {exe}}, {"destDir", dest}}), "already exists: " + dest + "/run.sh");
  // An empty source list succeeds with null.
  EXPECT_EQ(ok("fs_copy", {{"sources", Json::array()}, {"destDir", dest}}), nullptr);
  EXPECT_EQ(error("fs_copy", {{"sources", {"/"}}, {"destDir", dest}}), "invalid source: /");
  // The reported path is the source as given, not normalized.
  EXPECT_EQ(error("fs_copy", {{"sources", {dir / "src/.."}}, {"destDir", dest}}), "invalid source: " + dir / "src/..");
}

TEST_F(FsCommands, CopyStopsAtTheFirstFailureAndKeepsWhatWasDone) {
  const std::string a = dir.write("a", "a"), c = dir.write("c", "c");
  dir.mkdir("b");
  dir.write("b/1", "1");
  ::mkfifo((dir / "b/2-fifo").c_str(), 0600);
  const std::string dest = dir.mkdir("dest");
  testing::LogCapture logs;
  // Sources are copied in order: a succeeds, then the FIFO inside b fails, so dest/b exists but c
  // is never attempted. The failure is logged as a WARN with the source and destination.
  EXPECT_EQ(error("fs_copy", {{"sources", {a, dir / "b", c}}, {"destDir", dest}}),
            "the source path is neither a regular file nor a symlink to a regular file");
  EXPECT_TRUE(lexists(dest + "/a"));
  EXPECT_TRUE(sfs::is_directory(dest + "/b"));
  EXPECT_FALSE(lexists(dest + "/c"));
  EXPECT_TRUE(logs.has("WARN orvem_lib::modules::fs::mutate fs_copy(" + dir / "b" + " -> " + dest + "/b) failed"));
}

TEST_F(FsCommands, CopyOfALinkedFolderAndOfADanglingLink) {
  dir.mkdir("real");
  dir.write("real/f", "f");
  const std::string link = dir.symlink(dir / "real", "linked");
  const std::string dest = dir.mkdir("dest");
  ok("fs_copy", {{"sources", {link}}, {"destDir", dest}});
  // A link given as a source is followed, so dest/linked is a real folder; a dangling source link
  // fails with ENOENT.
  EXPECT_FALSE(sfs::is_symlink(dest + "/linked"));
  EXPECT_EQ(slurp(dest + "/linked/f"), "f");
  const std::string dangling = dir.symlink(dir / "none", "dangling");
  EXPECT_EQ(error("fs_copy", {{"sources", {dangling}}, {"destDir", dest}}), os_error_text(ENOENT));
}

TEST_F(FsCommands, CopyIntoItselfIsRefusedAndLinkLoopsEnd) {
  dir.mkdir("proj/child");
  dir.write("proj/file", "x");
  // A link back to an ancestor: followed, it would never end.
  dir.symlink("..", "proj/child/up");
  const std::string dest = dir.mkdir("out");
  ok("fs_copy", {{"sources", {dir / "proj"}}, {"destDir", dest}});
  // Links inside a copied folder are copied as links, not followed, so the ".." link cannot make
  // the copy loop.
  EXPECT_TRUE(sfs::is_symlink(dest + "/proj/child/up"));

  EXPECT_EQ(error("fs_copy", {{"sources", {dir / "proj"}}, {"destDir", dir / "proj/child"}}),
            "cannot copy a folder into itself: " + dir / "proj");
  EXPECT_FALSE(lexists(dir / "proj/child/proj"));
  // Through a link that leads back into the source, too.
  EXPECT_EQ(error("fs_copy", {{"sources", {dir / "proj"}}, {"destDir", dir / "proj/child/up/child"}}),
            "cannot copy a folder into itself: " + dir / "proj");
  // Into a sibling whose name merely starts the same is fine.
  ok("fs_copy", {{"sources", {dir / "proj"}}, {"destDir", dir.mkdir("proj2")}});
}

TEST_F(FsCommands, ReadImageAsBase64) {
  // The extension is matched without regard to case, so ".PNG" gives image/png; size is the byte
  // count, 10.
  const std::string png = dir.write("pic.PNG", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  EXPECT_EQ(ok("fs_read_image_base64", {{"path", png}}).dump(),
            Json({{"media_type", "image/png"}, {"base64", host::base64_encode(slurp(png))}, {"size", 10}}).dump());
  // The type is checked before the file is opened: a.tiff does not exist, yet the error is about
  // its type.
  EXPECT_EQ(error("fs_read_image_base64", {{"path", dir / "a.tiff"}}), "Unsupported image type: " + dir / "a.tiff");
  EXPECT_EQ(error("fs_read_image_base64", {{"path", dir / "none.gif"}}), os_error_text(ENOENT));
  // A sparse file just over the limit is refused by its size, without reading.
  const std::string big = dir / "big.jpg";
  { std::ofstream touch(big); }
  sfs::resize_file(big, kMaxImageBytes + 1);
  // The limit is 20971520 bytes and is inclusive; the sparse file's length is checked without
  // reading its contents.
  EXPECT_EQ(error("fs_read_image_base64", {{"path", big}}), "Image too large (20971521 bytes, limit 20971520)");
  sfs::resize_file(big, kMaxImageBytes);
  EXPECT_EQ(ok("fs_read_image_base64", {{"path", big}})["size"], kMaxImageBytes);
}

// Points XDG_RUNTIME_DIR at a 0700 folder inside the temporary folder and restores the old value,
// or its absence, afterwards.
class PastedImages : public FsCommands {
 protected:
  void SetUp() override {
    FsCommands::SetUp();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    runtime_ = dir.mkdir("run");
    ::chmod(runtime_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    FsCommands::TearDown();
  }
  std::optional<std::string> saved_;
  std::string runtime_;
};

TEST_F(PastedImages, WrittenToAPrivateFolder) {
  const std::string bytes("GIF89a\0\x01", 8);
  const std::string p1 = ok("fs_write_temp_image", {{"base64", host::base64_encode(bytes)}, {"mediaType", "image/gif"}});
  const std::string p2 = ok("fs_write_temp_image", {{"base64", "QUJD"}, {"mediaType", "image/jpeg"}});
  const std::string folder = runtime_ + "/orvem-pasted-images";
  // Names follow paste-<pid>-…; the extension comes from the media type, with image/jpeg giving
  // ".jpg", and two writes never share a name.
  EXPECT_EQ(p1.rfind(folder + "/paste-" + std::to_string(::getpid()) + "-", 0), 0u) << p1;
  EXPECT_TRUE(p1.ends_with(".gif"));
  EXPECT_TRUE(p2.ends_with(".jpg"));
  EXPECT_NE(p1, p2);
  EXPECT_EQ(slurp(p1), bytes);
  EXPECT_EQ(slurp(p2), "ABC");
  // The folder holding the pasted images is created with mode 0700.
  EXPECT_EQ(mode_of(folder), 0700u);

  EXPECT_EQ(error("fs_write_temp_image", {{"base64", "QUJD"}, {"mediaType", "image/tiff"}}),
            "Unsupported image type: image/tiff");
  // "QUJ" is three characters, not a multiple of four, so it is refused as bad padding.
  EXPECT_EQ(error("fs_write_temp_image", {{"base64", "QUJ"}, {"mediaType", "image/png"}}), "Invalid padding.");
}

TEST_F(PastedImages, AFolderThatIsALinkIsRefused) {
  const std::string elsewhere = dir.mkdir("elsewhere");
  dir.symlink(elsewhere, "run/orvem-pasted-images");
  const std::string e = error("fs_write_temp_image", {{"base64", "QUJD"}, {"mediaType", "image/png"}});
  EXPECT_NE(e.find("not a private folder"), std::string::npos) << e;
  // Nothing is written through the link to the folder it points at.
  EXPECT_TRUE(sfs::is_empty(elsewhere));
}

TEST_F(PastedImages, WithoutARuntimeFolderAPerUserFolderIsUsed) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  const std::string p = ok("fs_write_temp_image", {{"base64", "QUJD"}, {"mediaType", "image/webp"}});
  ::unsetenv("TMPDIR");
  // Without XDG_RUNTIME_DIR the folder goes under TMPDIR, with the effective user id appended to
  // its name and mode 0700.
  const std::string folder = dir / ("orvem-pasted-images-" + std::to_string(::geteuid()));
  EXPECT_EQ(p.rfind(folder + "/", 0), 0u) << p;
  EXPECT_EQ(mode_of(folder), 0700u);
}

}  // namespace
}  // namespace orvem::fs
