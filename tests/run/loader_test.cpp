// The loader on small shared objects built here, and the ELF reader on malformed input.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "elf.h"
#include "loader.h"
#include "zocpu.h"

namespace {

// Loads the library once per process, so the tests share its image and whatever state earlier
// calls left in it. A failed load is remembered as null and EXPECT_NE does not end the test, hence
// the ASSERT_NE on fixture() at the start of the tests that need it.
tarv::Module *fixture() {
  static std::string error;
  static tarv::Module *m = tarv::load_module(RUN_LIB, &error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

// Looks the symbol up by name and runs it as guest code on the calling thread. The arguments are
// copied to a vector because zocpu_call wants a contiguous array, and it takes at most 6 of them.
uint64_t call(const char *name, std::initializer_list<uint64_t> args = {}) {
  std::string error;
  uint64_t f = tarv::module_symbol(fixture(), name, &error);
  EXPECT_NE(f, 0u) << error;
  std::vector<uint64_t> a(args);
  return zocpu_call(f, (int)a.size(), a.data());
}

TEST(Loader, RunsInitialisersAfterRelocationAndBindsDataAndIfuncs) {
  ASSERT_NE(fixture(), nullptr);
  EXPECT_EQ(call("lib_initialised"), 42u);           // DT_INIT set 40, then the constructor added 2
  EXPECT_EQ(call("lib_table"), 123u);                // R_X86_64_64 / GLOB_DAT against an export
  EXPECT_EQ(call("lib_add", {2, 3}), 5u);            // IFUNC export, resolver saw relocated data
  EXPECT_EQ(call("lib_add_twice", {2, 3}), 10u);     // the library's own calls through IRELATIVE
}

TEST(Loader, ThreadLocalStorageIsPerGuestThread) {
  ASSERT_NE(fixture(), nullptr);
  // The result shows both counters as thousands and remainder: 6 and 17 give 6017, and the next
  // call's 7 and 27 give 7027. The counters persist, so no earlier test may call lib_tls_bump on
  // this thread.
  EXPECT_EQ(call("lib_tls_bump"), 6017u);  // initial-exec 5 + 1, general-dynamic 7 + 10
  EXPECT_EQ(call("lib_tls_bump"), 7027u);
  uint64_t other = 0;
  std::thread([&] {
    // A new host thread needs its guest thread state before its first guest call.
    tarv::prepare_guest_thread();
    other = call("lib_tls_bump");
  }).join();
  // The new thread starts again from the initial 5 and 7, not from the 7 and 27 the first thread
  // has reached.
  EXPECT_EQ(other, 6017u);
}

TEST(Loader, ThreadLocalPointersAreRelocatedInEveryThread) {
  ASSERT_NE(fixture(), nullptr);
  auto text = [] { return (const char *)call("lib_tls_text"); };
  // A pointer left unrelocated would still hold its small link-time address, below the load bias.
  // ASSERT stops the test here, before the comparison below reads through such a pointer.
  ASSERT_GT((uint64_t)text(), fixture()->image.bias);
  EXPECT_STREQ(text(), "thread data");
  const char *other = nullptr;
  std::thread([&] {
    tarv::prepare_guest_thread();
    other = text();
  }).join();
  // Each thread has its own copy of the pointer, but all copies refer to the one string in the
  // shared image, so the addresses are equal.
  EXPECT_EQ(other, text());
}

TEST(Loader, AllowedImportsCallTheHostLibrary) {
  ASSERT_NE(fixture(), nullptr);
  char dst[32] = {};
  const char *src = "guest strings";
  EXPECT_EQ(call("lib_strlen_copy", {(uint64_t)dst, (uint64_t)src}), strlen(src));
  EXPECT_STREQ(dst, src);
  // Cleared first, so that the 33 read afterwards can only come from the guest call having set
  // this thread's host errno.
  errno = 0;
  EXPECT_EQ(call("lib_errno_set", {33}), 33u);
  EXPECT_EQ(errno, 33);
}

TEST(Loader, TheStandardStreamsAreTheHostStreams) {
  ASSERT_NE(fixture(), nullptr);
  EXPECT_EQ(call("lib_stream", {0}), (uint64_t)stdin);
  EXPECT_EQ(call("lib_stream", {1}), (uint64_t)stdout);
  EXPECT_EQ(call("lib_stream", {2}), (uint64_t)stderr);
}

// The differing weights make the sum depend on argument order: swapping two unequal arguments
// changes it. Six integers travel in registers, so g and h are the ones that come from the stack.
long host_sum8(long a, long b, long c, long d, long e, long f, long g, long h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

TEST(Loader, CompiledGuestCodeCallsAHostFunctionWithStackArguments) {
  ASSERT_NE(fixture(), nullptr);
  EXPECT_EQ(call("lib_call8", {(uint64_t)&host_sum8}), 205u);
}

TEST(Loader, AnImportNobodyProvidesStopsNamingIt) {
  ASSERT_NE(fixture(), nullptr);
  // A missing function does not fail the load: its name is recorded here and the stop comes only
  // when guest code calls it. Missing data imports, tested further down, make load_module itself
  // fail.
  EXPECT_NE(std::find(fixture()->stopped_imports.begin(), fixture()->stopped_imports.end(), "qsort"),
            fixture()->stopped_imports.end());
  char bytes[4] = "cba";
  EXPECT_EXIT(call("lib_sort", {(uint64_t)bytes, 3}), testing::ExitedWithCode(30),
              "STOP: zocpu: call of the import qsort, which the loader does not provide");
}

TEST(Loader, AnOverwrittenStackCanaryStopsAtTheGuestCodeThatNoticedIt) {
  ASSERT_NE(fixture(), nullptr);
  EXPECT_EQ(call("lib_smash", {8}), 0x41u);  // within bounds: the canary holds
  // Writing 64 bytes overruns the buffer and changes the canary. The report has no decoded
  // instruction to show, hence the "?", but it still gives the guest address and the bytes there.
  EXPECT_EXIT(call("lib_smash", {64}), testing::ExitedWithCode(30),
              "STOP: zocpu: stack smashing detected by the guest's stack protector \\(__stack_chk_fail\\): \\? at "
              "guest 0x[0-9a-f]+ \\(bytes [0-9a-f]{2} ");
}

TEST(Loader, DataImportsFromTheHostLibraryAreRefused) {
  std::string error;
  EXPECT_EQ(tarv::load_module(RUN_LIB_DATA, &error), nullptr);
  EXPECT_EQ(error, std::string(RUN_LIB_DATA) + ": data import optarg is not provided (guest code may not read host library data)");
}

TEST(Loader, DataImportsNoLibraryDefinesAreRefused) {
  std::string error;
  EXPECT_EQ(tarv::load_module(RUN_LIB_UNDEFINED, &error), nullptr);
  EXPECT_EQ(error, std::string(RUN_LIB_UNDEFINED) + ": data import tarv_defined_nowhere is defined by no library");
}

TEST(LoaderDeathTest, ReadOnlySegmentsAreReadOnlyToTheirLastByte) {
  ASSERT_NE(fixture(), nullptr);
  for (const tarv::ElfSegment &s : fixture()->elf.loads) {
    if (s.flags & tarv::PF_W) continue;
    // The last byte is the one that page rounding of the segment's end could leave writable.
    // Storing the value just read changes nothing if the write succeeds, and volatile keeps the
    // compiler from dropping the access.
    auto *last = (volatile uint8_t *)(tarv::image_address(fixture()->image, s.vaddr + s.memsz - 1));
    EXPECT_DEATH(*last = *last, "") << "segment at " << std::hex << s.vaddr;
  }
}

TEST(Loader, UnknownSymbolsAreReported) {
  std::string error;
  EXPECT_EQ(tarv::module_symbol(fixture(), "no_such_function", &error), 0u);
  EXPECT_EQ(error, std::string(RUN_LIB) + ": no exported symbol no_such_function");
}

// Gives an empty vector when the file cannot be opened, so callers check the size before they use
// the contents.
std::vector<uint8_t> read_file(const char *path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Overwrites a field in place; the explicit T at the call sets its width, so put<uint16_t> changes
// two bytes. There is no bounds check: at + sizeof(T) must lie within b. memcpy also allows
// unaligned offsets.
template <class T>
void put(std::vector<uint8_t> &b, size_t at, T v) {
  memcpy(b.data() + at, &v, sizeof v);
}

TEST(ElfReader, MalformedFilesGetAnErrorNamingThem) {
  const std::vector<uint8_t> good = read_file(RUN_LIB);
  // An ELF64 header is 64 bytes, so this covers the read of the program header offset at byte 32
  // and the header fields the cases patch.
  ASSERT_GT(good.size(), 64u);
  uint64_t phoff;
  memcpy(&phoff, good.data() + 32, 8);
  // The lambdas capture nothing, so that they convert to plain function pointers, and get the
  // program header offset as a parameter. Some values probe arithmetic: a segment offset of ~0 - 4
  // plus a file size of 5 or more wraps round to a small number, so a plain sum compared with the
  // file size would accept it. A null error means that the exact message is not fixed.
  struct Case {
    const char *what;
    void (*mutate)(std::vector<uint8_t> &, uint64_t phoff);
    const char *error;
  } cases[] = {
      {"empty", [](std::vector<uint8_t> &b, uint64_t) { b.clear(); }, "not an ELF file (shorter than an ELF header)"},
      {"magic", [](std::vector<uint8_t> &b, uint64_t) { b[1] = 'X'; }, "not an ELF file (bad magic)"},
      {"class", [](std::vector<uint8_t> &b, uint64_t) { b[4] = 1; }, "not a 64-bit ELF file"},
      {"endianness", [](std::vector<uint8_t> &b, uint64_t) { b[5] = 2; }, "not a little-endian ELF file"},
      {"type", [](std::vector<uint8_t> &b, uint64_t) { put<uint16_t>(b, 16, 2); }, "not a shared object (ELF type 2, expected ET_DYN)"},
      {"machine", [](std::vector<uint8_t> &b, uint64_t) { put<uint16_t>(b, 18, 183); }, "not x86-64 code (ELF machine 183)"},
      {"header table", [](std::vector<uint8_t> &b, uint64_t) { put<uint64_t>(b, 32, b.size() - 8); }, "program headers lie outside the file"},
      {"header size", [](std::vector<uint8_t> &b, uint64_t) { put<uint16_t>(b, 54, 32); }, "program header size 32, expected 56"},
      {"segment offset", [](std::vector<uint8_t> &b, uint64_t ph) { put<uint64_t>(b, ph + 8, ~0ull - 4); }, "segment 0 lies outside the file"},
      {"segment sizes", [](std::vector<uint8_t> &b, uint64_t ph) { put<uint64_t>(b, ph + 40, 0); }, "segment 0: file size exceeds memory size"},
      {"TLS template", [](std::vector<uint8_t> &b, uint64_t ph) {
         // The position of the TLS header is not known, so up to 16 headers are searched, stopping
         // where a whole 56-byte one no longer fits the file.
         for (uint64_t p = ph; p + 56 <= b.size() && p < ph + 56 * 16; p += 56)
           if (b[p] == 7) put<uint64_t>(b, p + 16, 0x7fff0000);  // PT_TLS p_vaddr
       }, "TLS template lies outside the image"},
      {"truncated", [](std::vector<uint8_t> &b, uint64_t) { b.resize(b.size() / 3); }, nullptr},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case, so that one corruption does not carry over to the next.
    std::vector<uint8_t> b = good;
    c.mutate(b, phoff);
    tarv::ElfFile elf;
    std::string error;
    EXPECT_FALSE(tarv::parse_elf("lib.so", b, &elf, &error)) << c.what;
    // Which table a file cut to a third loses first depends on how the library was built, so that
    // case checks only the prefix.
    if (c.error)
      EXPECT_EQ(error, std::string("lib.so: ") + c.error) << c.what;
    else
      EXPECT_EQ(error.rfind("lib.so: ", 0), 0u) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
}

// Random corruption of a real file's tables: the reader must answer, never crash (run under ASan).
TEST(ElfReader, RandomCorruptionNeverCrashes) {
  const std::vector<uint8_t> good = read_file("/usr/lib/x86_64-linux-gnu/libz.so.1");
  if (good.empty()) GTEST_SKIP() << "no x86-64 zlib";
  // The fixed seed repeats the same corruptions on each run with the same file, so a failing round
  // can be reproduced.
  std::mt19937_64 rng(0x454c46);
  int accepted = 0;
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> b = good;
    int flips = 1 + (int)(rng() % 8);
    for (int i = 0; i < flips; i++) {
      // About half of the flips are aimed at the first 0x2300 (8960) bytes and the rest at the
      // whole file. The file must be at least that long for the index to stay in range.
      size_t at = rng() % 2 ? rng() % 0x2300 : rng() % b.size();  // headers, tables and strings first
      b[at] ^= (uint8_t)(1u << (rng() % 8));
    }
    tarv::ElfFile elf;
    std::string error;
    if (tarv::parse_elf("z", std::move(b), &elf, &error))
      accepted++;
    else
      EXPECT_TRUE(error.rfind("z: ", 0) == 0 && error.find('\n') == std::string::npos) << error;
  }
  // If every round were rejected, the test would exercise only the error paths; at least one
  // damaged file must be read to the end.
  EXPECT_GT(accepted, 0);
}

// Names from the file go into one-line messages: control bytes and escapes must not reach a terminal.
TEST(ElfReader, NamesInMessagesAreMadePrintable) {
  EXPECT_EQ(tarv::printable("crc32"), "crc32");
  // The length 11 is explicit because the text ends in a zero byte, which a plain C string would
  // lose. The backslash is escaped too, as \x5c, so a literal one in a name cannot be mistaken for
  // the start of an escape.
  EXPECT_EQ(tarv::printable(std::string("a\nb\x1b[31m\\\xff\0", 11)), "a\\x0ab\\x1b[31m\\x5c\\xff\\x00");
}

TEST(ElfReader, ListsExportedFunctions) {
  tarv::ElfFile elf;
  std::string error;
  ASSERT_TRUE(tarv::read_elf(RUN_LIB, &elf, &error)) << error;
  std::vector<std::string> names;
  for (const tarv::ElfSymbol *s : tarv::exported_functions(elf)) names.push_back(s->name);
  // lib_add is an IFUNC export, so the list has to include indirect functions as well as ordinary
  // ones. The two names checked below must stay out of it.
  for (const char *n : {"lib_initialised", "lib_add", "lib_tls_bump", "lib_call8"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  EXPECT_EQ(std::find(names.begin(), names.end(), "table_value"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "strlen"), names.end());
}

}  // namespace
