// fs_delete with the real freedesktop Trash, kept in a private home for this test program.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/os_error.h"
#include "integration/fs_files/fixture.h"
#include "support/log_capture.h"

namespace orvem::fs {
namespace {

namespace sfs = std::filesystem;

// GIO reads HOME and XDG_DATA_HOME once, at its first use, so they are set before any test runs. The
// home lies on the file system of the temporary folders, so the Trash there is the home Trash.
struct PrivateHome {
  std::string path;
  PrivateHome() {
    std::string tmpl = sfs::temp_directory_path().string() + "/orvem-trash-home-XXXXXX";
    path = ::mkdtemp(tmpl.data());
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ec;
    sfs::remove_all(path, ec);
  }
  std::string trash() const { return path + "/data/Trash"; }
};
const PrivateHome g_home;

class Trashing : public FsCommands {
 protected:
  // The Trash's record of where an entry came from.
  static std::string info_of(const std::string& name) { return slurp(g_home.trash() + "/info/" + name + ".trashinfo"); }
};

TEST_F(Trashing, FileFolderAndDanglingLinkGoToTheTrash) {
  const std::string file = dir.write("gone.txt", "content");
  dir.mkdir("folder/inner");
  dir.write("folder/inner/f", "f");
  const std::string link = dir.symlink(dir / "no-such-target", "dangling");
  for (const std::string& p : {file, dir / "folder", link}) ok("fs_delete", {{"path", p}});

  EXPECT_FALSE(lexists(file));
  EXPECT_FALSE(lexists(dir / "folder"));
  EXPECT_FALSE(lexists(link));
  EXPECT_EQ(slurp(g_home.trash() + "/files/gone.txt"), "content");
  EXPECT_EQ(slurp(g_home.trash() + "/files/folder/inner/f"), "f");
  EXPECT_TRUE(sfs::is_symlink(g_home.trash() + "/files/dangling"));
  EXPECT_NE(info_of("gone.txt").find("[Trash Info]\nPath=" + dir / "gone.txt" + "\nDeletionDate="), std::string::npos)
      << info_of("gone.txt");
  EXPECT_NE(info_of("folder").find("Path=" + dir / "folder" + "\n"), std::string::npos);
  EXPECT_NE(info_of("dangling").find("Path=" + dir / "dangling" + "\n"), std::string::npos);
}

TEST_F(Trashing, FailuresAreExplained) {
  testing::LogCapture logs;
  EXPECT_EQ(error("fs_delete", {{"path", dir / "missing"}}), os_error_text(ENOENT));
  EXPECT_TRUE(logs.has("DEBUG orvem_lib::modules::fs::mutate fs_delete stat(" + dir / "missing" + ") failed"));
  // A file on a file system without a Trash: /proc has none.
  const std::string e = error("fs_delete", {{"path", "/proc/self/status"}});
  EXPECT_EQ(e.rfind("Error during a `trash` operation: ", 0), 0u) << e;
  EXPECT_GT(e.size(), std::string("Error during a `trash` operation: ").size());
  EXPECT_TRUE(logs.has("WARN orvem_lib::modules::fs::mutate fs_delete(/proc/self/status) failed: Error during"));
}

}  // namespace
}  // namespace orvem::fs
