// Program lookup against a real folder tree of executables, links and folders.
#include "modules/lsp/locate_binary.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace orvem::lsp {
namespace {

using orvem::testing::TempDir;

class LocateBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    exe("a/tool");
    exe("b/tool");
    dir_.mkdir("dirfirst/tool");  // a folder named like the program
    exe("home/bin/hometool");
    exe("cwd/run");
    exe("cwd/tools/run");
    exe("cwd/rel/reltool");
    exe("targets/real");
    dir_.mkdir("links");
    dir_.symlink(dir_ / "targets/real", "links/viaLink");
    dir_.symlink(dir_ / "targets/missing", "links/dangling");
    dir_.write("noexec/tool", "#!/bin/sh\n");
    place_.cwd = dir_ / "cwd";
    place_.home = dir_ / "home";
  }

  std::string exe(const std::string& rel) {
    const std::string p = dir_.write(rel, "#!/bin/sh\nexit 0\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

  std::optional<std::string> find(const std::string& name, const std::string& search_path) {
    LookupPlace p = place_;
    p.search_path = search_path;
    return locate_binary_in(name, p);
  }

  TempDir dir_;
  LookupPlace place_;
};

TEST_F(LocateBinary, SearchesThePathInOrder) {
  const std::string a = dir_ / "a", b = dir_ / "b";
  struct Case {
    std::string name, path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"tool", a + ":" + b, a + "/tool"},
      {"tool", b + ":" + a, b + "/tool"},
      {"  tool\t", a, a + "/tool"},  // blanks around the name
      {"tool", dir_ / "dirfirst" + ":" + b, b + "/tool"},
      {"tool", dir_ / "noexec", std::nullopt},
      {"tool", dir_ / "noexec" + ":" + a, a + "/tool"},
      {"viaLink", dir_ / "links", dir_ / "links/viaLink"},  // the link's path, not its target
      {"dangling", dir_ / "links", std::nullopt},
      {"hometool", "~/bin", dir_ / "home/bin/hometool"},
      {"hometool", "~//bin", dir_ / "home/bin/hometool"},
      {"hometool", "~someone/bin", std::nullopt},
      {"", a, std::nullopt},
      {"   ", a, std::nullopt},
      {"missing", a + ":" + b, std::nullopt},
      // Empty, "." and relative entries name the current folder, and the result is absolute.
      {"run", "", dir_ / "cwd/run"},
      {"run", a + "::" + b, dir_ / "cwd/run"},
      {"run", ".", dir_ / "cwd/run"},
      {"run", "./", dir_ / "cwd/run"},
      {"reltool", "rel", dir_ / "cwd/rel/reltool"},
      {"reltool", "./rel", dir_ / "cwd/rel/reltool"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(c.name, c.path), c.want) << "name '" << c.name << "' PATH " << c.path;
  }
}

TEST_F(LocateBinary, ANameWithAFolderPartNamesOneFileAndIgnoresThePath) {
  const std::string a = dir_ / "a";
  EXPECT_EQ(find("./run", a), dir_ / "cwd/run");
  EXPECT_EQ(find("tools/run", a), dir_ / "cwd/tools/run");
  EXPECT_EQ(find("./tools/run", a), dir_ / "cwd/tools/run");
  EXPECT_EQ(find("./tool", a), std::nullopt);  // never searched on the path
  EXPECT_EQ(find(dir_ / "b/tool", a), dir_ / "b/tool");
  EXPECT_EQ(find(dir_ / "b//tool", ""), dir_ / "b//tool");  // used unchanged
  EXPECT_EQ(find(dir_ / "noexec/tool", a), std::nullopt);
  EXPECT_EQ(find(dir_ / "dirfirst/tool", a), std::nullopt);
}

TEST_F(LocateBinary, NoSearchPathFindsNoBareName) {
  LookupPlace p = place_;
  p.search_path.reset();
  EXPECT_EQ(locate_binary_in("run", p), std::nullopt);
  EXPECT_EQ(locate_binary_in("./run", p), dir_ / "cwd/run");
  // Without a home, "~" entries are literal folders.
  p.search_path = "~/bin";
  p.home.reset();
  EXPECT_EQ(locate_binary_in("hometool", p), std::nullopt);
}

TEST_F(LocateBinary, TheProcessWideLookupFallsBackToThisProcessesPath) {
  // A login shell that cannot start leaves LoginEnv empty: this process's PATH is searched.
  ::setenv("SHELL", "/nonexistent/shell", 1);
  auto found = locate_binary("sh");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[0], '/');
  EXPECT_EQ(locate_binary(" "), std::nullopt);
}

}  // namespace
}  // namespace orvem::lsp
