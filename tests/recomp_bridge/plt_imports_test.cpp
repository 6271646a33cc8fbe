// imports.tsv from a real Linux library: every stub found jumps through a slot of an undefined
// or weak symbol, and the names are the ones the relocations give.
#include <gtest/gtest.h>

#include <string>

#include "elf.h"
#include "plt_imports.h"

namespace {

constexpr const char *kZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";

TEST(PltImports, ZlibStubsAreNamedByTheirRelocations) {
  tarv::ElfFile elf;
  std::string error;
  if (!tarv::read_elf(kZlib, &elf, &error)) GTEST_SKIP() << error;
  std::vector<tarv::PltImport> imports;
  ASSERT_TRUE(tarv::plt_imports(elf, &imports, &error)) << error;
  ASSERT_FALSE(imports.empty());
  bool free_seen = false, finalize_seen = false;
  for (size_t i = 0; i < imports.size(); i++) {
    if (i) {
      EXPECT_LT(imports[i - 1].address, imports[i].address);
    }
    EXPECT_EQ(imports[i].name.find('@'), std::string::npos) << imports[i].name;
    const tarv::ElfSymbol *own = tarv::find_symbol(elf, imports[i].name);
    EXPECT_TRUE(!own || own->bind == tarv::STB_WEAK) << imports[i].name << " is the library's own";
    free_seen |= imports[i].name == "free";
    finalize_seen |= imports[i].name == "__cxa_finalize";  // weak, in .plt.got
  }
  EXPECT_TRUE(free_seen);
  EXPECT_TRUE(finalize_seen);
  // Exports called through the PLT (crc32_z calls crc32_z@plt) are not imports.
  for (const tarv::PltImport &i : imports) EXPECT_NE(i.name, "crc32_z");
}

TEST(PltImports, LinesAreAddressTabNameWithoutAHeader) {
  EXPECT_EQ(tarv::format_imports_tsv({{0x3050, "__snprintf_chk"}, {0x1dfd0, "free"}}),
            "3050\t__snprintf_chk\n1dfd0\tfree\n");
  EXPECT_EQ(tarv::format_imports_tsv({}), "");
}

}  // namespace
