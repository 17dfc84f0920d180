/*
 * Unpacks a gzip-compressed tar held in memory and picks out exactly one program, one recogniser
 * module and one page extension. gunzip inflates the whole stream under a byte cap and rejects
 * truncated or trailing data; read_release_archive then walks the 512-byte tar blocks, checking
 * each header's checksum, rebuilding the name from the ustar prefix and sorting each plain file by
 * its path. Listed folders from a fixed set are skipped, anything else aborts, and a result is
 * returned only when all three files were found.
 */
#include "modules/update/release_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "host/page_extension.h"
#include "modules/stt/recogniser_abi.h"

namespace orvem::update {
namespace {

constexpr size_t kBlock = 512;
constexpr std::string_view kProgramEntry = "bin/orvem";
constexpr std::string_view kModuleFolder = "lib/orvem/";
constexpr std::string_view kExtensionFile = ORVEM_PAGE_EXTENSION_FILE;

Err invalid(const std::string& why) { return err("the update archive is not valid: " + why); }

Result<std::string> gunzip(std::string_view in, uint64_t max_out) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip wrapper, nothing else.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return invalid("the decompressor failed to start");
  // Ends the inflate stream on every return path below, including the error returns inside the
  // loop.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{zs};
  std::string out;
  std::array<char, 64 * 1024> buf;
  // zlib's input pointer is not const, but inflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // zlib counts in uInt; an archive is capped far below 4 GiB by the download limit anyway.
  if (in.size() > std::numeric_limits<uInt>::max()) return invalid("too large");
  zs.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = buf.size() - zs.avail_out;
    // The cap is checked before appending, so the output never exceeds max_out: with max_out
    // 100000, rounds of 65536 and 40000 bytes total 105536 and fail on the second round.
    if (out.size() + got > max_out) return invalid("it unpacks to more than " + std::to_string(max_out) + " bytes");
    out.append(buf.data(), got);
    if (rc == Z_STREAM_END) break;
    // Input used up without reaching the stream end means the gzip data was cut short.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return invalid("it ends early");
    if (rc != Z_OK) return invalid(std::string("not gzip data: ") + (zs.msg ? zs.msg : "inflate failed"));
  }
  // Anything left after the end of the first gzip stream, such as a second member, is refused.
  if (zs.avail_in != 0) return invalid("bytes follow the compressed data");
  return out;
}

// A tar number: octal digits, padded with blanks or NULs.
std::optional<uint64_t> octal(std::string_view field) {
  // Leading blanks are skipped; "0000644\0" gives 420, while a field of only blanks or NULs has no
  // digit and gives nothing.
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  uint64_t n = 0;
  bool any = false;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Refuses a value that would overflow when shifted by one more octal digit.
    if (n > (std::numeric_limits<uint64_t>::max() >> 3)) return std::nullopt;
    n = n * 8 + static_cast<uint64_t>(field[i] - '0');
    any = true;
  }
  // Only blanks or NULs may follow the digits.
  for (; i < field.size(); ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  if (!any) return std::nullopt;
  return n;
}

// A field filled to its full length has no NUL and is taken whole.
std::string_view c_string(std::string_view field) { return field.substr(0, field.find('\0')); }

bool checksum_matches(std::string_view header) {
  auto stored = octal(header.substr(148, 8));
  if (!stored) return false;
  uint64_t sum = 0;
  // The checksum is the plain byte sum of the whole header with its own eight-byte field counted
  // as blanks, compared with the octal value stored in that field.
  for (size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  return sum == *stored;
}

// "./a/b/" -> "a/b"
std::string normalise(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // A lone "/" stays as it is, because only names longer than one character lose trailing slashes;
  // "././bin/orvem" becomes "bin/orvem".
  return name;
}

// "lib/orvem/web-process-N" (a folder) or, with `file`, "lib/orvem/web-process-N/orvem-page.so": N.
bool extension_path(std::string_view name, bool file, uint32_t& protocol) {
  if (!name.starts_with(kModuleFolder)) return false;
  name.remove_prefix(kModuleFolder.size());
  // For a file, the part after the first slash must be exactly the extension's file name, and only
  // the folder part before it is parsed for the protocol.
  if (file) {
    const size_t slash = name.find('/');
    if (slash == std::string_view::npos || name.substr(slash + 1) != kExtensionFile) return false;
    name = name.substr(0, slash);
  }
  return host::page_extension_folder_protocol(name, protocol);
}

}  // namespace

