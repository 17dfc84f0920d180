/*
 * Records from the default input on a spawned thread. stt_start_recording starts the thread and
 * waits up to kStartTimeout for its one report through Ready. The thread opens the stream, whose
 * callback appends mono samples to the shared SampleBuffer, reports the format or an error, then
 * blocks until the StopSignal is raised. Ready, StopSignal and SampleBuffer are held by
 * shared_ptr, so a detached thread can outlive the start call. A successful start puts an
 * SttRecording into the state's slot; take_recording moves it out under slot_mu, and
 * stop_recording raises the signal and joins.
 */
#include "modules/stt/capture.h"

#include <chrono>
#include <optional>
#include <string>

#include "core/log.h"
#include "modules/stt/audio.h"
#include "platform/audio_input.h"

namespace orvem::stt {

namespace {

constexpr std::string_view kLogTarget = "orvem_lib::modules::stt";
constexpr auto kStartTimeout = std::chrono::seconds(5);

// The capture thread's one report: the running stream's format or why there is none.
struct Ready {
  // All fields are guarded by `mu`; the waiter stops waiting once `sent` or `ended` is set.
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;
  bool ended = false;  // the thread ended without a report
  std::optional<std::string> error;
  uint32_t rate = 0;
  uint32_t channels = 0;
};

void run_stt_capture(const std::shared_ptr<Ready>& ready, const std::shared_ptr<StopSignal>& stop,
                     const std::shared_ptr<SampleBuffer>& buffer) {
  // Fields are written under the lock, and the notify comes after it is released.
  auto report = [&](std::optional<std::string> error, uint32_t rate, uint32_t channels) {
    {
      std::lock_guard lock(ready->mu);
      ready->sent = true;
      ready->error = std::move(error);
      ready->rate = rate;
      ready->channels = channels;
    }
    ready->cv.notify_all();
  };
  try {
    auto input = platform::AudioInput::open_default(
        [buffer](std::span<const float> block, uint32_t channels) {
          std::lock_guard lock(buffer->mu);
          append_samples_f32(buffer->samples, block, channels);
        },
        [](const std::string& text) { log::error(kLogTarget, "stt input stream error: " + text); });
    // An open failure becomes the report, with a zero format.
    if (!input) return report(input.error(), 0, 0);
    report(std::nullopt, (*input)->rate(), (*input)->channels());
    {
      std::unique_lock lock(stop->mu);
      // The predicate covers a stop raised before the wait starts and any spurious wakeup.
      stop->cv.wait(lock, [&] { return stop->stop; });
    }
    input->reset();  // closes the stream: no more callbacks
  } catch (const std::exception& e) {
    // An exception after the report leaves the report as it is; one before it sets `ended` so the
    // starter stops waiting instead of running into the timeout.
    std::lock_guard lock(ready->mu);
    if (!ready->sent) ready->ended = true;
    ready->cv.notify_all();
    log::error(kLogTarget, std::string("stt capture failed: ") + e.what());
  }
}

}  // namespace

SttState::SttState() = default;

SttState::~SttState() {
  // Stops and joins any recording still in the slot.
  if (recording) stop_recording(*recording);
}

Status stt_start_recording(SttState& state) {
  // `slot_mu` is held through the whole start, including the wait, so concurrent starts run one
  // after another and the later one gets "already recording".
  std::lock_guard slot(state.slot_mu);
  if (state.recording) return err("already recording");
  auto buffer = std::make_shared<SampleBuffer>();
  auto ready = std::make_shared<Ready>();
  auto stop = std::make_shared<StopSignal>();
  // Whenever run_stt_capture returns without having reported, `ended` is set so the waiting
  // starter wakes at once.
  auto thread = NamedThread::spawn("orvem-stt-capture", 0, [ready, stop, buffer] {
    run_stt_capture(ready, stop, buffer);
    std::lock_guard lock(ready->mu);
    if (!ready->sent) {
      ready->ended = true;
      ready->cv.notify_all();
    }
  });
  if (!thread) return err("spawn capture thread: " + thread.error());
  std::unique_lock lock(ready->mu);
  const bool in_time =
      ready->cv.wait_for(lock, kStartTimeout, [&] { return ready->sent || ready->ended; });
  // Covers both the timeout and a thread that ended without a report.
  if (!in_time || !ready->sent) {
    lock.unlock();
    // A stream that opens later finds the stop already raised and closes again at once.
    stop->raise();
    // Detached rather than joined, because the thread may still be inside the stream open and a
    // join would wait for it.
    thread->detach();
    return err("timed out starting audio capture");
  }
  if (ready->error) {
    std::string text = *ready->error;
    lock.unlock();
    // The thread has already left run_stt_capture after reporting the error, so detaching only
    // lets it finish.
    thread->detach();
    return err(std::move(text));
  }
  auto rec = std::make_unique<SttRecording>();
  rec->stop = stop;
  rec->thread = std::move(*thread);
  rec->buffer = buffer;
  // Only the rate is kept, because the callback already mixed the channels to mono.
  rec->rate = ready->rate;
  state.recording = std::move(rec);
  return ok_status();
}

std::unique_ptr<SttRecording> take_recording(SttState& state) {
  std::lock_guard slot(state.slot_mu);
  // Leaves the slot empty, so a new recording can start while the taken one is being stopped.
  return std::move(state.recording);
}

void stop_recording(SttRecording& rec) {
  rec.stop->raise();
  // The join is skipped when the thread object has nothing to join.
  if (rec.thread.joinable()) rec.thread.join();
}

void stt_cancel_recording(SttState& state) {
  auto rec = take_recording(state);
  if (rec) stop_recording(*rec);
}

}  // namespace orvem::stt
