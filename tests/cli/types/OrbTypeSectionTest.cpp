// The .orb.type section of the built library file: the library's type names, each with
// its zero byte, in a fixed order with two bytes of padding, in an allocated, writable
// section aligned to 4. Read straight from the file's ELF section headers.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string fileBytes(char const* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Section {
  Elf64_Shdr header{};
  std::string bytes;
  bool found = false;
};

// The section named name of a 64-bit little-endian ELF file, bounds-checked.
Section findSection(std::string const& file, char const* name) {
  Section s;
  Elf64_Ehdr eh;
  if (file.size() < sizeof eh) return s;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return s;
  auto header = [&](std::size_t i) {
    Elf64_Shdr h{};
    std::size_t off = eh.e_shoff + i * eh.e_shentsize;
    if (off + sizeof h <= file.size()) std::memcpy(&h, file.data() + off, sizeof h);
    return h;
  };
  Elf64_Shdr names = header(eh.e_shstrndx);
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr h = header(i);
    std::size_t at = names.sh_offset + h.sh_name;
    if (at >= file.size() || std::strcmp(file.c_str() + at, name) != 0) continue;
    s.header = h;
    s.found = true;
    if (h.sh_offset + h.sh_size <= file.size()) s.bytes = file.substr(h.sh_offset, h.sh_size);
    return s;
  }
  return s;
}

TEST(OrbTypeSectionTest, HoldsTheTwelveTypeNamesWithTheirPadding) {
  std::string const file = fileBytes(CLI_LIBRARY_FILE);
  ASSERT_FALSE(file.empty()) << CLI_LIBRARY_FILE;
  Section const s = findSection(file, ".orb.type");
  ASSERT_TRUE(s.found);

  std::string want;
  for (char const* n : {"Cli::CHelpers", "Cli::AaaCliConfig", "Cli::ConfigHistoryTrapStatus",
                        "Cli::ConfigHistory", "Cli::HistoryEventTableIndex",
                        "Cli::HistoryEventTableEntry", "Cli::HistoryEventConfigMedium"})
    want.append(n).push_back('\0');
  want.append(2, '\0');
  EXPECT_EQ(want.size() % 4, 0u) << "Cli::HistoryEventCommandSource starts on a multiple of 4";
  for (char const* n : {"Cli::HistoryEventCommandSource", "Cli::Status", "Cli::Config",
                        "Cli::Config::Alias", "Cli::CliSaveWalk"})
    want.append(n).push_back('\0');
  ASSERT_EQ(want.size(), 259u);

  EXPECT_EQ(s.header.sh_type, static_cast<Elf64_Word>(SHT_PROGBITS));
  EXPECT_EQ(s.header.sh_size, 259u);
  EXPECT_EQ(s.header.sh_addralign, 4u);
  EXPECT_EQ(s.header.sh_addr % 4, 0u);
  EXPECT_EQ(s.header.sh_flags & (SHF_ALLOC | SHF_WRITE),
            static_cast<Elf64_Xword>(SHF_ALLOC | SHF_WRITE));
  EXPECT_EQ(s.header.sh_flags & SHF_EXECINSTR, 0u);
  EXPECT_EQ(s.bytes, want);
}

}  // namespace
