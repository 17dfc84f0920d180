/*
 * Runs the model download commands against a local test server that stands in for the model host,
 * then checks the models folder, the .part file and the progress events. serve() starts a fresh
 * server for each case and, under state().mu, points the settings at it with plain http allowed
 * and a 2-second stall timeout; publish() stores the body's SHA-256 as the expected digest. Gate
 * lets a handler stop part-way through a body so a test can act while a download is running. The
 * last test covers libsodium with an empty file inside a death-test child's mount namespace and
 * checks the errors that follow.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "fixture.h"
#include "integration/net/test_server.h"
#include "modules/stt/download.h"
#include "modules/stt/models.h"
#include "modules/update/minisign.h"

namespace orvem::stt::testing {
namespace {

using net::testing::Connection;
using net::testing::SeenRequest;
using net::testing::TestServer;

// A body the installer accepts: the model header, then filler.
std::string model_body(size_t size) {
  // Every byte is 0x11 except the first four, which take the header; sizes below 4 grow to the
  // header's length because replace inserts all four characters.
  std::string b(size, '\x11');
  b.replace(0, 4, "lmgg");
  return b;
}

std::string sha256_hex(const std::string& body) {
  unsigned char md[32];
  unsigned int len = 0;
  // One call hashes the whole body and sets len to 32.
  EVP_Digest(body.data(), body.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < len; ++i) {
    // Each byte becomes two lowercase hex digits, 0x0a giving "0a", so the result has 64
    // characters; two holds both digits and the terminator.
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

std::string head_with_length(size_t n) {
  // The stated length need not match what the handler then sends, which the cut-short and stall
  // cases rely on; connection: close ends the body when the socket closes.
  return "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(n) + "\r\nconnection: close\r\n\r\n";
}

// Lets a test hold a response half-way and let it go on.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool reached = false;
  // Called from the server's handler: it marks the gate reached, wakes wait_reached, then blocks
  // until release or 20 seconds, so a test that never releases cannot hang the server forever.
  void wait_open() {
    std::unique_lock l(mu);
    reached = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(20), [&] { return open; });
  }
  bool wait_reached() {
    std::unique_lock l(mu);
    // False when the handler has not reached the gate within 20 seconds.
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return reached; });
  }
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
};

class SttDownload : public SttFixture {
 protected:
  void serve(TestServer::Handler h) {
    // Assigning a new server destroys the previous one, so each case sees only its own handler's
    // replies and connection count.
    server = std::make_unique<TestServer>("127.0.0.1", std::move(h));
    std::lock_guard lock(state().mu);
    // The trailing slash makes the request target /models/ggml-<model>.bin.
    state().settings.base_url = server->url("/models/");
    state().settings.allow_plain_http = true;
    // Two seconds keeps the stall test well under its 20-second bound.
    state().settings.stall_timeout = std::chrono::seconds(2);
  }
  // The test server's bytes stand for the model host's files: their digest takes the published one's place.
  void publish(const std::string& model, const std::string& body) {
    std::lock_guard lock(state().mu);
    state().settings.sha256[model] = sha256_hex(body);
  }
  std::vector<Json> progress(const std::string& model = {}) {
    std::vector<Json> out;
    for (auto& e : caller.webview().events()) {
      // An empty model name keeps the events of every model.
      if (e.name == kDownloadProgressEvent && (model.empty() || e.payload.at("model") == model)) {
        out.push_back(e.payload);
      }
    }
    return out;
  }
  std::unique_ptr<TestServer> server;
};

TEST_F(SttDownload, FreshInstallationAndUnknownNames) {
  EXPECT_EQ(ok("stt_model_states"),
            Json::parse(R"([{"model":"tiny","installed":false,"downloading":false,"sizeBytes":null},
                            {"model":"base","installed":false,"downloading":false,"sizeBytes":null},
                            {"model":"small","installed":false,"downloading":false,"sizeBytes":null}])"));
  // Names are matched exactly: "Base" differs from "base", and the empty name is refused by all
  // three commands.
  for (const char* name : {"Base", "medium", ""}) {
    for (const char* cmd : {"stt_model_state", "stt_download_model", "stt_delete_model"}) {
      EXPECT_EQ(error(cmd, {{"model", name}}), std::string("unknown stt model: ") + name) << cmd;
    }
  }
  EXPECT_EQ(ok("stt_delete_model", {{"model", "small"}}), nullptr);  // nothing installed is no error
}

TEST_F(SttDownload, StreamsToThePartialFileWithSpacedProgressThenInstalls) {
  const std::string body = model_body(1200000);
  // The pass with a length installs tiny and the pass without one installs base, so the second
  // pass never meets an already installed model.
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with a length" : "without a length");
    serve([&](const SeenRequest&, Connection& c) {
      c.write(with_length ? head_with_length(body.size()) : "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n");
      // The body goes out in twelve 100000-byte writes.
      for (size_t off = 0; off < body.size(); off += 100000) c.write(body.substr(off, 100000));
    });
    const std::string model = with_length ? "tiny" : "base";
    publish(model, body);
    EXPECT_EQ(ok("stt_download_model", {{"model", model}}), nullptr);
    EXPECT_EQ(server->requests().at(0).target, "/models/ggml-" + model + ".bin");
    EXPECT_EQ(ok("stt_model_state", {{"model", model}}),
              (Json{{"installed", true}, {"downloading", false}, {"sizeBytes", body.size()}}));
    EXPECT_FALSE(exists(model_file(model) + ".part"));

    auto events = progress(model);
    ASSERT_GE(events.size(), 2u);
    uint64_t last = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      EXPECT_EQ(e.at("model"), model);
      EXPECT_EQ(e.at("total"), with_length ? Json(body.size()) : Json(nullptr));
      const auto d = e.at("downloaded").get<uint64_t>();
      if (i + 1 < events.size()) {
        // Every event but the last is at least one step past the previous; with 524288-byte steps
        // the events land at or above 524288 and 1048576 before the final one reports 1200000.
        EXPECT_GE(d - last, kProgressStep) << "event " << i;
      }
      last = d;
    }
    EXPECT_LE(events.size(), 3u);  // two steps of 512 KiB fit into 1.2 MB, then the last one
    EXPECT_EQ(events.back().at("downloaded"), body.size());
    // Installed: a second download asks nobody and says nothing.
    const int before = server->connections();
    const size_t events_before = progress().size();
    EXPECT_EQ(ok("stt_download_model", {{"model", model}}), nullptr);
    EXPECT_EQ(server->connections(), before);
    EXPECT_EQ(progress().size(), events_before);
  }
  EXPECT_EQ(ok("stt_delete_model", {{"model", "tiny"}}), nullptr);
  EXPECT_FALSE(exists(model_file("tiny")));
}

TEST_F(SttDownload, BrokenDownloadsAreNeverInstalled) {
  struct Case {
    const char* name;
    std::string reply;
    std::string want_prefix;
    bool partial_left;
  };
  const std::string body = model_body(4096);
  // Only the cut-short case leaves a .part file behind; the other failures remove it.
  const Case cases[] = {
      {"not found", "HTTP/1.1 404 Not Found\r\ncontent-length: 9\r\nconnection: close\r\n\r\nnot found",
       "download failed: HTTP 404 Not Found", false},
      {"an error page served as success",
       "HTTP/1.1 200 OK\r\ncontent-length: 15\r\nconnection: close\r\n\r\n<html>nope</ht>",
       "downloaded file is not a whisper model", false},
      {"empty body", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\nconnection: close\r\n\r\n",
       "downloaded file is not a whisper model", false},
      {"cut short", head_with_length(body.size() + 1000) + body, "transfer closed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve([&](const SeenRequest&, Connection& conn) { conn.write(c.reply); });
    // No digest is published here, so small keeps its built-in digest; the header check is still
    // reported ahead of any digest mismatch.
    const std::string e = error("stt_download_model", {{"model", "small"}});
    EXPECT_TRUE(e.starts_with(c.want_prefix)) << e;
    EXPECT_FALSE(exists(model_file("small")));
    EXPECT_EQ(exists(model_file("small") + ".part"), c.partial_left);
    EXPECT_EQ(ok("stt_model_state", {{"model", "small"}}).at("downloading"), false);
    // Deleting also clears a leftover .part file.
    EXPECT_EQ(ok("stt_delete_model", {{"model", "small"}}), nullptr);
    EXPECT_FALSE(exists(model_file("small") + ".part"));
  }
  // The last event, if any, never claims the whole 4096 bytes, so a transfer cut 1000 bytes short
  // is not shown as complete.
  EXPECT_TRUE(progress().empty() || progress().back().at("downloaded") != body.size());
}

TEST_F(SttDownload, OnlyThePublishedBytesAreInstalledWhateverTheServerSays) {
  // The digests built into the program: one for every model offered, as the model host publishes it.
  for (const auto model : kSttModels) {
    const auto& published = SttDownloadSettings{}.sha256;
    const auto it = published.find(model);
    ASSERT_NE(it, published.end()) << model;
    EXPECT_EQ(it->second.size(), 64u) << model;
    EXPECT_EQ(it->second.find_first_not_of("0123456789abcdef"), std::string::npos) << model;
  }

  const std::string body = model_body(70000);
  const std::string digest = sha256_hex(body);
  std::string other = digest;
  // other differs from the real digest only in its first character.
  other[0] = other[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::optional<std::string> published;  // none: the program's own digest of the real file
    std::string headers;                   // what the server claims
    bool installs;
  };
  // The published digest persists between cases: the first two run with tiny's built-in digest,
  // which does not match this body, before the third and fourth replace it, so the order matters.
  const Case cases[] = {
      // The server vouching for its own bytes counts for nothing, and neither does its silence.
      {"the server names the body's digest", std::nullopt, "x-linked-etag: \"" + digest + "\"\r\n", false},
      {"the server names none", std::nullopt, "", false},
      {"another digest is published", other, "x-linked-etag: \"" + digest + "\"\r\n", false},
      {"the body's digest is published", digest, "x-linked-etag: \"" + other + "\"\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve([&](const SeenRequest&, Connection& conn) {
      conn.write("HTTP/1.1 200 OK\r\n" + c.headers + "content-length: " + std::to_string(body.size()) +
                 "\r\nconnection: close\r\n\r\n" + body);
    });
    if (c.published) {
      std::lock_guard lock(state().mu);
      state().settings.sha256["tiny"] = *c.published;
    }
    auto r = call("stt_download_model", {{"model", "tiny"}});
    EXPECT_EQ(r.ok, c.installs) << r.value.dump();
    if (!c.installs) {
      // The message is the same whatever the server's headers claim.
      EXPECT_EQ(r.value, "downloaded file does not match its published digest");
    }
    EXPECT_EQ(exists(model_file("tiny")), c.installs);
    // A mismatched download leaves no .part file either.
    EXPECT_FALSE(exists(model_file("tiny") + ".part"));
  }

  // A model nobody published a digest for is never fetched.
  {
    std::lock_guard lock(state().mu);
    // Erasing the entry makes small a model with no published digest.
    state().settings.sha256.erase("small");
  }
  const int before = server->connections();
  EXPECT_EQ(error("stt_download_model", {{"model", "small"}}), "no published digest for stt model small");
  // Refused before any connection is made.
  EXPECT_EQ(server->connections(), before);
  EXPECT_EQ(ok("stt_model_state", {{"model", "small"}}).at("downloading"), false);
}

TEST_F(SttDownload, AStalledTransferEndsWithAnError) {
  serve([&](const SeenRequest&, Connection& c) {
    // Sends 1000 of the promised 1000000 bytes, then keeps the connection open without sending
    // more.
    c.write(head_with_length(1000000) + model_body(1000));
    c.hold_until_closed();
  });
  const auto started = std::chrono::steady_clock::now();
  const std::string e = error("stt_download_model", {{"model", "tiny"}});
  EXPECT_NE(e.find("too slow"), std::string::npos) << e;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(exists(model_file("tiny")));
}

TEST_F(SttDownload, PlainHttpIsRefusedOutsideTests) {
  serve([&](const SeenRequest&, Connection& c) { c.write(head_with_length(8) + model_body(8)); });
  {
    std::lock_guard lock(state().mu);
    state().settings.allow_plain_http = false;
  }
  const std::string e = error("stt_download_model", {{"model", "tiny"}});
  EXPECT_NE(e.find("http"), std::string::npos) << e;
  // Refused before connecting, and the error names http.
  EXPECT_EQ(server->connections(), 0);
  EXPECT_FALSE(exists(model_file("tiny")));
}

TEST_F(SttDownload, OneDownloadPerModelAndDeleteDuringADownload) {
  Gate gate;
  const std::string body = model_body(300000);
  serve([&](const SeenRequest&, Connection& c) {
    // The first 100000 bytes go out, then the handler waits at the gate.
    c.write(head_with_length(body.size()) + body.substr(0, 100000));
    gate.wait_open();
    c.write(body.substr(100000));
  });
  publish("base", body);
  // Runs on its own thread, since the command does not return until the body is finished.
  auto first = std::async(std::launch::async, [&] { return call("stt_download_model", {{"model", "base"}}); });
  ASSERT_TRUE(gate.wait_reached());
  // The partial file appears with the first bytes of the body.
  ASSERT_TRUE(caller.webview().wait_until([&] { return exists(model_file("base") + ".part"); }));
  EXPECT_EQ(error("stt_download_model", {{"model", "base"}}), "model 'base' is already downloading");
  EXPECT_EQ(ok("stt_model_state", {{"model", "base"}}),
            (Json{{"installed", false}, {"downloading", true}, {"sizeBytes", nullptr}}));
  // Index 1 is base in the fixed order tiny, base, small.
  EXPECT_EQ(ok("stt_model_states").at(1).at("downloading"), true);
  // Deleting during the download succeeds and removes the partial file at once.
  EXPECT_EQ(ok("stt_delete_model", {{"model", "base"}}), nullptr);
  EXPECT_FALSE(exists(model_file("base") + ".part"));
  gate.release();
  auto r = first.get();
  ASSERT_TRUE(r.done);
  EXPECT_FALSE(r.ok);
  // Once released, the download finishes but cannot finalise a partial file that no longer exists,
  // so nothing is installed and the model no longer counts as downloading.
  EXPECT_EQ(r.value, "finalize model: No such file or directory (os error 2)");
  EXPECT_FALSE(exists(model_file("base")));
  EXPECT_EQ(ok("stt_model_state", {{"model", "base"}}).at("downloading"), false);
}

// A private mount namespace in which libsodium's file can be covered, if this machine gives one.
bool can_hide_files() {
  // Needs root; the attempt runs in a forked child so the test process's own namespace is left
  // unchanged, and success means the child exited with 0.
  if (::geteuid() != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) _exit(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A machine without libsodium: the digest and the update signatures cannot be checked, and each says
// so as its error. This test program does not link libsodium, so the library is first opened in the
// child that the death test starts afresh, after its file has been covered with an empty one (in a
// mount namespace of the child's main thread).
TEST_F(SttDownload, WithoutLibsodiumNothingIsFetchedOrInstalledAndTheErrorSaysWhy) {
  if (!can_hide_files()) GTEST_SKIP() << "needs root for a mount namespace of its own";
  // The threadsafe style re-executes the test binary for the child instead of forking a process
  // that already runs threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char library[PATH_MAX];
  // realpath resolves symlinks so the bind mount covers the library file itself.
  ASSERT_NE(::realpath(ORVEM_TEST_SODIUM_LIBDIR "/libsodium.so.23", library), nullptr);
  const std::string body = model_body(1000);
  std::atomic<int> requests{0};
  serve([&](const SeenRequest&, Connection& c) {
    ++requests;
    c.write(head_with_length(body.size()) + body);
  });
  publish("tiny", body);
  const std::string empty = data.path() + "/empty";
  // An empty file to bind over the library.
  std::ofstream(empty).close();
  // The child's exit code gathers failures as bits: 1 for the download's result, 2 for a request
  // made or a file left, 4 for the reported state, 8 for the update check; only 0 passes.
  EXPECT_EXIT(
      {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(empty.c_str(), library, nullptr, MS_BIND, nullptr) != 0) {
          std::perror("hiding libsodium");
          // 64 lies outside the failure bits, so a setup failure is told apart from a failed
          // check.
          std::exit(64);
        }
        // On this thread: the covering mount is in its namespace alone, not in the task workers'.
        int failures = 0;
        const Status r = stt_download_model(app, state(), "tiny");
        if (!r) std::fprintf(stderr, "download: %s\n", r.error().c_str());
        if (r || !r.error().starts_with("could not start the digest: cannot load libsodium: ")) failures |= 1;
        if (requests != 0 || exists(model_file("tiny")) || exists(model_file("tiny") + ".part")) failures |= 2;
        if (call("stt_model_state", {{"model", "tiny"}}).value !=
            Json{{"installed", false}, {"downloading", false}, {"sizeBytes", nullptr}})
          failures |= 4;
        // Update signatures are checked with the same library.
        const Status checked = update::verify_trusted_comment(update::PublicKey{}, update::Signature{});
        if (!checked) std::fprintf(stderr, "update signature: %s\n", checked.error().c_str());
        if (checked || !checked.error().starts_with("cannot load libsodium: ")) failures |= 8;
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvem::stt::testing
