/*
 * Implements AudioInput with the PulseAudio client library, opened at run time with dlopen rather
 * than linked. load_pulse resolves every needed function into one PulseLib table, once per
 * process; PulseInput then creates a threaded main loop and a context, asks the server for its
 * default source and that source's sample format, and records from it as 32-bit float at the
 * source's rate and channel count. Setup runs on the caller's thread, waiting on the loop under
 * its lock, while the state and data callbacks run on the loop's thread and are detached in the
 * destructor before the loop stops.
 */
#include "platform/audio_input.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <mutex>
#include <optional>
#include <string>

namespace orvem::platform {

namespace {

// The audio library is loaded when a capture first starts: most runs never dictate, and it brings a
// dozen codec libraries with it that would otherwise load, and stay resident, with the program.
#define ORVEM_PULSE_FUNCTIONS(X) \
  X(context_connect) \
  X(context_disconnect) \
  X(context_errno) \
  X(context_get_server_info) \
  X(context_get_source_info_by_name) \
  X(context_get_state) \
  X(context_new) \
  X(context_set_state_callback) \
  X(context_unref) \
  X(operation_get_state) \
  X(operation_unref) \
  X(sample_spec_valid) \
  X(stream_connect_record) \
  X(stream_disconnect) \
  X(stream_drop) \
  X(stream_get_state) \
  X(stream_new) \
  X(stream_peek) \
  X(stream_readable_size) \
  X(stream_set_read_callback) \
  X(stream_set_state_callback) \
  X(stream_unref) \
  X(strerror) \
  X(threaded_mainloop_free) \
  X(threaded_mainloop_get_api) \
  X(threaded_mainloop_lock) \
  X(threaded_mainloop_new) \
  X(threaded_mainloop_signal) \
  X(threaded_mainloop_start) \
  X(threaded_mainloop_stop) \
  X(threaded_mainloop_unlock) \
  X(threaded_mainloop_wait) \
  X(usec_to_bytes)

// One function pointer per listed name, each typed from the header's own declaration of pa_<name>,
// so a resolved symbol is called with its real signature.
struct PulseLib {
#define ORVEM_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
  ORVEM_PULSE_FUNCTIONS(ORVEM_PULSE_MEMBER)
#undef ORVEM_PULSE_MEMBER
};

constexpr const char* kPulseLibrary = "libpulse.so.0";

// Set once, before the first capture object exists; never unloaded.
const PulseLib* pulse = nullptr;

Status load_pulse() {
  // call_once makes the outcome permanent: a failed load is not retried, and every later call
  // returns the same failure text.
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    // RTLD_NOW resolves the library's own symbols at once, so a broken library fails here;
    // RTLD_LOCAL keeps its symbols out of the global namespace.
    void* handle = ::dlopen(kPulseLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      failure = std::string("the audio library could not be loaded: ") + (why ? why : kPulseLibrary);
      return;
    }
    // Static, so the table outlives the call and pulse can point at it for the rest of the
    // program.
    static PulseLib lib;
    std::string missing;
#define ORVEM_PULSE_RESOLVE(name)                                                  \
  lib.name = reinterpret_cast<decltype(lib.name)>(::dlsym(handle, "pa_" #name)); \
  if (!lib.name && missing.empty()) missing = "pa_" #name;
    // Every symbol is looked up even after one is missing; only the first missing name is
    // reported.
    ORVEM_PULSE_FUNCTIONS(ORVEM_PULSE_RESOLVE)
#undef ORVEM_PULSE_RESOLVE
    if (!missing.empty()) {
      failure = std::string("the audio library ") + kPulseLibrary + " lacks " + missing;
      ::dlclose(handle);
      return;
    }
    // pulse is set only when every symbol resolved, so a non-null pulse means the whole table is
    // usable.
    pulse = &lib;
  });
  if (!pulse) return err(failure);
  return ok_status();
}

// Maps a PulseAudio error code to the texts the header exports; any other code carries the
// library's own description.
std::string layer_text(int pa_err) {
  switch (pa_err) {
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
    case PA_ERR_CONNECTIONTERMINATED:
      return kDeviceGone;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID:
      return kStreamConfigUnsupported;
    default:
      return std::string("A backend-specific error has occurred: ") + pulse->strerror(pa_err);
  }
}

class PulseInput final : public AudioInput {
 public:
  PulseInput(DataFn on_data, ErrorFn on_error) : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseInput() override {
    if (!loop_) return;
    pulse->threaded_mainloop_lock(loop_);
    if (stream_) {
      pulse->stream_set_read_callback(stream_, nullptr, nullptr);
      pulse->stream_set_state_callback(stream_, nullptr, nullptr);
      pulse->stream_disconnect(stream_);
      pulse->stream_unref(stream_);
    }
    if (ctx_) {
      pulse->context_set_state_callback(ctx_, nullptr, nullptr);
      pulse->context_disconnect(ctx_);
      pulse->context_unref(ctx_);
    }
    pulse->threaded_mainloop_unlock(loop_);
    pulse->threaded_mainloop_stop(loop_);
    pulse->threaded_mainloop_free(loop_);
  }