bool recogniser_file_abi(std::string_view name, uint32_t& abi) {
  constexpr std::string_view kPrefix = ORVEM_RECOGNISER_FILE_PREFIX;
  if (!name.starts_with(kPrefix)) return false;
  std::string_view digits = name.substr(kPrefix.size());
  // At most nine digits keep n * 10 within uint32; a leading zero is refused, so a bare "0" fails
  // and N is never 0.
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return false;
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  abi = n;
  return true;
}

Result<ReleaseArchive> read_release_archive(std::string_view gzip_bytes, uint64_t max_unpacked_bytes) {
  auto unpacked = gunzip(gzip_bytes, max_unpacked_bytes);
  if (!unpacked) return std::move(unpacked).take_error();
  std::string_view tar = *unpacked;

  ReleaseArchive out;
  bool have_program = false, have_module = false, have_extension = false;
  size_t at = 0;
  for (;;) {
    // at is always a multiple of 512 and never past the end, because each body's padded size is
    // checked below, so this subtraction cannot wrap.
    if (tar.size() - at < kBlock) return invalid("the tar data ends inside a header");
    std::string_view header = tar.substr(at, kBlock);
    at += kBlock;
    // The first all-zero block ends the archive; whatever follows it is not read.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
    if (!checksum_matches(header)) return invalid("a tar header's checksum does not match");
    std::string name(c_string(header.substr(0, 100)));
    // POSIX ustar keeps a name's leading folders in a prefix field; GNU's format ("ustar  ") keeps
    // other fields there.
    if (header.substr(257, 8) == std::string_view("ustar\0" "00", 8)) {
      std::string_view prefix = c_string(header.substr(345, 155));
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    name = normalise(std::move(name));
    auto size = octal(header.substr(124, 12));
    if (!size) return invalid(name + " has no readable size");
    const char type = header[156];
    if (type == '5') {
      if (*size != 0) return invalid(name + " is a folder with content");
      uint32_t protocol = 0;
      // Only bin, lib, lib/orvem and extension folders may be listed; they carry no data and are
      // skipped.
      if (name == "bin" || name == "lib" || name == "lib/orvem" || extension_path(name, false, protocol)) continue;
      return invalid("it holds the folder " + name + ", which is not part of a release");
    }
    // Type '0' and the older NUL type are plain files; links, devices and every other type are
    // refused.
    if (type != '0' && type != '\0') return invalid(name + " is not a plain file");
    // Bodies are padded to whole blocks: a size of 1000 takes 1024 bytes, a size of 0 takes none.
    const uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    if (padded > tar.size() - at) return invalid(name + " is cut short");
    std::string body(tar.substr(at, *size));
    at += padded;

    uint32_t abi = 0;
    // Each of the three kinds may appear once; a second one, or any other file, makes the archive
    // invalid.
    if (name == kProgramEntry) {
      if (have_program) return invalid("it holds " + name + " twice");
      have_program = true;
      out.program = std::move(body);
    } else if (name.starts_with(kModuleFolder) && recogniser_file_abi(name.substr(kModuleFolder.size()), abi)) {
      if (have_module) return invalid("it holds more than one speech recogniser module");
      have_module = true;
      // The module name is kept without its folder, the name under which it goes into the module
      // folder.
      out.module_name = name.substr(kModuleFolder.size());
      out.module_abi = abi;
      out.module = std::move(body);
    } else if (uint32_t protocol = 0; extension_path(name, true, protocol)) {
      if (have_extension) return invalid("it holds more than one web process extension");
      have_extension = true;
      out.page_protocol = protocol;
      out.extension = std::move(body);
    } else {
      return invalid("it holds " + name + ", which is not part of a release");
    }
  }
  // All three files are required, and they are checked in this order, so a missing program is
  // reported first.
  if (!have_program) return invalid("it holds no " + std::string(kProgramEntry));
  if (!have_module) return invalid("it holds no " + std::string(kModuleFolder) + ORVEM_RECOGNISER_FILE_PREFIX + "N");
  if (!have_extension)
    return invalid("it holds no " + std::string(kModuleFolder) + ORVEM_PAGE_EXTENSION_FOLDER_PREFIX "N/" +
                   std::string(kExtensionFile));
  if (out.program.empty()) return invalid(std::string(kProgramEntry) + " is empty");
  return out;
}

}  // namespace orvem::update
