/*
 * Maps image file extensions to media types and back, decodes strict base64, returns an image file
 * as a JSON object holding its base64 text, and saves a pasted image into a per-user private
 * folder. A paste runs through write_temp_image: the media type picks the extension, the text is
 * decoded, pasted_images_dir creates or vets the folder, and the folder is then reopened without
 * following links and checked again through that descriptor before a new file is created inside
 * it. Files get names from a process-wide atomic counter, so concurrent calls in one process try
 * different names.
 */
#include "modules/fs/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/file_read.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "host/page_outbox.h"

namespace orvem::fs {

namespace {
struct ImageKind {
  std::string_view ext;
  std::string_view media;
};
// Both "jpg" and "jpeg" map to image/jpeg; image_extension skips "jpeg", so a pasted JPEG always
// gets ".jpg".
constexpr std::array<ImageKind, 7> kByExtension = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
}};

// The extension of the last component: after its last ".", unless that dot begins the name.
std::optional<std::string> extension_of(std::string_view path) {
  auto name = paths::file_name(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // A leading dot is a hidden name, not an extension, so ".png" has none; "shot." yields an empty
  // extension, which matches no entry.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// Value of one symbol of the standard alphabet; "=", "-", "_" and every other byte give -1.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string invalid_symbol(std::string_view what, unsigned char c, size_t offset) {
  // The symbol appears as its byte value, e.g. "-" at index 3 gives "Invalid symbol 45, offset 3."
  return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

std::atomic<uint64_t> g_paste_counter{0};
}  // namespace

std::optional<std::string> image_media_type(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext) return std::nullopt;
  // Lowercased first, so "a.PNG" gives image/png.
  const std::string lower = text::ascii_lower(*ext);
  for (const auto& k : kByExtension) {
    if (k.ext == lower) return std::string(k.media);
  }
  return std::nullopt;
}

std::optional<std::string> image_extension(std::string_view media_type) {
  for (const auto& k : kByExtension) {
    // The match on the media type is exact, so "image/PNG" yields none.
    if (k.media == media_type && k.ext != "jpeg") return std::string(k.ext);
  }
  return std::nullopt;
}

Result<std::string> base64_decode(std::string_view in) {
  // Padding is part of the text: a length that is not a multiple of 4 is never valid.
  size_t pad = 0;
  while (pad < in.size() && pad < 2 && in[in.size() - 1 - pad] == '=') ++pad;
  // Only the trailing "=" (at most two) are excluded here; "abc===" leaves one "=" in the body,
  // which the loop rejects.
  const size_t body = in.size() - pad;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    const int v = sextet(c);
    if (v < 0) {
      // A "=" inside the text is padding in the wrong place.
      if (c == '=' && i % 4 >= 2) return err("Invalid padding.");
      return err(invalid_symbol("Invalid symbol", c, i));
    }
    // Each symbol adds 6 bits and a byte is emitted once 8 are pending; older bits shift out of
    // the 32-bit accumulator harmlessly. For "TWE=": T=19, W=22 give 12 bits and byte 77 ("M")
    // with 4 left; E=4 gives byte 97 ("a") with 2 zero bits left.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  const size_t rem = body % 4;
  // Symbol errors from the loop come first; then the length and padding rules: one symbol of a
  // group holds no whole byte, and the symbols of the last group plus padding must make exactly 4,
  // so "TWE" and "TWE==" both fail.
  if (rem == 1) return err("Invalid input length.");
  if (pad > 0 && (rem == 0 || rem + pad != 4)) return err("Invalid padding.");
  if (rem != 0 && pad == 0) return err("Invalid padding.");
  // The bits after the last whole byte must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return err(invalid_symbol("Invalid last symbol", static_cast<unsigned char>(in[body - 1]), body - 1));
  }
  return out;
}

