// Capture from the default audio input: 32-bit float samples at the source's own rate and channel
// count, delivered in interleaved blocks on the audio layer's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"

namespace orvem::platform {

// Texts the capture reports to its caller.
inline constexpr const char* kNoInputDevice = "no default input device";
inline constexpr const char* kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr const char* kStreamConfigUnsupported =
    "The requested stream configuration is not supported by the device.";

class AudioInput {
 public:
  using DataFn = std::function<void(std::span<const float> interleaved, uint32_t channels)>;
  using ErrorFn = std::function<void(const std::string& text)>;

  // Opens and starts a stream on the default source. A source that only monitors an output is not
  // an input device. `on_data` and `on_error` run on the audio thread until the object is destroyed.
  static Result<std::unique_ptr<AudioInput>> open_default(DataFn on_data, ErrorFn on_error);

  virtual ~AudioInput() = default;  // stops the stream: no callback runs once it returns
  virtual uint32_t rate() const = 0;
  virtual uint32_t channels() const = 0;
};

}  // namespace orvem::platform
