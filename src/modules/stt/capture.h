// Recording from the default microphone into memory, on the thread "orvem-stt-capture".
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/result.h"
#include "core/thread.h"
#include "modules/stt/state.h"

namespace orvem::stt {

struct SampleBuffer {
  std::mutex mu;
  std::vector<float> samples;  // mono
};

// Closing or signalling it both mean: stop.
struct StopSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  void raise() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
  }
};

struct SttRecording {
  std::shared_ptr<StopSignal> stop;
  NamedThread thread;
  std::shared_ptr<SampleBuffer> buffer;
  uint32_t rate = 0;
};

Status stt_start_recording(SttState& state);
void stt_cancel_recording(SttState& state);
// Takes the recording out of the slot (nothing when idle).
std::unique_ptr<SttRecording> take_recording(SttState& state);
// Stops the capture thread and waits for it; the samples stay in the buffer.
void stop_recording(SttRecording& rec);

}  // namespace orvem::stt
