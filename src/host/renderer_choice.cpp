/*
 * Decides whether GL runs in software from an environment flag, the presence of a GPU device and
 * the renderer's name.
 */
#include "host/renderer_choice.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvem::host {

bool is_software_gl_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // Lower-casing makes the match case-insensitive; the unsigned char cast keeps tolower defined
  // for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> software_gl_reason(const char* libgl_always_software, bool gpu_device,
                                              const std::function<std::optional<std::string>()>& renderer) {
  // Any non-empty value other than "0", such as "1", counts as set.
  if (libgl_always_software && *libgl_always_software && std::strcmp(libgl_always_software, "0") != 0) {
    return std::string("LIBGL_ALWAYS_SOFTWARE is set");
  }
  if (!gpu_device) return std::string("no GPU device");
  // The callback runs only after both earlier checks pass; the renderer name is itself the reason.
  if (auto name = renderer(); name && is_software_gl_renderer(*name)) return *name;
  return std::nullopt;
}

}  // namespace orvem::host
