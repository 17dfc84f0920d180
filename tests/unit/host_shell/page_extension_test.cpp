/*
 * Checks how the host reads the protocol number an extension module carries in its ELF protocol
 * section, how that number appears in a web-process-N folder name, and how choose_page_extension
 * picks the folder handed to WebKit. Test files are built in memory: elf_image makes a minimal,
 * section-only ELF image for this machine, and extension_of adds a protocol section to it. The
 * test program itself is read too, since it carries protocol 7 in the same section. The choosing
 * test lays out files under a fresh temporary prefix for each case.
 */
#include "host/page_extension.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

// This test program carries a protocol section of its own, as the extension does, so that a file the
// real toolchain made is read too.
extern "C" __attribute__((used, section(ORVEM_PAGE_PROTOCOL_SECTION))) const char orvem_test_page_protocol[] = "7";

namespace orvem::host {
namespace {

// A small ELF file of this machine's kind holding the named sections (and the table of their names).
std::string elf_image(const std::vector<std::pair<std::string, std::string>>& sections) {
  using Ehdr = ElfW(Ehdr);
  using Shdr = ElfW(Shdr);
  // Name offset 0 must be the empty string, for the all-zero section header every ELF section
  // table starts with.
  std::string names(1, '\0'), data;
  std::vector<Shdr> table(1, Shdr{});
  // Each section's name offset is where its name starts in names, and its bytes follow the
  // previous section's, right after the ELF header.
  auto add = [&](const std::string& name, const std::string& bytes, uint32_t type) {
    Shdr s{};
    s.sh_name = static_cast<uint32_t>(names.size());
    names += name + '\0';
    s.sh_type = type;
    s.sh_offset = sizeof(Ehdr) + data.size();
    s.sh_size = bytes.size();
    data += bytes;
    table.push_back(s);
  };
  for (const auto& [name, bytes] : sections) add(name, bytes, SHT_PROGBITS);
  // The string table's index, taken before it is pushed, becomes e_shstrndx.
  const size_t names_index = table.size();
  Shdr strtab{};
  // Its own name is added before sh_size is taken, so the table's size includes it.
  strtab.sh_name = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  strtab.sh_type = SHT_STRTAB;
  strtab.sh_offset = sizeof(Ehdr) + data.size();
  strtab.sh_size = names.size();
  data += names;
  table.push_back(strtab);

  // Word size and byte order are this build's, which the reader requires. There are no program
  // headers: the layout is header, section data, then section table.
  Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  eh.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Ehdr);
  eh.e_shoff = sizeof(Ehdr) + data.size();
  eh.e_shentsize = sizeof(Shdr);
  eh.e_shnum = static_cast<uint16_t>(table.size());
  eh.e_shstrndx = static_cast<uint16_t>(names_index);
  std::string out(reinterpret_cast<const char*>(&eh), sizeof eh);
  out += data;
  out.append(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(Shdr));
  return out;
}

std::string extension_of(const std::string& protocol) {
  // A filler .text section, then the digits with a trailing NUL, as a char array placed in the
  // section would have.
  return elf_image({{".text", std::string(64, '\x90')}, {ORVEM_PAGE_PROTOCOL_SECTION, protocol + '\0'}});
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PageExtensionProtocol, IsReadFromTheFilesOwnSection) {
  const std::string good = extension_of("3");
  std::string other_class = good;
  // The same file claiming the other word size.
  other_class[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  std::string section_past_the_end = good;
  {
    // The protocol section's offset moved past the end of the file.
    using Ehdr = ElfW(Ehdr);
    using Shdr = ElfW(Shdr);
    Ehdr eh;
    std::memcpy(&eh, good.data(), sizeof eh);
    Shdr s;
    // Section 2 is the protocol section, since 0 is the null section and 1 is .text. Its offset is
    // moved to the last byte, so its contents run past the end.
    const size_t at = eh.e_shoff + 2 * sizeof(Shdr);
    std::memcpy(&s, good.data() + at, sizeof s);
    s.sh_offset = good.size() - 1;
    std::memcpy(section_past_the_end.data() + at, &s, sizeof s);
  }
  struct Case {
    const char* what;
    std::string file;
    std::string error;  // empty: protocol 3
  } cases[] = {
      {"the extension's form", good, ""},
      {"digits without their NUL", elf_image({{ORVEM_PAGE_PROTOCOL_SECTION, "3"}}), ""},
      {"no protocol section", elf_image({{".text", "x"}}), "it carries no protocol version: it has no section .orvem_page_protocol"},
      {"an empty section", elf_image({{ORVEM_PAGE_PROTOCOL_SECTION, ""}}), "its protocol version is not a number"},
      {"a leading zero", extension_of("03"), "its protocol version is not a number"},
      {"not digits", extension_of("3a"), "its protocol version is not a number"},
      {"not ELF", "#!/bin/sh\nexit 0\n", "it carries no protocol version: it is not an ELF file"},
      {"another class", other_class, "it carries no protocol version: it is not built for this machine"},
      {"a section past the end", section_past_the_end,
       "it carries no protocol version: its section .orvem_page_protocol is damaged or cut short"},
  };
  // An empty error means protocol 3 is expected. The trailing NUL is optional, but a leading zero,
  // an empty section or a non-digit is not a number.
  for (const auto& c : cases) {
    auto r = page_extension_protocol(c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(*r, 3u) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  // Cut anywhere, the file is refused; nothing is read past its end (the sanitizers would say).
  for (size_t n = 0; n < good.size(); ++n) {
    std::string cut = good.substr(0, n);
    // Lets the allocation end where the cut does, so a read past n bytes leaves the buffer.
    cut.shrink_to_fit();
    EXPECT_FALSE(page_extension_protocol(cut)) << "cut to " << n << " bytes";
  }
  // A file the toolchain made: this test program.
  auto own = page_extension_protocol(slurp("/proc/self/exe"));
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, 7u);
}

TEST(PageExtensionProtocol, TheFolderNameCarriesIt) {
  // The number must be a positive decimal without leading zeros and must end the name. Ten digits
  // are refused even though 1234567890 fits in uint32_t.
  EXPECT_EQ(page_extension_folder_name(4), "web-process-4");
  struct Case {
    const char* name;
    bool ok;
    uint32_t protocol;
  } cases[] = {{"web-process-1", true, 1},     {"web-process-123456789", true, 123456789},
               {"web-process", false, 0},      {"web-process-", false, 0},
               {"web-process-0", false, 0},    {"web-process-01", false, 0},
               {"web-process-1a", false, 0},   {"web-process-1234567890", false, 0},
               {"web-process-1/", false, 0},   {"orvem-page.so", false, 0}};
  for (const auto& c : cases) {
    uint32_t protocol = 0;
    EXPECT_EQ(page_extension_folder_protocol(c.name, protocol), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(protocol, c.protocol) << c.name;
    }
  }
}

// A program in prefix/bin, with the extensions each case lays out; the program speaks protocol 1.
TEST(ChoosePageExtension, OnlyAnExtensionOfTheProgramsProtocolIsHandedToWebKit) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // under prefix/
    std::string folder;  // chosen, under prefix/; empty: none
    std::string why_not;  // "{prefix}" stands for the prefix
    bool refused;
  } cases[] = {
      {"installed", {{"lib/orvem/web-process-1/orvem-page.so", extension_of("1")}}, "lib/orvem/web-process-1", "", false},
      {"beside the program", {{"bin/web-process-1/orvem-page.so", extension_of("1")}}, "bin/web-process-1", "", false},
      {"none", {{"lib/orvem/orvem-recogniser.so.1", "m"}}, "", "no web process extension beside the program", false},
      {"only another protocol's folder",
       {{"lib/orvem/web-process-2/orvem-page.so", extension_of("2")}},
       "",
       "the web process extension in {prefix}/lib/orvem/web-process-2 is of protocol 2; this program speaks protocol 1",
       true},
      {"another protocol's file in the program's folder",
       {{"lib/orvem/web-process-1/orvem-page.so", extension_of("2")}},
       "",
       "{prefix}/lib/orvem/web-process-1/orvem-page.so is of protocol 2; this program speaks protocol 1",
       true},
      {"a file without a protocol",
       {{"lib/orvem/web-process-1/orvem-page.so", "not a module"}},
       "",
       "{prefix}/lib/orvem/web-process-1/orvem-page.so is not the program's web process extension: it carries no "
       "protocol version: it is not an ELF file",
       true},
      {"a bad one installed, a good one beside the program",
       {{"lib/orvem/web-process-1/orvem-page.so", extension_of("2")}, {"bin/web-process-1/orvem-page.so", extension_of("1")}},
       "bin/web-process-1",
       "",
       false},
  };
  // Each case gets a fresh prefix with an empty bin folder, and the choice is made for prefix/bin
  // and protocol 1. refused is set only when an extension was found but rejected. A good one
  // beside the program wins over a rejected installed one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orvem::testing::TempDir dir;
    const std::string prefix = dir.mkdir("prefix");
    dir.mkdir("prefix/bin");
    for (const auto& [rel, bytes] : c.files) dir.write("prefix/" + rel, bytes);
    const PageExtensionChoice got = choose_page_extension(prefix + "/bin", 1);
    EXPECT_EQ(got.folder, c.folder.empty() ? "" : prefix + "/" + c.folder);
    std::string why = c.why_not;
    // Eight is the length of "{prefix}", and only its first occurrence is replaced.
    if (auto at = why.find("{prefix}"); at != std::string::npos) why.replace(at, 8, prefix);
    EXPECT_EQ(got.why_not, why);
    EXPECT_EQ(got.refused, c.refused);
  }
}

}  // namespace
}  // namespace orvem::host
