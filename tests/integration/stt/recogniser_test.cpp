// The recogniser module as the program opens it: from the build's lib/orvem/ beside the tests'
// folder, exactly as the program finds it from bin/. The program copied away from its module is
// covered end to end (tests/e2e/dictation.test.mjs).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <exception>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "modules/stt/recogniser.h"
#include "modules/stt/transcribe.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvem::stt {
namespace {

constexpr std::string_view kUnavailable = "speech recognition is unavailable: ";

// A real shared library that is not the recogniser: the C++ runtime this test runs on.
std::string cxx_runtime_path() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&std::terminate), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

TEST(SttRecogniser, AFileThatIsNotTheModuleIsRefusedWithTheLoadersReason) {
  orvem::testing::TempDir dir;
  const std::string garbage = dir.write("orvem-recogniser.so", std::string(8192, 'x'));
  const std::string runtime = cxx_runtime_path();
  ASSERT_FALSE(runtime.empty());
  struct Case {
    std::string path;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {dir / "missing/orvem-recogniser.so", {"missing/orvem-recogniser.so", "No such file or directory"}},
      {garbage, {garbage, "invalid ELF header"}},
      {runtime, {"orvem_recogniser_entry"}},
  };
  for (const auto& c : cases) {
    auto r = open_recogniser(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(kUnavailable)) << r.error();
    for (const auto& s : c.says) EXPECT_NE(r.error().find(s), std::string::npos) << r.error();
  }
}

TEST(SttRecogniser, TheBuildPutsTheModuleWhereTheProgramLooks) {
  auto exe = paths::current_exe();
  ASSERT_TRUE(exe) << exe.error();
  const auto candidates = recogniser_candidates(paths::parent(*exe));
  ASSERT_FALSE(candidates.empty());
  // Every place is absolute and next to the program: nothing reaches the loader's own search.
  for (const auto& c : candidates) EXPECT_TRUE(c.starts_with(paths::parent(paths::parent(*exe)) + "/")) << c;
  auto opened = open_recogniser(candidates.front());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->abi, ORVEM_RECOGNISER_ABI);
}

TEST(SttRecogniser, ThreadsThatAskAtOnceShareOneOpening) {
  std::vector<const orvem_recogniser*> got(8, nullptr);
  std::vector<std::string> errors(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] {
        auto r = recogniser();
        if (r) {
          got[i] = *r;
        } else {
          errors[i] = r.error();
        }
      });
    }
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(std::set<const orvem_recogniser*>(got.begin(), got.end()).size(), 1u);
  auto again = recogniser();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, got.front());
}

TEST(SttRecogniser, TheLibrarysMessagesGoToOurLog) {
  orvem::testing::LogCapture logs;
  // whisper reports a language it does not know as an error line of its own.
  auto r = whisper_language("zz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unsupported language: zz");
  EXPECT_TRUE(logs.has("WARN orvem_lib::modules::stt whisper_lang_id: unknown language 'zz'"))
      << ::testing::PrintToString(logs.lines());
}

}  // namespace
}  // namespace orvem::stt
