/*
 * Decides which folder, if any, the web context gets as its extension folder, by reading the
 * extension file's bytes without loading it. choose_page_extension walks page_extension_bases in
 * order and looks for web-process-N/ holding the extension file, where N is the program's
 * protocol. It reads that file with a size cap and accepts it only when the decimal text in its
 * protocol section equals N; elf_section checks every header offset against the file's size before
 * using it. When nothing is accepted, the result says why: the first refusal seen, else the
 * highest other protocol in the first base that has one, else that there is none.
 */
#include "host/page_extension.h"

#include <dirent.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/file_read.h"
#include "core/paths.h"

namespace orvem::host {

namespace {

// Taken from the protocol macros, so the prefix used to build folder names and the one used to
// parse them cannot drift apart.
constexpr std::string_view kFolderPrefix = ORVEM_PAGE_EXTENSION_FOLDER_PREFIX;
constexpr std::string_view kFile = ORVEM_PAGE_EXTENSION_FILE;
constexpr std::string_view kSection = ORVEM_PAGE_PROTOCOL_SECTION;
// Far above what the extension weighs; a larger file is not one.
constexpr uint64_t kMaxFileBytes = 64u << 20;

// A version number: decimal, no leading zero, at most nine digits.
std::optional<uint32_t> version_number(std::string_view digits) {
  // A leading zero is refused so that each number has one spelling: "web-process-02" is not
  // protocol 2, and "0" itself is never accepted. At most nine digits keeps n below 10^9, so n *
  // 10 + digit cannot overflow uint32_t.
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return std::nullopt;
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Example: "123" gives 1, then 12, then 123; a non-digit anywhere refuses the whole text.
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

// Written as a subtraction so nothing can wrap: offset is checked first, so size - offset cannot
// underflow. Example: size 100, offset 90, length 20 gives 20 > 10, false.
bool within(uint64_t offset, uint64_t length, size_t size) { return offset <= size && length <= size - offset; }

template <typename T>
T read_at(std::string_view image, uint64_t offset) {
  // memcpy reads the header from any alignment of the byte buffer; the caller must already have
  // checked that offset + sizeof(T) lies inside the image.
  T out;
  std::memcpy(&out, image.data() + offset, sizeof out);
  return out;
}

// The bytes of the section called `name` in an ELF file of this program's own class and byte order
// (the only kind WebKit could load beside it). Every offset is checked against the file's size.
Result<std::string_view> elf_section(std::string_view image, std::string_view name) {
  using Ehdr = ElfW(Ehdr);
  using Shdr = ElfW(Shdr);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr unsigned char kData = ELFDATA2LSB;
#else
  constexpr unsigned char kData = ELFDATA2MSB;
#endif
  constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  // The size check comes before read_at<Ehdr>, which would otherwise read past a short buffer.
  if (image.size() < sizeof(Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return err("it is not an ELF file");
  const auto eh = read_at<Ehdr>(image, 0);
  // Headers are read through the native ElfW layout, so a file of another class or byte order
  // would be misread field by field and is refused instead.
  if (eh.e_ident[EI_CLASS] != kClass || eh.e_ident[EI_DATA] != kData) return err("it is not built for this machine");
  if (eh.e_shoff == 0 || eh.e_shnum == 0) return err("it has no section table");
  // section(i) steps by sizeof(Shdr), so a different e_shentsize would misplace every entry. The
  // table size is multiplied in uint64_t before the range check.
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum ||
      !within(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Shdr), image.size()))
    return err("its section table is damaged or cut short");
  // Valid only after the check above: every i below e_shnum then lies inside the image.
  auto section = [&](size_t i) { return read_at<Shdr>(image, eh.e_shoff + i * sizeof(Shdr)); };
  const Shdr names = section(eh.e_shstrndx);
  // Every name lookup below indexes this table, so its type and bounds are checked once here.
  if (names.sh_type != SHT_STRTAB || !within(names.sh_offset, names.sh_size, image.size()))
    return err("its section names are damaged or cut short");
  const std::string_view strings = image.substr(names.sh_offset, names.sh_size);
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Shdr s = section(i);
    // A name that starts outside the table, or has no terminating NUL, cannot match and is skipped
    // rather than failing the whole file.
    if (s.sh_name >= strings.size()) continue;
    const std::string_view rest = strings.substr(s.sh_name);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos || rest.substr(0, end) != name) continue;
    // An SHT_NOBITS section occupies no bytes in the file, so its offset and size name nothing
    // readable. The first section with the wanted name decides.
    if (s.sh_type == SHT_NOBITS || !within(s.sh_offset, s.sh_size, image.size()))
      return err("its section " + std::string(name) + " is damaged or cut short");
    return image.substr(s.sh_offset, s.sh_size);
  }
  return err("it has no section " + std::string(name));
}

// The protocols of extensions in `base` other than `protocol`, lowest first.
std::vector<uint32_t> other_protocols(const std::string& base, uint32_t protocol) {
  std::vector<uint32_t> out;
  DIR* d = ::opendir(base.c_str());
  // A base that cannot be opened contributes no protocols; it is not an error.
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    uint32_t n = 0;
    // Only folders whose names parse as a protocol and that actually hold the extension file
    // count; an empty web-process-N/ is ignored.
    if (page_extension_folder_protocol(e->d_name, n) && n != protocol &&
        paths::exists(base + "/" + e->d_name + "/" + std::string(kFile)))
      out.push_back(n);
  }
  ::closedir(d);
  // Sorted so that the caller's back() is the highest protocol found.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// For any nonzero protocol this and page_extension_folder_protocol invert each other: 2 gives
// "web-process-2", which parses back to 2.
std::string page_extension_folder_name(uint32_t protocol) { return std::string(kFolderPrefix) + std::to_string(protocol); }

bool page_extension_folder_protocol(std::string_view name, uint32_t& protocol) {
  // On false, `protocol` is left as it was.
  if (!name.starts_with(kFolderPrefix)) return false;
  auto n = version_number(name.substr(kFolderPrefix.size()));
  if (!n) return false;
  protocol = *n;
  return true;
}

Result<uint32_t> page_extension_protocol(std::string_view file) {
  auto section = elf_section(file, kSection);
  if (!section) return err("it carries no protocol version: " + section.error());
  // Only the text before the first NUL is read; with no NUL, find gives npos and the whole section
  // is taken. Example: bytes "2\0" give "2".
  const std::string_view text = section->substr(0, section->find('\0'));
  auto n = version_number(text);
  if (!n) return err("its protocol version is not a number");
  return *n;
}

std::vector<std::string> page_extension_bases(const std::string& program_dir) {
  // The order matters: choose_page_extension takes the first base whose extension is accepted, so
  // lib/orvem beside the program's parent folder wins over the program's own folder.
  return {paths::parent(program_dir) + "/lib/orvem", program_dir};
}

PageExtensionChoice choose_page_extension(const std::string& program_dir, uint32_t protocol) {
  const std::string speaks = "this program speaks protocol " + std::to_string(protocol);
  PageExtensionChoice out;
  for (const std::string& base : page_extension_bases(program_dir)) {
    const std::string folder = base + "/" + page_extension_folder_name(protocol);
    const std::string file = folder + "/" + std::string(kFile);
    // A missing file is not a refusal; only a file that is there but unusable sets `refused`.
    if (!paths::exists(file)) continue;
    ReadOptions opts;
    // Caps the read, so an oversized file at this path fails to read instead of being taken into
    // memory whole.
    opts.max_bytes = kMaxFileBytes;
    auto bytes = read_regular_file(file, opts);
    std::string why;
    if (!bytes) {
      why = "cannot read " + file + ": " + bytes.error().text();
    } else if (auto found = page_extension_protocol(*bytes); !found) {
      why = file + " is not the program's web process extension: " + found.error();
    } else if (*found != protocol) {
      why = file + " is of protocol " + std::to_string(*found) + "; " + speaks;
    } else {
      // A fresh result, so that a refusal recorded for an earlier base does not travel with an
      // extension accepted in a later one.
      PageExtensionChoice chosen;
      chosen.folder = folder;
      return chosen;
    }
    // The first refusal is the one to report; a later place may still hold a good one.
    if (!out.refused) out.why_not = why;
    out.refused = true;
  }
  // A refusal of a file in the program's own folder name outranks any report about other
  // protocols.
  if (out.refused) return out;
  // Only reached when no base holds web-process-N for the program's N. Example: protocol 2, with
  // web-process-1 and web-process-3 in lib/orvem, reports the one of protocol 3.
  for (const std::string& base : page_extension_bases(program_dir)) {
    auto others = other_protocols(base, protocol);
    if (others.empty()) continue;
    out.refused = true;
    out.why_not = "the web process extension in " + base + "/" + page_extension_folder_name(others.back()) +
                  " is of protocol " + std::to_string(others.back()) + "; " + speaks;
    return out;
  }
  // Here `refused` stays false and `folder` empty: there is simply no extension.
  out.why_not = "no web process extension beside the program";
  return out;
}

}  // namespace orvem::host