  uint32_t rate() const override { return spec_.rate; }
  uint32_t channels() const override { return spec_.channels; }

  Status open() {
    // Each early return leaves the objects built so far in the members, and the destructor
    // releases whichever exist.
    loop_ = pulse->threaded_mainloop_new();
    if (!loop_) return err(layer_text(PA_ERR_INTERNAL));
    ctx_ = pulse->context_new(pulse->threaded_mainloop_get_api(loop_), "orvem");
    if (!ctx_) return err(layer_text(PA_ERR_INTERNAL));
    // Set before connecting so no state change is missed; the callback wakes the wait below.
    pulse->context_set_state_callback(ctx_, &PulseInput::on_context_state, this);
    // No server, or one that refuses us: there is no input device to speak of.
    if (pulse->context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return err(kNoInputDevice);
    if (pulse->threaded_mainloop_start(loop_) < 0) return err(layer_text(PA_ERR_INTERNAL));
    // The loop thread runs from here on, so context and stream calls are made with its lock held;
    // the wait releases it while blocked.
    Lock lock(loop_);
    for (;;) {
      const pa_context_state_t s = pulse->context_get_state(ctx_);
      if (s == PA_CONTEXT_READY) break;
      // Connecting and authorising states count as good and mean wait; failed or terminated means
      // there is no server to record from.
      if (!PA_CONTEXT_IS_GOOD(s)) return err(kNoInputDevice);
      pulse->threaded_mainloop_wait(loop_);
    }
    // The server's default source, then what it is.
    std::string source;
    bool done = false;
    struct ServerQuery {
      PulseInput* self;
      std::string* source;
      bool* done;
    } sq{this, &source, &done};
    pa_operation* op = pulse->context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* q = static_cast<ServerQuery*>(u);
          if (i && i->default_source_name) *q->source = i->default_source_name;
          *q->done = true;
          pulse->threaded_mainloop_signal(q->self->loop_, 0);
        },
        &sq);
    if (!wait_op(op, done)) return err(kNoInputDevice);
    if (source.empty()) return err(kNoInputDevice);

    struct SourceQuery {
      PulseInput* self;
      std::optional<pa_sample_spec> spec;
      bool monitor = false;
      bool done = false;
    } srq{this, std::nullopt};
    op = pulse->context_get_source_info_by_name(
        ctx_, source.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          auto* q = static_cast<SourceQuery*>(u);
          if (i && !q->spec) {
            q->spec = i->sample_spec;
            q->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
          }
          if (eol != 0 || !i) {
            q->done = true;
            pulse->threaded_mainloop_signal(q->self->loop_, 0);
          }
        },
        &srq);
    if (!wait_op(op, srq.done)) return err(kNoInputDevice);
    if (!srq.spec || srq.monitor) return err(kNoInputDevice);

