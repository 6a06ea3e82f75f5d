// Lists the defined dynamic symbols of an ELF shared library, as the dynamic
// linker sees them, without running any external tool.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

inline std::set<std::string> DefinedDynamicSymbols(const std::string &path) {
  std::set<std::string> names;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  const auto *pHeader = reinterpret_cast<const Elf64_Ehdr *>(file.data());
  if (pHeader->e_shoff == 0 || pHeader->e_shoff + uint64_t(pHeader->e_shnum) * sizeof(Elf64_Shdr) > file.size())
    return names;
  const auto *pSections = reinterpret_cast<const Elf64_Shdr *>(file.data() + pHeader->e_shoff);
  for (int i = 0; i < pHeader->e_shnum; ++i) {
    if (pSections[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr &strtab = pSections[pSections[i].sh_link];
    const auto *pSyms = reinterpret_cast<const Elf64_Sym *>(file.data() + pSections[i].sh_offset);
    const size_t nCount = pSections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < nCount; ++k) {
      const Elf64_Sym &sym = pSyms[k];
      const int nBind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (nBind != STB_GLOBAL && nBind != STB_WEAK)) continue;
      names.insert(file.data() + strtab.sh_offset + sym.st_name);
    }
  }
  return names;
}

// The libraries an ELF shared library names as needed (its DT_NEEDED entries).
inline std::vector<std::string> NeededLibraries(const std::string &path) {
  std::vector<std::string> names;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  const auto *pHeader = reinterpret_cast<const Elf64_Ehdr *>(file.data());
  if (pHeader->e_shoff == 0 || pHeader->e_shoff + uint64_t(pHeader->e_shnum) * sizeof(Elf64_Shdr) > file.size())
    return names;
  const auto *pSections = reinterpret_cast<const Elf64_Shdr *>(file.data() + pHeader->e_shoff);
  for (int i = 0; i < pHeader->e_shnum; ++i) {
    if (pSections[i].sh_type != SHT_DYNAMIC) continue;
    const Elf64_Shdr &strtab = pSections[pSections[i].sh_link];
    const auto *pDyn = reinterpret_cast<const Elf64_Dyn *>(file.data() + pSections[i].sh_offset);
    const size_t nCount = pSections[i].sh_size / sizeof(Elf64_Dyn);
    for (size_t k = 0; k < nCount && pDyn[k].d_tag != DT_NULL; ++k) {
      if (pDyn[k].d_tag == DT_NEEDED) names.emplace_back(file.data() + strtab.sh_offset + pDyn[k].d_un.d_val);
    }
  }
  return names;
}
