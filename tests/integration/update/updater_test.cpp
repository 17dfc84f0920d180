// Self-update end to end inside the process: a loopback HTTP server serves the feed and the release
// archives (made by the release script the build's target runs), key pairs are made by Debian's
// minisign, and the page's calls go through the facility router with the grant check, to an installed
// "program" (a small script), its recogniser module and its web process extension in a temporary
// prefix.
#include <gtest/gtest.h>
#include <sched.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "app/capabilities.h"
#include "app/updater.h"
#include "host/facilities.h"
#include "host/page_protocol.h"
#include "integration/net/test_server.h"
#include "support/fake_webview.h"
#include "support/paced_page.h"
#include "support/temp_dir.h"
#include "unit/update/minisign_tool.h"
#include "unit/update/release_tool.h"

namespace orvem::app {
namespace {

using net::testing::Connection;
using net::testing::SeenRequest;
using net::testing::TestServer;
using orvem::testing::FakeWebView;
using orvem::testing::Reply;
using update::minisign;
using update::release_archive;
using update::run_program;
using update::slurp;

constexpr const char* kOld = "#!/bin/sh\necho 0.9.0 \"$@\"\n";
constexpr const char* kNew = "#!/bin/sh\necho 1.0.0 \"$@\"\n";
constexpr const char* kOldModule = "the recogniser module of 0.9.0";
constexpr const char* kNewModule = "the recogniser module of 1.0.0";
constexpr const char* kOldExtension = "the web process extension of 0.9.0";
constexpr const char* kNewExtension = "the web process extension of 1.0.0";
constexpr const char* kModule = "orvem-recogniser.so.1";
// The running program's protocol: an update of the same one replaces its extension.
const std::string kExtension = "web-process-" + std::to_string(ORVEM_PAGE_PROTOCOL) + "/orvem-page.so";
constexpr const char* kPlatform = "linux-test";
constexpr uint32_t kChannel = 7;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

// Makes a folder unwritable for this process, also for root (which passes over permission bits): by
// its mode for an ordinary user, else by a read-only bind mount in a mount namespace of the calling
// thread's own. The updater is then driven from this thread.
class Unwritable {
 public:
  explicit Unwritable(std::string dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
      mode_ = true;
      ready_ = ::chmod(dir_.c_str(), 0555) == 0;
      return;
    }
    static thread_local bool own_namespace = ::unshare(CLONE_NEWNS) == 0 &&
                                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own_namespace) {
      why_ = std::string("no private mount namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("bind mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    ready_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (!ready_) why_ = std::string("read-only remount: ") + std::strerror(errno);
  }
  ~Unwritable() {
    if (mode_) ::chmod(dir_.c_str(), 0755);
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_, why_;
  bool mode_ = false, mounted_ = false, ready_ = false;
};

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The feed and files the server answers with, by path; a handler may also misbehave on purpose.
class Site {
 public:
  void put(const std::string& path, std::string body) {
    std::lock_guard g(mu_);
    pages_[path] = std::move(body);
  }
  // Announces the whole length but sends only the first `sent` bytes, then closes.
  void put_cut(const std::string& path, std::string body, size_t sent) {
    std::lock_guard g(mu_);
    cut_[path] = {std::move(body), sent};
  }
  // Sends the body without announcing its length, ending it by closing the connection.
  void put_unsized(const std::string& path, std::string body) {
    std::lock_guard g(mu_);
    unsized_[path] = std::move(body);
  }
  void clear() {
    std::lock_guard g(mu_);
    pages_.clear();
    cut_.clear();
    unsized_.clear();
    hits_.clear();
  }
  int hits(const std::string& path) {
    std::lock_guard g(mu_);
    return hits_[path];
  }
  void serve(const SeenRequest& req, Connection& c) {
    std::lock_guard g(mu_);
    ++hits_[req.target];
    if (auto it = unsized_.find(req.target); it != unsized_.end()) {
      c.write("HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n" + it->second);
      return;
    }
    if (auto it = cut_.find(req.target); it != cut_.end()) {
      const auto& [body, sent] = it->second;
      c.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" +
              body.substr(0, sent));
      return;
    }
    auto it = pages_.find(req.target);
    c.write(it == pages_.end() ? net::testing::response(404, "no such file") : net::testing::response(200, it->second));
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::pair<std::string, size_t>> cut_;
  std::map<std::string, std::string> unsized_;
  std::map<std::string, int> hits_;
};

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    keys_ = dir_.mkdir("keys");
    for (const char* k : {"good", "other"})
      minisign({"-G", "-W", "-p", keys_ + "/" + k + ".pub", "-s", keys_ + "/" + k + ".key"});
    bin_ = dir_.mkdir("prefix/bin");
    lib_ = dir_.mkdir("prefix/lib/orvem");
    new_file_ = make_release("1.0.0", kNew, kNewModule);
    good_sig_ = slurp(new_file_ + ".minisig");
    reset();
  }