    // The format is fixed to native-endian float; only rate and channel count are taken from the
    // source.
    spec_.format = PA_SAMPLE_FLOAT32NE;
    spec_.rate = srq.spec->rate;
    spec_.channels = srq.spec->channels;
    if (!pulse->sample_spec_valid(&spec_)) return err(kStreamConfigUnsupported);
    stream_ = pulse->stream_new(ctx_, "orvem dictation", &spec_, nullptr);
    if (!stream_) return err(layer_text(pulse->context_errno(ctx_)));
    pulse->stream_set_state_callback(stream_, &PulseInput::on_stream_state, this);
    pulse->stream_set_read_callback(stream_, &PulseInput::on_read, this);
    pa_buffer_attr attr{};
    // The all-ones value asks the server for its default maximum length.
    attr.maxlength = static_cast<uint32_t>(-1);
    // Example: at 48000 Hz with 2 channels of 4-byte floats, 20 ms is 960 frames, 7680 bytes.
    attr.fragsize = static_cast<uint32_t>(pulse->usec_to_bytes(20000, &spec_));  // about 20 ms per block
    if (pulse->stream_connect_record(stream_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      return err(layer_text(pulse->context_errno(ctx_)));
    }
    for (;;) {
      const pa_stream_state_t s = pulse->stream_get_state(stream_);
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) return err(layer_text(pulse->context_errno(ctx_)));
      pulse->threaded_mainloop_wait(loop_);
    }
    return ok_status();
  }

 private:
  struct Lock {
    // Holds the loop lock for a scope, so every return path of open releases it.
    explicit Lock(pa_threaded_mainloop* l) : l(l) { pulse->threaded_mainloop_lock(l); }
    ~Lock() { pulse->threaded_mainloop_unlock(l); }
    pa_threaded_mainloop* l;
  };

  // Called with the loop locked.
  bool wait_op(pa_operation* op, const bool& done) {
    // A null operation means the request could not be started; it counts as failure.
    if (!op) return false;
    while (!done && pulse->operation_get_state(op) == PA_OPERATION_RUNNING) pulse->threaded_mainloop_wait(loop_);
    pulse->operation_unref(op);
    // Reports done, not the operation's state, so a query that ended without its callback
    // finishing fails.
    return done;
  }

  static void on_context_state(pa_context* c, void* u) {
    auto* self = static_cast<PulseInput*>(u);
    const pa_context_state_t s = pulse->context_get_state(c);
    // Errors reach on_error_ only once recording has started; failures during open come back
    // through its return value instead.
    if (s == PA_CONTEXT_FAILED && self->stream_ && self->running_) self->on_error_(kDeviceGone);
    pulse->threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_stream_state(pa_stream* st, void* u) {
    auto* self = static_cast<PulseInput*>(u);
    const pa_stream_state_t s = pulse->stream_get_state(st);
    if (s == PA_STREAM_READY) self->running_ = true;
    if (s == PA_STREAM_FAILED && self->running_) self->on_error_(layer_text(pulse->context_errno(self->ctx_)));
    pulse->threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_read(pa_stream* st, size_t, void* u) {
    auto* self = static_cast<PulseInput*>(u);
    const void* data = nullptr;
    size_t bytes = 0;
    // Drains everything readable in one call, one fragment per peek.
    while (pulse->stream_readable_size(st) > 0) {
      if (pulse->stream_peek(st, &data, &bytes) < 0) {
        self->on_error_(layer_text(pulse->context_errno(self->ctx_)));
        return;
      }
      if (bytes == 0) return;
      // A hole (data == nullptr) is audio the server dropped: nothing to append.
      if (data) {
        // The span counts samples, not frames: 7680 bytes give 1920 interleaved floats for 2
        // channels.
        self->on_data_(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)),
                       self->spec_.channels);
      }
      // Each fragment peeked, hole or not, is dropped to move the stream forward.
      pulse->stream_drop(st);
    }
  }

  DataFn on_data_;
  ErrorFn on_error_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  bool running_ = false;
};

}  // namespace

Result<std::unique_ptr<AudioInput>> AudioInput::open_default(DataFn on_data, ErrorFn on_error) {
  // Loading fails before any object exists, so pulse is set whenever a PulseInput is built.
  if (auto loaded = load_pulse(); !loaded) return std::move(loaded).take_error();
  auto in = std::make_unique<PulseInput>(std::move(on_data), std::move(on_error));
  // On failure the unique_ptr destroys the half-opened object, releasing whatever open created.
  if (auto s = in->open(); !s) return std::move(s).take_error();
  return std::unique_ptr<AudioInput>(std::move(in));
}

}  // namespace orvem::platform
