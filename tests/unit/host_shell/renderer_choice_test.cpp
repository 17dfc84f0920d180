/*
 * Checks how software GL is detected: is_software_gl_renderer classifies renderer names, and
 * software_gl_reason combines an environment value, a GPU flag and a renderer query into a reason
 * string or nullopt.
 */
#include "host/renderer_choice.h"

#include <gtest/gtest.h>

namespace orvem::host {
namespace {

TEST(RendererChoice, TellsMesaSoftwareRasterisersFromHardware) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // Names of Mesa's software rasterisers count as software; a hardware name that mentions Mesa or
  // LLVM does not, and neither does an empty one.
  for (const Case& c : {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"softpipe", true},
                        Case{"Mesa DRI swrast", true}, Case{"Software Rasterizer", true},
                        Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                        Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", false},
                        Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false}, Case{"", false}}) {
    EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
  }
}

TEST(RendererChoice, AsksTheRendererOnlyWhenThereIsAGpuToAskAbout) {
  int asked = 0;
  auto renderer = [&](std::optional<std::string> name) {
    return [&asked, name]() {
      ++asked;
      return name;
    };
  };
  EXPECT_EQ(software_gl_reason(nullptr, false, renderer("AMD Radeon")), "no GPU device");
  EXPECT_EQ(software_gl_reason("1", true, renderer("AMD Radeon")), "LIBGL_ALWAYS_SOFTWARE is set");
  EXPECT_EQ(asked, 0);

  EXPECT_EQ(software_gl_reason("0", true, renderer("llvmpipe (LLVM 15)")), "llvmpipe (LLVM 15)");
  EXPECT_EQ(software_gl_reason(nullptr, true, renderer("AMD Radeon")), std::nullopt);
  // A renderer that cannot be told leaves WebKit's own choice alone.
  EXPECT_EQ(software_gl_reason("", true, renderer(std::nullopt)), std::nullopt);
  // No GPU, or a value of 1, gives a reason without calling the query; each of the three later
  // calls calls it exactly once.
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace orvem::host