  // A release archive of `program` with `module` as the recogniser module and the new extension,
  // signed by the good key for `version` on the test platform, as the release target makes one; its
  // path.
  std::string make_release(const std::string& version, const std::string& program, const std::string& module,
                           const std::string& module_file = kModule) {
    const std::string from = dir_.mkdir("keys/build-" + std::to_string(++signatures_));
    dir_.write("keys/build-" + std::to_string(signatures_) + "/orvem", program);
    dir_.write("keys/build-" + std::to_string(signatures_) + "/" + module_file, module);
    dir_.write("keys/build-" + std::to_string(signatures_) + "/" + kExtension, kNewExtension);
    return release_archive(from + "/orvem", from + "/" + module_file, from + "/" + kExtension, version, kPlatform, from,
                           keys_ + "/good.key");
  }

  // The old pair in place, an empty site and a new updater.
  void reset() {
    program_ = dir_.write("prefix/bin/orvem", kOld);
    ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    std::filesystem::remove_all(lib_);
    dir_.write("prefix/lib/orvem/" + std::string(kModule), kOldModule);
    dir_.write("prefix/lib/orvem/" + kExtension, kOldExtension);
    site_.clear();
    install(loopback_config());
  }

  // config() for the loopback test server.
  UpdaterConfig loopback_config() {
    UpdaterConfig cfg = config();
    cfg.rules.allow_plain_http = true;
    cfg.rules.allow_private = true;
    return cfg;
  }

  // The settings of a real build, but for the test's key, program and server.
  UpdaterConfig config() {
    UpdaterConfig cfg;
    cfg.endpoint = server_.url("/latest.json");
    cfg.pubkey = base64(slurp(keys_ + "/good.pub"));
    cfg.running = *parse_semver("0.9.0");
    cfg.platform = kPlatform;
    cfg.program_path = program_;
    return cfg;
  }

  void install(UpdaterConfig cfg) {
    router_ = host::FacilityRouter();
    add_updater_facility(router_, std::make_shared<Updater>(std::move(cfg)));
  }

  // Signs the new file with `key` and the trusted comment `comment`; the signature's text.
  std::string sign(const std::string& key, const std::string& comment, const std::string& file = "") {
    const std::string target = file.empty() ? new_file_ : file;
    const std::string out = target + "." + key + "." + std::to_string(++signatures_) + ".minisig";
    minisign({"-S", "-s", keys_ + "/" + key + ".key", "-t", comment, "-m", target, "-x", out});
    return slurp(out);
  }

  // A feed offering `version` with the file at /orvem and `signature`.
  void feed(const std::string& version, const std::string& signature, const std::string& file_path = "/orvem") {
    Json doc{{"version", version},
             {"notes", "Faster tabs.\n<b>not markup</b>"},
             {"date", "2026-12-01T09:00:00Z"},
             {"platforms", {{kPlatform, {{"url", server_.url(file_path)}, {"signature", signature}}}}}};
    site_.put("/latest.json", doc.dump());
  }

