#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvem::host {

// Whether a GL renderer's name is one of Mesa's software rasterisers (llvmpipe, softpipe, swrast).
bool is_software_gl_renderer(std::string_view renderer);

// Why GL on this machine is software, or nothing when it is hardware or cannot be told. The renderer
// is asked for only when there is a GPU device to ask about: without one, only software can serve GL.
std::optional<std::string> software_gl_reason(const char* libgl_always_software, bool gpu_device,
                                              const std::function<std::optional<std::string>()>& renderer);

}  // namespace orvem::host
