// A private PulseAudio server for the capture tests: its own runtime folder and socket, a pipe source
// as the default input fed by the test, and a null sink whose monitor a test may make the default.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/process.h"
#include "support/temp_dir.h"

namespace orvem::stt::testing {

using proc::Child;
using proc::RunOptions;
using proc::SpawnOptions;
using proc::Stdio;

class PulseServer {
 public:
  // The pipe source takes signed 16-bit samples at `rate` with `channels` interleaved.
  PulseServer(uint32_t rate, uint32_t channels) {
    const std::string d = dir.path();
    dir.mkdir("rt");
    dir.write("s.pa", "load-module module-native-protocol-unix auth-anonymous=1 socket=" + d + "/native\n" +
                          "load-module module-pipe-source file=" + d + "/mic format=s16le rate=" +
                          std::to_string(rate) + " channels=" + std::to_string(channels) +
                          " source_name=testmic\n" + "load-module module-null-sink sink_name=out\n" +
                          "set-default-source testmic\n");
    SpawnOptions o;
    o.program = "pulseaudio";
    o.args = {"--daemonize=no", "-n", "-F", d + "/s.pa", "--exit-idle-time=-1", "--use-pid-file=no"};
    o.env = std::vector<std::string>{"HOME=" + d, "XDG_RUNTIME_DIR=" + d + "/rt", "PULSE_RUNTIME_PATH=" + d + "/rt",
                                     "PATH=/usr/bin:/bin"};
    auto child = proc::spawn(std::move(o));
    if (!child) return;
    child_ = std::move(*child);
    // Up when a client can talk to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !child_->try_wait()) {
      if (pactl({"info"})) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PulseServer() {
    if (mic_fd_ >= 0) ::close(mic_fd_);
    if (child_) {
      child_->kill(SIGTERM);
      if (!child_->wait_for(std::chrono::seconds(5))) {
        child_->kill(SIGKILL);
        child_->wait();
      }
    }
  }

  bool ready() const { return ready_; }
  std::string server() const { return "unix:" + dir.path() + "/native"; }

  bool pactl(const std::vector<std::string>& args) const {
    SpawnOptions o;
    o.program = "pactl";
    o.args = args;
    o.stdout_mode = Stdio::Null;
    o.env = std::vector<std::string>{"PULSE_SERVER=" + server(), "HOME=" + dir.path(), "PATH=/usr/bin:/bin"};
    RunOptions ro;
    ro.timeout = std::chrono::seconds(10);
    auto r = proc::run(std::move(o), ro);
    return r && r->status.success();
  }

  // Writes interleaved samples into the default source.
  bool feed(const std::vector<int16_t>& samples) {
    if (mic_fd_ < 0) mic_fd_ = ::open((dir.path() + "/mic").c_str(), O_WRONLY | O_CLOEXEC);
    if (mic_fd_ < 0) return false;
    const char* p = reinterpret_cast<const char*>(samples.data());
    size_t left = samples.size() * sizeof(int16_t);
    while (left > 0) {
      const ssize_t n = ::write(mic_fd_, p, left);
      if (n <= 0) return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  orvem::testing::TempDir dir;
  std::unique_ptr<Child> child_;
  bool ready_ = false;
  int mic_fd_ = -1;
};

}  // namespace orvem::stt::testing