  Reply call(const std::string& command, Json args = Json::object()) {
    routes_.facilities = &router_;
    routes_.check_grant = [this](std::string_view id, std::string_view label) { return grants_.check(id, label, true); };
    auto promise = std::make_shared<std::promise<Reply>>();
    auto fut = promise->get_future();
    host::Request req;
    req.name = "plugin:updater|" + command;
    req.payload = std::move(args);
    req.webview = page_;
    req.responder = host::Responder([promise](bool ok, Json v) { promise->set_value(Reply{true, ok, std::move(v)}); });
    host::route_call(app_, routes_, std::move(req));
    if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Reply{};
    return fut.get();
  }
  std::string error(const std::string& command, Json args = Json::object()) {
    Reply r = call(command, std::move(args));
    EXPECT_TRUE(r.done) << command;
    EXPECT_FALSE(r.ok) << command << ": " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  Json on_event() const { return Json{{"onEvent", orvem::testing::Caller::channel_arg(channel_)}}; }

  std::vector<Json> events() {
    std::vector<Json> out;
    for (const auto& s : page_->sent_on(channel_))
      if (auto* j = std::get_if<Json>(&s.message)) out.push_back(*j);
    return out;
  }

  void expect_untouched() {
    EXPECT_EQ(slurp(program_), kOld);
    EXPECT_EQ(run_program(program_), "0.9.0\n");
    EXPECT_EQ(entries(bin_), std::vector<std::string>{"orvem"}) << "no temporary file is left beside the program";
    EXPECT_EQ(entries(lib_), (std::vector<std::string>{kModule, extension_dir()}))
        << "no temporary file is left beside the module";
    EXPECT_EQ(slurp(lib_ + "/" + kModule), kOldModule);
    EXPECT_EQ(entries(lib_ + "/" + extension_dir()), std::vector<std::string>{"orvem-page.so"})
        << "no temporary file is left beside the extension";
    EXPECT_EQ(slurp(lib_ + "/" + kExtension), kOldExtension);
  }
  static std::string extension_dir() { return kExtension.substr(0, kExtension.find('/')); }

  void expect_installed() {
    EXPECT_EQ(run_program(program_), "1.0.0\n");
    EXPECT_EQ(slurp(lib_ + "/" + kModule), kNewModule);
    EXPECT_EQ(slurp(lib_ + "/" + kExtension), kNewExtension);
    EXPECT_EQ(entries(bin_), std::vector<std::string>{"orvem"});
    EXPECT_EQ(entries(lib_), (std::vector<std::string>{kModule, extension_dir()}));
    EXPECT_EQ(entries(lib_ + "/" + extension_dir()), std::vector<std::string>{"orvem-page.so"});
  }

  orvem::testing::TempDir dir_;
  Site site_;
  TestServer server_{"127.0.0.1", [this](const SeenRequest& r, Connection& c) { site_.serve(r, c); }};
  host::App app_{host::Runtime::Options{.task_workers = 2}};
  host::FacilityRouter router_;
  host::CallRoutes routes_;
  PermissionAuthority grants_ = build_permission_authority();
  std::shared_ptr<FakeWebView> page_ = std::make_shared<FakeWebView>("settings");
  uint32_t channel_ = kChannel;  // the page's onEvent channel
  std::string keys_, bin_, lib_, program_, new_file_, good_sig_;
  int signatures_ = 0;
};

TEST_F(SelfUpdate, ASignedNewerVersionIsOfferedDownloadedWithProgressAndInstalled) {
  const std::string archive = slurp(new_file_);
  site_.put("/orvem", archive);
  feed("1.0.0", good_sig_);

  Reply offer = call("check");
  ASSERT_TRUE(offer.ok) << offer.value.dump();
  EXPECT_EQ(offer.value, (Json{{"version", "1.0.0"},
                               {"currentVersion", "0.9.0"},
                               {"date", "2026-12-01T09:00:00Z"},
                               {"notes", "Faster tabs.\n<b>not markup</b>"}}));

  Reply done = call("download_and_install", on_event());
  ASSERT_TRUE(done.ok) << done.value.dump();
  auto ev = events();
  ASSERT_GE(ev.size(), 3u);
  const auto size = archive.size();
  EXPECT_EQ(ev.front(), (Json{{"event", "started"}, {"contentLength", size}}));
  EXPECT_EQ(ev[ev.size() - 2], (Json{{"event", "progress"}, {"downloaded", size}, {"contentLength", size}}));
  EXPECT_EQ(ev.back(), (Json{{"event", "finished"}}));

  expect_installed();
  struct stat st {};
  ASSERT_EQ(stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Installed: the same feed offers nothing any more.
  EXPECT_EQ(call("check").value, nullptr);
}

TEST_F(SelfUpdate, DownloadThenInstallAreSeparateSteps) {
  site_.put("/orvem", slurp(new_file_));
  feed("1.0.0", good_sig_);
  EXPECT_EQ(error("install"), "there is no verified download to install: download the update first");
  EXPECT_EQ(error("download", on_event()), "there is no update to download: check for one first");
  ASSERT_TRUE(call("check").ok);
  ASSERT_TRUE(call("download", on_event()).ok);
  expect_untouched();  // downloaded and verified, but nothing written yet
  Reply r = call("install");
  ASSERT_TRUE(r.ok) << r.value.dump();
  expect_installed();
}

TEST_F(SelfUpdate, AVersionThatIsNotNewerIsNeverAnUpdate) {
  const std::string old_file = dir_.write("keys/orvem-0.8.0", "#!/bin/sh\necho 0.8.0\n");
  for (const auto& [version, file] : {std::pair{"0.8.0", old_file}, {"0.9.0", old_file}, {"0.9.0-rc.1", old_file}}) {
    site_.put("/orvem", slurp(file));
    feed(version, sign("good", std::string("version:") + version, file));
    Reply r = call("check");
    ASSERT_TRUE(r.ok) << version << ": " << r.value.dump();
    EXPECT_EQ(r.value, nullptr) << version;
    EXPECT_EQ(error("download_and_install", on_event()), "there is no update to download: check for one first");
    expect_untouched();
  }
}

// Each bad update is refused with its reason, at the check when that is enough to tell, else after
// the download; the program is never touched.
TEST_F(SelfUpdate, ABadUpdateInstallsNothingAndSaysWhy) {
  std::string tampered_comment = good_sig_;
  tampered_comment.replace(tampered_comment.find("version:1.0.0"), 13, "version:1.0.1");
  std::string other_key = sign("other", "version:1.0.0");
  std::string unsigned_version = sign("good", "timestamp:1765000000\tfile:orvem");
  std::string other_platform = sign("good", "version:1.0.0 platform:linux-aarch64");
  const std::string archive = slurp(new_file_);
  std::string tampered_file = archive;
  tampered_file[tampered_file.size() / 2] ^= 0x01;
  // Signed by the right key for the right version, but not a release: the program file alone.
  const std::string bare_program = dir_.write("keys/bare-program", kNew);
  const std::string bare_sig = sign("good", "version:1.0.0", bare_program);

  struct Case {
    const char* what;
    std::string version;
    std::string signature;
    std::function<void()> serve;
    const char* failing;  // the command that refuses
    std::string reason;
  } cases[] = {
      {"a tampered file", "1.0.0", good_sig_, [&] { site_.put("/orvem", tampered_file); }, "download_and_install",
       "update 1.0.0 refused: signature does not match the file"},
      {"a tampered trusted comment", "1.0.1", tampered_comment, [&] { site_.put("/orvem", archive); }, "check",
       "update 1.0.1 refused: trusted comment signature does not match"},
      {"another key's signature", "1.0.0", other_key, [&] { site_.put("/orvem", archive); }, "check",
       "update 1.0.0 refused: signature key id "},
      {"an old signed file offered as newer", "2.0.0", good_sig_, [&] { site_.put("/orvem", archive); }, "check",
       "update 2.0.0 refused: the signature is for version 1.0.0 but the feed offers 2.0.0"},
      {"a comment without a version", "1.0.0", unsigned_version, [&] { site_.put("/orvem", archive); }, "check",
       "update 1.0.0 refused: the signature's trusted comment names no version"},
      {"another platform's file", "1.0.0", other_platform, [&] { site_.put("/orvem", archive); }, "check",
       "update 1.0.0 refused: the signature is for platform linux-aarch64"},
      {"a cut download", "1.0.0", good_sig_, [&] { site_.put_cut("/orvem", archive, archive.size() / 2); },
       "download_and_install", "download failed: "},
      {"a missing file", "1.0.0", good_sig_, [&] { site_.put("/other", archive); }, "download_and_install",
       "download failed: " + server_.url("/orvem") + " answered HTTP 404"},
      {"a signed program file that is not a release archive", "1.0.0", bare_sig,
       [&] { site_.put("/orvem", kNew); }, "download_and_install",
       "update 1.0.0 refused: the update archive is not valid: not gzip data"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.serve();
    feed(c.version, c.signature);
    Reply checked = call("check");
    if (std::string(c.failing) == "check") {
      ASSERT_FALSE(checked.ok);
      EXPECT_TRUE(checked.value.get<std::string>().starts_with(c.reason)) << checked.value.dump();
      EXPECT_EQ(error("download_and_install", on_event()), "there is no update to download: check for one first");
    } else {
      ASSERT_TRUE(checked.ok) << checked.value.dump();
      const std::string e = error("download_and_install", on_event());
      EXPECT_TRUE(e.starts_with(c.reason)) << e;
      EXPECT_EQ(error("install"), "there is no verified download to install: download the update first");
    }
    expect_untouched();
  }
}

TEST_F(SelfUpdate, FeedProblemsAreReportedAsSuch) {
  EXPECT_EQ(error("check"), "could not read the update feed: " + server_.url("/latest.json") + " answered HTTP 404");
  site_.put("/latest.json", "{\"version\": 3}");
  EXPECT_EQ(error("check"), "invalid update manifest: \"version\" is missing or not a string");
  site_.put("/latest.json", Json{{"version", "1.0.0"}, {"platforms", {{"linux-other", {{"url", "https://x.test/"}, {"signature", "s"}}}}}}.dump());
  EXPECT_EQ(error("check"), "no update for platform linux-test");
  site_.put("/latest.json", std::string((1u << 20) + 1, ' '));
  EXPECT_EQ(error("check"), "could not read the update feed: " + server_.url("/latest.json") +
                                " is larger than 1048576 bytes");
  expect_untouched();
}

TEST_F(SelfUpdate, TheFeedAndFilesMustComeOverHttpsFromPublicAddresses) {
  site_.put("/orvem", slurp(new_file_));
  feed("1.0.0", good_sig_);
  UpdaterConfig strict = config();
  install(strict);
  EXPECT_EQ(error("check"), "could not read the update feed: update URLs must use https: " + server_.url("/latest.json"));

  strict.rules.allow_plain_http = true;  // http, but the loopback is not a public address
  install(strict);
  EXPECT_EQ(error("check"),
            "could not read the update feed: host 127.0.0.1 resolves to a private/loopback address; this endpoint "
            "requires explicit opt-in");
  EXPECT_EQ(server_.connections(), 0);
  expect_untouched();
}

TEST_F(SelfUpdate, ProgressKeepsToAPagesPaceAndStaysSmall) {
  const std::string big_file = make_release("1.0.0", "#!/bin/sh\n" + random_bytes(3 * 1024 * 1024 + 17), kNewModule);
  const std::string big = slurp(big_file);
  ASSERT_GT(big.size(), 3u * 1024 * 1024);
  site_.put("/orvem", big);
  feed("1.0.0", slurp(big_file + ".minisig"));
  auto paced = std::make_shared<orvem::testing::PacedPage>();
  paced->set_rate(2000);  // a slow page: progress messages are replaced, never queued up
  page_ = paced;
  channel_ = paced->new_channel(/*paced=*/true);
  ASSERT_TRUE(call("check").ok);
  Reply r = call("download", on_event());
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_TRUE(paced->wait_until([&] {
    auto ev = events();
    return !ev.empty() && ev.back() == Json{{"event", "finished"}};
  }));
  auto ev = events();
  EXPECT_LE(ev.size(), 2u + big.size() / (256 * 1024) + 1) << "progress is coalesced";
  EXPECT_EQ(ev[ev.size() - 2].at("downloaded"), big.size());
}

// A program installed where the person cannot write (a system folder, a package manager's copy): the
// update is refused before its download, and again at install should the folder have become
// unwritable after it; nothing changes and nothing is left behind.
TEST_F(SelfUpdate, AFolderTheUpdaterCannotWriteToIsRefusedAndChangesNothing) {
  const std::string archive = slurp(new_file_);
  for (const auto& [what, folder] : {std::pair{"the program's folder", bin_},
                                     {"the module's folder", lib_},
                                     {"the extension's folder", lib_ + "/" + extension_dir()}}) {
    SCOPED_TRACE(what);
    reset();
    site_.put("/orvem", archive);
    feed("1.0.0", good_sig_);
    // Driven from this thread, the one that sees the folder unwritable.
    Updater updater(loopback_config());
    ASSERT_TRUE(updater.check());
    {
      Unwritable ro(folder);
      if (!ro.ready()) GTEST_SKIP() << ro.why();
      Status s = updater.download(nullptr);
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().starts_with("the update cannot be installed: cannot write to " + folder + ": ")) << s.error();
      EXPECT_EQ(site_.hits("/orvem"), 0) << "nothing is downloaded that could not be installed";
    }
    ASSERT_TRUE(updater.download(nullptr));
    {
      Unwritable ro(folder);
      ASSERT_TRUE(ro.ready()) << ro.why();
      Status s = updater.install();
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().starts_with("the update was not installed: cannot write to " + folder + ": ")) << s.error();
    }
    expect_untouched();
  }
}

// The download is kept in memory until it has verified, so its size is capped: a file past the cap
// is refused whether the server announces its length or not, and the transfer stops there.
TEST_F(SelfUpdate, ADownloadPastItsCapIsRefused) {
  constexpr uint64_t kCap = 256 * 1024;
  const std::string big_file = make_release("1.0.0", "#!/bin/sh\n" + random_bytes(kCap), kNewModule);
  const std::string big = slurp(big_file);
  ASSERT_GT(big.size(), kCap);
  struct Case {
    const char* what;
    std::function<void()> serve;
  } cases[] = {
      {"announced", [&] { site_.put("/orvem", big); }},
      {"not announced", [&] { site_.put_unsized("/orvem", big); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.serve();
    feed("1.0.0", slurp(big_file + ".minisig"));
    UpdaterConfig cfg = loopback_config();
    cfg.max_download_bytes = kCap;
    install(cfg);
    ASSERT_TRUE(call("check").ok);
    EXPECT_EQ(error("download_and_install", on_event()),
              "download failed: " + server_.url("/orvem") + " is larger than " + std::to_string(kCap) + " bytes");
    for (const Json& e : events()) {
      if (e.contains("downloaded")) {
        EXPECT_LE(e.at("downloaded").get<uint64_t>(), kCap);
      }
    }
    expect_untouched();
  }
  // The same file under the build's own cap installs.
  reset();
  site_.put_unsized("/orvem", big);
  feed("1.0.0", slurp(big_file + ".minisig"));
  ASSERT_TRUE(call("check").ok);
  Reply done = call("download_and_install", on_event());
  ASSERT_TRUE(done.ok) << done.value.dump();
  EXPECT_EQ(slurp(program_).size(), std::string("#!/bin/sh\n").size() + kCap);
}

// A build without update settings (the placeholders a default build carries) never reads the feed;
// every command says why at once.
TEST_F(SelfUpdate, ABuildWithoutUpdateSettingsNeverTriesTheFeed) {
  site_.put("/orvem", slurp(new_file_));
  feed("1.0.0", good_sig_);
  const std::string placeholder =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";
  struct Case {
    const char* what;
    std::string endpoint, pubkey;
  } cases[] = {
      {"the placeholder key", server_.url("/latest.json"), placeholder},
      {"no key", server_.url("/latest.json"), ""},
      {"no feed", "", base64(slurp(keys_ + "/good.pub"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdaterConfig cfg = loopback_config();
    cfg.endpoint = c.endpoint;
    cfg.pubkey = c.pubkey;
    EXPECT_FALSE(updates_configured(cfg));
    install(cfg);
    EXPECT_EQ(error("check"), kUpdatesNotConfigured);
    EXPECT_EQ(error("download", on_event()), kUpdatesNotConfigured);
    EXPECT_EQ(error("download_and_install", on_event()), kUpdatesNotConfigured);
    EXPECT_EQ(error("install"), kUpdatesNotConfigured);
  }
  EXPECT_EQ(server_.connections(), 0);
  expect_untouched();
  EXPECT_TRUE(updates_configured(loopback_config()));
}

}  // namespace
}  // namespace orvem::app
