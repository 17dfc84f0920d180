/*
 * Downloads a listed speech model into the models folder and installs it only after checks pass.
 * stt_download_model validates the name, returns early when the file already exists, and requires
 * a published digest. It marks the model as downloading in the shared state for the duration and
 * calls fetch. fetch runs one libcurl transfer whose callbacks share a Transfer: on_header keeps
 * the status reason, and on_body checks the status and creates `<path>.part` on the first chunk,
 * then writes, hashes and keeps the first four bytes of each chunk while emitting progress events.
 * Afterwards fetch checks status, length, magic number and SHA-256 before fsync and rename.
 */
#include "modules/stt/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/os_error.h"
#include "core/unique_fd.h"
#include "host/paths.h"
#include "modules/net/curl_library.h"
#include "modules/stt/models.h"
#include "modules/update/sodium_library.h"

namespace orvem::stt {

namespace {

constexpr uint32_t kWhisperMagic = 0x67676d6c;  // "ggml", stored little-endian

// Used only when the status line carried no reason text; an unlisted code gives "", and the
// message then shows just the number.
std::string reason_phrase(long code) {
  switch (code) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

// Shared by both callbacks through libcurl's user pointer. `fd` stays empty until the first body
// chunk is accepted, and `error` carries a callback's failure text back to fetch.
struct Transfer {
  host::App* app = nullptr;
  std::string model;
  std::string part_path;
  const net::CurlLibrary* lib = nullptr;
  const update::SodiumLibrary* sodium = nullptr;
  CURL* curl = nullptr;
  UniqueFd fd;
  std::optional<uint64_t> total;
  uint64_t downloaded = 0;
  uint64_t last_event = 0;
  std::string head;               // the first bytes of the body, to recognise the format
  std::string status_reason;      // from the last status line seen
  crypto_hash_sha256_state sha{};
  std::optional<std::string> error;
  bool refused_status = false;

  // `total` goes out as null when the server gave no length.
  void emit(uint64_t done) {
    Json p = Json::object();
    p["model"] = model;
    p["downloaded"] = done;
    p["total"] = total ? Json(*total) : Json(nullptr);
    app->emit_global_event(kDownloadProgressEvent, p);
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // Called for every header line, including the status line of each redirect, so `status_reason`
  // ends up holding the last response's reason.
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n": the reason is what follows the code.
    auto sp1 = line.find(' ');
    // For "HTTP/1.1 404 Not Found\r\n" the reason is "Not Found"; without a second space it stays
    // empty.
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    std::string reason;
    if (sp2 != std::string_view::npos) {
      reason = std::string(line.substr(sp2 + 1));
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    }
    t->status_reason = reason;
  }
  // Returning any count other than `size * n` makes libcurl abort the transfer.
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // The status is checked on the first chunk, so a non-2xx body is never written. `refused_status`
  // tells fetch to report the HTTP status rather than a write error.
  if (!t->fd) {
    long code = 0;
    t->lib->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
      t->refused_status = true;
      return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t cl = -1;
    t->lib->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    // libcurl gives -1 when the length is unknown.
    if (cl >= 0) t->total = static_cast<uint64_t>(cl);
    // O_TRUNC discards any `.part` file left by an earlier attempt.
    t->fd.reset(::open(t->part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!t->fd) {
      t->error = "create temp file: " + last_os_error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  size_t off = 0;
  // Loops over short writes and retries on EINTR, so every byte is written before it is hashed.
  while (off < len) {
    const ssize_t w = ::write(t->fd.get(), data + off, len - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->error = "write: " + last_os_error();
      return CURL_WRITEFUNC_ERROR;
    }
    off += static_cast<size_t>(w);
  }
  t->sodium->hash_sha256_update(&t->sha, reinterpret_cast<const unsigned char*>(data), len);
  // Collects the first four body bytes even when they arrive split across chunks: a 2-byte chunk
  // adds 2, and the next chunk adds 2 more.
  if (t->head.size() < 4) t->head.append(data, std::min(len, 4 - t->head.size()));
  t->downloaded += len;
  // An event fires once at least kProgressStep bytes (512 KiB) have arrived since the last one, so
  // event spacing follows chunk boundaries.
  if (t->downloaded - t->last_event >= kProgressStep) {
    t->last_event = t->downloaded;
    t->emit(t->downloaded);
  }
  return len;
}

struct CurlHandle {
  explicit CurlHandle(const net::CurlLibrary& l) : lib(l), h(l.easy_init()) {}
  ~CurlHandle() {
    if (h) lib.easy_cleanup(h);
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  const net::CurlLibrary& lib;
  CURL* h;
};

Status fetch(host::App& app, const SttDownloadSettings& settings, std::string_view model, const std::string& url,
             const std::string& path, const std::string& sha256) {
  auto loaded = net::curl_library();
  if (!loaded) return err("could not create the HTTP client: " + loaded.error());
  const net::CurlLibrary& lib = **loaded;
  CurlHandle c(lib);
  if (!c.h) return err("could not create the HTTP client");
  Transfer t;
  t.lib = &lib;
  t.app = &app;
  t.model = std::string(model);
  t.part_path = path + ".part";
  t.curl = c.h;
  // Only https, also on every redirect: the model file is code-like input to the recogniser.
  const char* protocols = settings.allow_plain_http ? "http,https" : "https";
  lib.easy_setopt(c.h, CURLOPT_URL, url.c_str());
  lib.easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, protocols);
  lib.easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  lib.easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c.h, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  // "*" turns off proxy use for every host.
  lib.easy_setopt(c.h, CURLOPT_NOPROXY, "*");
  lib.easy_setopt(c.h, CURLOPT_USERAGENT, "orvem");
  lib.easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
  // With a limit of 1 byte per second, a transfer that stalls for `stall_timeout` seconds is
  // aborted.
  lib.easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  lib.easy_setopt(c.h, CURLOPT_HEADERFUNCTION, &on_header);
  lib.easy_setopt(c.h, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(c.h, CURLOPT_WRITEFUNCTION, &on_body);
  lib.easy_setopt(c.h, CURLOPT_WRITEDATA, &t);
  auto sodium = update::sodium_library();
  if (!sodium) return err("could not start the digest: " + sodium.error());
  t.sodium = *sodium;
  // The hash state must be ready before easy_perform, because on_body updates it.
  if (t.sodium->hash_sha256_init(&t.sha) != 0) return err("could not start the digest");
  char errbuf[CURL_ERROR_SIZE] = {};
  // `errbuf` lives in this frame, which outlasts the easy_perform call that fills it.
  lib.easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = lib.easy_perform(c.h);
  long code = 0;
  lib.easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &code);
  // A callback's own message takes precedence over libcurl's generic write-error code.
  if (t.error) return err(*t.error);
  // `refused_status` covers a non-2xx status seen in on_body; the second check covers a non-2xx
  // response whose empty body never reached on_body.
  if (t.refused_status || (rc == CURLE_OK && (code < 200 || code > 299))) {
    std::string reason = t.status_reason.empty() ? reason_phrase(code) : t.status_reason;
    return err("download failed: HTTP " + std::to_string(code) + (reason.empty() ? "" : " " + reason));
  }
  // libcurl's detailed error buffer text is preferred, falling back to the generic text for the
  // code.
  if (rc != CURLE_OK) return err(errbuf[0] ? std::string(errbuf) : std::string(lib.easy_strerror(rc)));
  if (!t.fd) {
    // An empty body never reached the write callback.
    t.fd.reset(::open(t.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!t.fd) return err("create temp file: " + last_os_error());
  }
  // A body shorter than announced, or one that is not a model at all (an error page served with 200),
  // must never be installed where the loader will find it.
  if (t.total && t.downloaded != *t.total) {
    return err("download incomplete: received " + std::to_string(t.downloaded) + " of " +
               std::to_string(*t.total) + " bytes");
  }
  if (!looks_like_whisper_model(t.head)) {
    // The `.part` file is closed and removed so a non-model file does not linger.
    t.fd.reset();
    (void)::unlink(t.part_path.c_str());
    return err("downloaded file is not a whisper model");
  }
  // Hex-encodes the digest in lowercase, high nibble first, so byte 0xA5 becomes "a5". The
  // published digest must be written the same way to compare equal.
  unsigned char md[crypto_hash_sha256_BYTES];
  const unsigned int md_len = crypto_hash_sha256_BYTES;
  t.sodium->hash_sha256_final(&t.sha, md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string got;
  for (unsigned int i = 0; i < md_len; ++i) {
    got += kHex[md[i] >> 4];
    got += kHex[md[i] & 15];
  }
  if (got != sha256) {
    t.fd.reset();
    (void)::unlink(t.part_path.c_str());
    return err("downloaded file does not match its published digest");
  }
  // fsync before rename, so the file that appears under the final name has its bytes on disk.
  if (::fsync(t.fd.get()) != 0) return err("write: " + last_os_error());
  t.fd.reset();
  // `.part` sits in the same folder as `path`, so the rename replaces the name in one step.
  if (::rename(t.part_path.c_str(), path.c_str()) != 0) return err("finalize model: " + last_os_error());
  // The final event reports the full total, whatever the last step-based event reported.
  t.emit(t.total ? *t.total : t.downloaded);
  return ok_status();
}

}  // namespace

bool looks_like_whisper_model(std::string_view head) {
  // Heads shorter than four bytes never match.
  if (head.size() < 4) return false;
  uint32_t magic = 0;
  std::memcpy(&magic, head.data(), 4);
  return magic == kWhisperMagic;
}

Status stt_download_model(host::App& app, SttState& state, std::string_view model) {
  auto name = stt_model_file_name(model);
  if (!name) return std::move(name).take_error();
  auto dir = stt_models_dir(app);
  if (!dir) return std::move(dir).take_error();
  const std::string path = *dir + "/" + *name;
  struct stat st {};
  // Any existing entry at the path counts as installed, and its contents are not checked.
  if (::stat(path.c_str(), &st) == 0) return ok_status();
  if (auto made = host::make_dirs(*dir, 0777); !made) return err("create models dir: " + made.error());

  SttDownloadSettings settings;
  {
    // The settings are copied under the lock, so the network work below never holds `state.mu`.
    std::lock_guard lock(state.mu);
    settings = state.settings;
  }
  // Whatever the server says, only the published bytes are installed.
  const auto digest = settings.sha256.find(model);
  if (digest == settings.sha256.end()) return err("no published digest for stt model " + std::string(model));
  {
    std::lock_guard lock(state.mu);
    // `insert` returns false when the name is already present, which refuses a second concurrent
    // download of the same model.
    if (!state.downloading.insert(std::string(model)).second) {
      return err("model '" + std::string(model) + "' is already downloading");
    }
  }
  std::string base = settings.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  Status result = err("download failed");
  // Catching here ensures the model is always removed from `downloading` below, even when fetch
  // throws.
  try {
    result = fetch(app, settings, model, base + "/" + *name, path, digest->second);
  } catch (const std::exception& e) {
    result = err(e.what());
  }
  {
    std::lock_guard lock(state.mu);
    state.downloading.erase(std::string(model));
  }
  return result;
}

}  // namespace orvem::stt
