// The order in which the static initialisers of the library's units run at load: the main
// unit, then the save walk, then the alias helpers and the printer. The loader runs
// .init_array from its first slot, so the test reads that section of the built library
// file and names each slot by the symbol it points at (a unit's initialiser is the local
// function _GLOBAL__sub_I_<source file>).
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::string fileBytes(char const* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 64-bit ELF file's sections, read with bounds checks.
class Elf {
 public:
  explicit Elf(std::string file) : file_(std::move(file)) {
    if (file_.size() < sizeof eh_) return;
    std::memcpy(&eh_, file_.data(), sizeof eh_);
    ok_ = std::memcmp(eh_.e_ident, ELFMAG, SELFMAG) == 0 && eh_.e_ident[EI_CLASS] == ELFCLASS64;
  }
  bool ok() const { return ok_; }

  Elf64_Shdr section(std::size_t i) const {
    Elf64_Shdr h{};
    std::size_t const off = eh_.e_shoff + i * eh_.e_shentsize;
    if (i < eh_.e_shnum && off + sizeof h <= file_.size())
      std::memcpy(&h, file_.data() + off, sizeof h);
    return h;
  }
  // The first section named name, or one of type SHT_NULL.
  Elf64_Shdr section(char const* name) const {
    Elf64_Shdr const names = section(eh_.e_shstrndx);
    for (std::size_t i = 0; i < eh_.e_shnum; ++i) {
      Elf64_Shdr const h = section(i);
      if (string(names, h.sh_name) == name) return h;
    }
    return Elf64_Shdr{};
  }
  template <class T>
  std::vector<T> records(Elf64_Shdr const& h) const {
    std::vector<T> out;
    if (h.sh_type == SHT_NOBITS || h.sh_offset + h.sh_size > file_.size()) return out;
    for (std::size_t at = 0; at + sizeof(T) <= h.sh_size; at += sizeof(T)) {
      T r;
      std::memcpy(&r, file_.data() + h.sh_offset + at, sizeof r);
      out.push_back(r);
    }
    return out;
  }
  std::string string(Elf64_Shdr const& table, std::size_t i) const {
    std::size_t const at = table.sh_offset + i;
    if (i >= table.sh_size || at >= file_.size()) return {};
    return std::string(file_.c_str() + at, strnlen(file_.c_str() + at, file_.size() - at));
  }

 private:
  std::string file_;
  Elf64_Ehdr eh_{};
  bool ok_ = false;
};

// The names of the functions in .init_array's slots, first slot first.
std::vector<std::string> initArrayFunctions(Elf const& elf) {
  Elf64_Shdr const init = elf.section(".init_array");
  // A slot holds its target, or (position-independent code) the relocation's addend does.
  std::vector<Elf64_Addr> targets = elf.records<Elf64_Addr>(init);
  for (Elf64_Rela const& r : elf.records<Elf64_Rela>(elf.section(".rela.dyn"))) {
    if (r.r_offset < init.sh_addr || r.r_offset >= init.sh_addr + init.sh_size) continue;
    Elf64_Addr& slot = targets[(r.r_offset - init.sh_addr) / sizeof(Elf64_Addr)];
    if (slot == 0) slot = static_cast<Elf64_Addr>(r.r_addend);
  }
  Elf64_Shdr const symtab = elf.section(".symtab");
  Elf64_Shdr const strtab = elf.section(symtab.sh_link);
  std::map<Elf64_Addr, std::string> functions;
  for (Elf64_Sym const& s : elf.records<Elf64_Sym>(symtab))
    if (ELF64_ST_TYPE(s.st_info) == STT_FUNC)
      functions.emplace(s.st_value, elf.string(strtab, s.st_name));
  std::vector<std::string> out;
  for (Elf64_Addr a : targets) out.push_back(functions.count(a) ? functions[a] : std::string());
  return out;
}

TEST(UnitInitOrderTest, MainUnitThenSaveWalkThenHelpersThenPrinter) {
  Elf const elf(fileBytes(CLI_LIBRARY_FILE));
  ASSERT_TRUE(elf.ok()) << CLI_LIBRARY_FILE;
  std::vector<std::string> const slots = initArrayFunctions(elf);
  ASSERT_FALSE(slots.empty());

  // Each unit's initialiser, by its source file; the printer's unit may have none.
  std::vector<std::string> const units = {"Catalogue.cpp", "CliSaveWalkType.cpp", "CliCHelpers.cpp",
                                          "CliPrint.cpp"};
  std::vector<std::string> seen;
  for (std::string const& f : slots) {
    for (std::string const& u : units)
      if (f == "_GLOBAL__sub_I_" + u) seen.push_back(u);
  }
  ASSERT_GE(seen.size(), 3u) << "initialisers not found: is the library stripped?";
  ASSERT_LE(seen.size(), units.size());
  EXPECT_EQ(seen, std::vector<std::string>(units.begin(), units.begin() + seen.size()));
}

}  // namespace
