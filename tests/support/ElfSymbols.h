// Reads the dynamic symbols and needed libraries of an ELF shared library, as
// the dynamic linker sees them, without running any external tool.
#pragma once

#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// Calls visit(entries, count, strings) for every section of the given type,
// with its entries read as T and its linked string table.
template <class T, class Visit>
void ForEachElfSection(const std::string &path, uint32_t nType, Visit visit) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return;
  const auto *pHeader = reinterpret_cast<const Elf64_Ehdr *>(file.data());
  if (pHeader->e_shoff == 0 || pHeader->e_shoff + uint64_t(pHeader->e_shnum) * sizeof(Elf64_Shdr) > file.size()) return;
  const auto *pSections = reinterpret_cast<const Elf64_Shdr *>(file.data() + pHeader->e_shoff);
  for (int i = 0; i < pHeader->e_shnum; ++i) {
    if (pSections[i].sh_type != nType) continue;
    const Elf64_Shdr &strtab = pSections[pSections[i].sh_link];
    visit(reinterpret_cast<const T *>(file.data() + pSections[i].sh_offset), pSections[i].sh_size / sizeof(T),
          file.data() + strtab.sh_offset);
  }
}

inline std::set<std::string> DefinedDynamicSymbols(const std::string &path) {
  std::set<std::string> names;
  ForEachElfSection<Elf64_Sym>(path, SHT_DYNSYM, [&](const Elf64_Sym *pSyms, size_t nCount, const char *pStrings) {
    for (size_t k = 0; k < nCount; ++k) {
      const int nBind = ELF64_ST_BIND(pSyms[k].st_info);
      if (pSyms[k].st_shndx == SHN_UNDEF || (nBind != STB_GLOBAL && nBind != STB_WEAK)) continue;
      names.insert(pStrings + pSyms[k].st_name);
    }
  });
  return names;
}

// The libraries an ELF shared library names as needed (its DT_NEEDED entries).
inline std::vector<std::string> NeededLibraries(const std::string &path) {
  std::vector<std::string> names;
  ForEachElfSection<Elf64_Dyn>(path, SHT_DYNAMIC, [&](const Elf64_Dyn *pDyn, size_t nCount, const char *pStrings) {
    for (size_t k = 0; k < nCount && pDyn[k].d_tag != DT_NULL; ++k) {
      if (pDyn[k].d_tag == DT_NEEDED) names.emplace_back(pStrings + pDyn[k].d_un.d_val);
    }
  });
  return names;
}