Result<Json> read_image_base64(const std::string& path) {
  // The type comes from the name alone, so an unsupported file fails before the disk is touched.
  auto media = image_media_type(path);
  if (!media) return err("Unsupported image type: " + path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(last_os_error());
  const auto size = static_cast<uint64_t>(st.st_size);
  // The stat size is checked first so an oversized file is refused without reading it; the
  // reported "size" is this stat value.
  if (size > kMaxImageBytes) {
    return err("Image too large (" + std::to_string(size) + " bytes, limit " + std::to_string(kMaxImageBytes) + ")");
  }
  auto bytes = read_regular_file(path, ReadOptions{.max_bytes = kMaxImageBytes});
  if (!bytes) {
    // A directory gets the system's EISDIR text instead of the reader's own message.
    if (bytes.error().kind == ReadFailure::Kind::IsDirectory) return err(os_error_text(EISDIR));
    return err(bytes.error().text());
  }
  Json j = Json::object();
  j["media_type"] = *media;
  j["base64"] = host::base64_encode(*bytes);
  j["size"] = size;
  return j;
}

namespace {
// An existing folder is used only when it is a real directory of ours; one that others can enter is
// closed to them first.
Status check_private_dir(const std::string& dir) {
  struct stat st {};
  // lstat so that a link to a folder is refused rather than followed.
  if (::lstat(dir.c_str(), &st) != 0) return err(last_os_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return err("the folder for pasted images is not a private folder of this user: " + dir);
  }
  // Permissions are reset only when group or other bits are set.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return err(last_os_error());
  return ok_status();
}

std::optional<std::string> runtime_dir() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  // Used only when absolute, an existing directory and owned by the effective user; otherwise the
  // temporary folder is used.
  if (!v || v[0] != '/') return std::nullopt;
  struct stat st {};
  if (::stat(v, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  return std::string(v);
}
}  // namespace

Result<std::string> pasted_images_dir() {
  std::string dir;
  if (auto run = runtime_dir()) {
    dir = *run + "/orvem-pasted-images";
  } else {
    const char* t = std::getenv("TMPDIR");
    const std::string tmp = (t && t[0] == '/') ? t : "/tmp";
    // The uid in the name keeps users of a shared temporary folder apart; a relative or unset
    // TMPDIR falls back to "/tmp".
    dir = tmp + "/orvem-pasted-images-" + std::to_string(::geteuid());
  }
  // An existing folder is accepted here and vetted by check_private_dir next.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(last_os_error());
  if (auto s = check_private_dir(dir); !s) return std::move(s).take_error();
  return dir;
}

Result<std::string> write_temp_image(std::string_view base64, std::string_view media_type) {
  auto ext = image_extension(media_type);
  if (!ext) return err("Unsupported image type: " + std::string(media_type));
  auto bytes = base64_decode(base64);
  if (!bytes) return std::move(bytes).take_error();
  auto dir = pasted_images_dir();
  if (!dir) return std::move(dir).take_error();
  // The checks below go through this descriptor, and every file is created relative to it, so they
  // apply to the folder actually written into.
  UniqueFd dfd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd) return err(last_os_error());
  struct stat st {};
  if (::fstat(dfd.get(), &st) != 0) return err(last_os_error());
  // Unlike check_private_dir, open group or other bits are an error here, not repaired.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return err("the folder for pasted images is not a private folder of this user: " + *dir);
  }
  // A name left by an earlier process with the same id is never reused or written through.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Each attempt takes a fresh counter value; only EEXIST moves on to the next name.
    const uint64_t n = g_paste_counter.fetch_add(1);
    const std::string name = "paste-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "." + *ext;
    UniqueFd fd(::openat(dfd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return err(last_os_error());
    }
    std::string_view rest = *bytes;
    while (!rest.empty()) {
      // Partial writes continue from where they stopped, and EINTR is retried.
      const ssize_t w = ::write(fd.get(), rest.data(), rest.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        std::string e = last_os_error();
        ::unlinkat(dfd.get(), name.c_str(), 0);
        return err(std::move(e));
      }
      rest.remove_prefix(static_cast<size_t>(w));
    }
    return *dir + "/" + name;
  }
  // All 1000 names already existed.
  return err(os_error_text(EEXIST));
}

}  // namespace orvem::fs
