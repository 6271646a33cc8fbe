// The two command forms: a game image into function files and a table file, and hexadecimal
// snippets into one file of single-instruction functions.
#include "driver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include "inputs.h"

namespace recomp {

namespace {

using ull = unsigned long long;

// Drives the recompiler from the command line. run_main maps the game image, gathers the requested
// functions, drops those left to the translator, and writes the C of the rest in one file per 128
// KiB of offsets, followed by a table file that ties them together. run_snippets instead places
// one instruction after another in a scratch area and keeps the ones that became C. Both fill a
// Context that generate() reads, with ctx.out pointing at the text being built, so image, imports
// and function list must be complete before the first call of generate().
const char *const kBanner = "/* Written by tools/recomp/zorecomp from the game's eboot.bin: not to be distributed. */\n";

int usage(const char *prog) {
  fprintf(stderr, "usage: %s ELF FUNCTIONS_TSV OUT.c OFFSET...\n", prog);
  return 2;
}

// Builds the library's interpreter tables without running guest code.
void warm_library() {
  static ZoCpu cpu;
  memset(&cpu, 0, sizeof cpu);
  zocpu_run(&cpu, 0);
}

bool write_text(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  const int closed = fclose(f);
  // The file is closed even after a short write, and the result of fclose counts, because buffered
  // data may fail to reach the disk only then.
  if (!ok || closed) {
    // A failure that set no errno would otherwise make the caller's perror report success.
    if (!errno) errno = EIO;
    return false;
  }
  return true;
}

// Keeps the slash, so that a file name can be appended directly: "a/functions.tsv" gives "a/", and
// a bare name gives an empty string, the current directory.
std::string directory_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void print_stepped(const Stats &s) {
  std::vector<std::pair<uint64_t, std::string>> top;
  for (const auto &[name, n] : s.stepped) top.push_back({n, name});
  // Largest count first; equal counts go by name, so the output is the same from run to run.
  std::sort(top.begin(), top.end(), [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  if (top.empty()) return;
  fprintf(stderr, "stepped instructions by mnemonic:");
  for (size_t i = 0; i < top.size() && i < 24; i++) fprintf(stderr, " %s %llu", top[i].second.c_str(), (ull)top[i].first);
  fprintf(stderr, "\n");
}

struct Function {
  uint64_t offset, size;
};

// Reads the ELF and maps it as it would be loaded; registers executable segments as guest code.
int load_image(const char *path, Context &ctx) {
  std::string file;
  // This first open is only there to let perror give the reason when the file cannot be opened.
  FILE *f = fopen(path, "rb");
  if (!f) {
    perror(path);
    return 1;
  }
  fclose(f);
  if (!read_file(path, &file)) return 1;
  std::vector<Segment> loads;
  uint64_t image_size;
  std::string error;
  if (!parse_elf((const uint8_t *)file.data(), file.size(), &loads, &image_size, &error)) {
    fprintf(stderr, "%s: %s\n", path, error.c_str());
    return 1;
  }
  // 16 bytes of slack: a decode window that starts near the end never leaves the mapping.
  const uint64_t mapped = image_size ? (image_size + 16 + 0x3fff) & ~0x3fffull : 0;
  // The size with its slack is rounded up to 16 KiB, so an image of 0x5000 bytes maps 0x8000.
  // Anonymous memory starts as zeros, so the part of a segment beyond its file bytes needs no
  // clearing.
  void *base = mapped ? mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : nullptr;
  if (mapped && base == MAP_FAILED) return 1;
  ctx.image_base = (uint64_t)base;
  ctx.image_size = image_size;
  zo_image_base = ctx.image_base;
  for (const Segment &s : loads) {
    // There is no bounds check here: the copy relies on parse_elf accepting only segments that lie
    // in the file and fit the image.
    memcpy((uint8_t *)base + s.vaddr, file.data() + s.offset, s.filesz);
    if (s.exec && s.memsz) zocpu_add_guest_code(ctx.image_base + s.vaddr, s.memsz);
  }
  return 0;
}

// The OFFSET arguments and @ lists, each checked against functions.tsv.
int collect_functions(int argc, char **argv, const char *tsv, uint64_t image_size, std::vector<Function> &list) {
  SizeTable sizes;
  bool loaded = false;
  // Returns 0 or the exit status. The size table is read at the first offset only and kept for the
  // others.
  auto add = [&](uint64_t off) -> int {
    if (!loaded) {
      std::string text;
      if (!read_file(tsv, &text)) {
        perror(tsv);
        return 1;
      }
      parse_functions_tsv(text, &sizes);
      loaded = true;
    }
    // A size of 0 means that the table has no function at this offset.
    const uint64_t size = size_of(sizes, off);
    if (!size) {
      fprintf(stderr, "%#llx: not in %s\n", (ull)off, tsv);
      return 1;
    }
    // The decoder and the hash read the function's bytes from the image.
    if (off >= image_size || size > image_size - off) {
      fprintf(stderr, "%#llx: %llu bytes reach past the image of %s\n", (ull)off, (ull)size, argv[1]);
      return 1;
    }
    list.push_back({off, size});
    return 0;
  };
  for (int i = 4; i < argc; i++) {
    // An argument "@file" names a text file of offsets, which go through the same checks as
    // offsets given directly.
    if (argv[i][0] == '@') {
      std::string text;
      if (!read_file(argv[i] + 1, &text)) {
        perror(argv[i] + 1);
        return 1;
      }
      std::vector<uint64_t> offs;
      parse_offset_list(text, &offs);
      for (uint64_t o : offs)
        if (int rc = add(o)) return rc;
      continue;
    }
    uint64_t off;
    if (!parse_offset(argv[i], &off)) {
      fprintf(stderr, "%s: not an offset\n", argv[i]);
      return usage(argv[0]);
    }
    if (int rc = add(off)) return rc;
  }
  return 0;
}

// Functions that call setjmp return twice: the translator keeps them.
void drop_setjmp_callers(Context &ctx, const std::string &dir, std::vector<Function> &list) {
  // The chain is: addresses of the setjmp imports, then the callers of those addresses from
  // calls.tsv, then the list entries at those callers. Without calls.tsv the list stays as it is.
  std::vector<uint64_t> setjmp;
  for (const Import &i : ctx.imports)
    if (is_setjmp_name(i.name)) setjmp.push_back(i.address);
  if (setjmp.empty()) return;
  std::string text;
  if (!read_file(dir + "calls.tsv", &text)) return;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  parse_calls(text, &calls);
  std::vector<uint64_t> callers;
  for (const auto &[caller, callee] : calls)
    if (std::find(setjmp.begin(), setjmp.end(), callee) != setjmp.end()) callers.push_back(caller);
  std::sort(callers.begin(), callers.end());
  std::vector<uint64_t> removed;
  // Every entry of a caller goes, also when the offset was requested twice.
  for (size_t i = 0; i < list.size();) {
    if (std::binary_search(callers.begin(), callers.end(), list[i].offset)) {
      removed.push_back(list[i].offset);
      // The last entry fills the gap, and i stays where it is so that this entry is examined too.
      // The order of the list is lost; run_main sorts it afterwards.
      list[i] = list.back();
      list.pop_back();
    } else {
      i++;
    }
  }
  std::sort(removed.begin(), removed.end());
  // Duplicates are removed here for the count in the message only.
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  if (!removed.empty()) printf("%zu functions call setjmp: left to the translator\n", removed.size());
}

}  // namespace

int run_main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "--snippets") == 0) {
    if (argc != 4) return usage(argv[0]);
    return run_snippets(argv[2], argv[3]);
  }
  if (argc < 5) return usage(argv[0]);
  const char *elf = argv[1], *tsv = argv[2], *out_path = argv[3];
  Context ctx;
  if (int rc = load_image(elf, ctx)) return rc;
  warm_library();
  const char *trace = getenv("ZO_RECOMP_TRACE");
  ctx.trace = trace && trace[0] == '1';
  ctx.guarded_tables = getenv("TARV_AOT_GUARDED_TABLES") != nullptr;

  std::vector<Function> list;
  list.reserve((size_t)argc);
  if (int rc = collect_functions(argc, argv, tsv, ctx.image_size, list)) return rc;

  const std::string dir = directory_of(tsv);
  const std::string imports_path = dir + "imports.tsv";
  std::string text;
  if (!read_file(imports_path, &text)) {
    fprintf(stderr, "%s: none (functions that call setjmp are not known)\n", imports_path.c_str());
  } else {
    parse_imports(text, &ctx.imports);
    // import_at searches by bisection and needs this order. The sort is stable, so of several
    // names at one address the first in the file is the one found.
    std::stable_sort(ctx.imports.begin(), ctx.imports.end(), [](const Import &a, const Import &b) { return a.address < b.address; });
    drop_setjmp_callers(ctx, dir, list);
  }
  if (!getenv("TARV_AOT_INCLUDE_STUBS")) {
    size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Function &f) { return import_at(ctx, f.offset) != nullptr; }),
               list.end());
    if (list.size() != before) printf("%zu import stubs: left to the translator\n", before - list.size());
  }
  // Sorted so that functions of one output file are neighbours and is_recompiled can search by
  // bisection. Duplicates go next, because each would define the same C function again.
  std::sort(list.begin(), list.end(), [](const Function &a, const Function &b) { return a.offset < b.offset; });
  list.erase(std::unique(list.begin(), list.end(), [](const Function &a, const Function &b) { return a.offset == b.offset; }),
             list.end());
  // Filled completely before any translation: a call to a function later in the list becomes a
  // direct one only if its offset is already here.
  for (const Function &f : list) ctx.recompiled.push_back(f.offset);

  std::string stem = out_path;
  // "out.c" becomes "out", from which the function files are named, such as out_00001.c.
  if (stem.size() >= 2 && stem.compare(stem.size() - 2, 2, ".c") == 0) stem.resize(stem.size() - 2);
  int files = 0;
  std::string body, path;
  // Writes the file collected so far. An empty path means that none has been started.
  auto finish = [&]() -> bool {
    if (path.empty()) return true;
    if (!write_text(path, body)) {
      perror(path.c_str());
      return false;
    }
    return true;
  };
  // No offset shifted right by 17 gives this value, so the first function always starts a file.
  uint64_t span = ~0ull;
  for (const Function &f : list) {
    // Offset 0x25000 lies in span 1, which covers 0x20000 to 0x3ffff. As the list is sorted, a
    // span never comes back and no file is overwritten by a later one.
    if ((f.offset >> 17) != span) {
      if (!finish()) return 1;
      span = f.offset >> 17;
      path = stem + str("_%05llx.c", (ull)span);
      FILE *probe = fopen(path.c_str(), "wb");  // a file that cannot be created fails before any work
      if (!probe) {
        perror(path.c_str());
        return 1;
      }
      fclose(probe);
      body = kBanner;
      body += "#include \"recomp/rc.h\"\n\nextern const RcApi *rc;\n";
      files++;
    }
    ctx.out = &body;
    generate(ctx, f.offset, f.size);
  }
  // The loop writes a file only when the next one starts, so the last is still pending.
  if (!finish()) return 1;

  // The table file defines what the function files declare extern: rc and one d_ pointer per
  // function. Each row holds offset, size, a hash of the function's bytes in the image, the
  // function, and the address of its d_ pointer.
  std::string table = kBanner;
  table += "#include \"recomp/rc.h\"\n\n__attribute__((visibility(\"hidden\"))) const RcApi *rc;\n";
  for (const Function &f : list)
    table += str("void f_%llx(ZoCpu *c);\n__attribute__((visibility(\"hidden\"))) RcFn d_%llx;\n", (ull)f.offset, (ull)f.offset);
  table += "\nstatic const RcFunction table[] = {\n";
  for (const Function &f : list)
    table += str("    {0x%llx, %llu, 0x%llxull, f_%llx, &d_%llx},\n", (ull)f.offset, (ull)f.size,
                 (ull)zocpu_recomp_hash((const void *)(ctx.image_base + f.offset), f.size), (ull)f.offset, (ull)f.offset);
  // The one symbol given default visibility; it stores the API pointer that the generated
  // functions use through rc.
  table += "};\n\n__attribute__((visibility(\"default\"))) const RcFunction *zo_recomp_init(const RcApi *api, size_t *count) {\n";
  table += "    rc = api;\n    *count = sizeof(table) / sizeof(table[0]);\n    return table;\n}\n";
  if (!write_text(out_path, table)) {
    perror(out_path);
    return 1;
  }
  const Stats &s = ctx.stats;
  printf("%zu functions, %llu instructions: %llu in C (%.0f%%), the rest in the interpreter; %d files\n", list.size(),
         (ull)s.seen, (ull)s.in_c, s.seen ? 100.0 * (double)s.in_c / (double)s.seen : 0.0, files);
  print_stepped(s);
  return 0;
}

int run_snippets(const char *in_path, const char *out_path) {
  const uint64_t kArea = 0x30000000000ull, kSize = 0x4000;
  // The area's address never reaches the output (code names addresses as B + offset), so where
  // the fixed address is taken (AddressSanitizer's shadow covers it) any address serves.
  void *area = mmap((void *)kArea, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
  // elsewhere; such a mapping is given back and treated as a failure.
  if (area != MAP_FAILED && (uint64_t)area != kArea) {
    munmap(area, kSize);
    area = MAP_FAILED;
  }
  if (area == MAP_FAILED) area = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  const uint64_t base = (uint64_t)area;
  Context ctx;
  ctx.image_base = base;
  ctx.image_size = kSize;
  ctx.snippet = true;
  zo_image_base = base;
  zocpu_add_guest_code(base, kSize);
  warm_library();
  FILE *in = fopen(in_path, "r");
  if (!in) {
    perror(in_path);
    return 1;
  }
  FILE *out = fopen(out_path, "wb");
  if (!out) {
    perror(out_path);
    fclose(in);
    return 1;
  }
  std::string body = "/* Written by tarv-aot-recomp --snippets: one function per instruction line. */\n";
  body += "#include \"recomp/rc.h\"\n\nstatic const RcApi *rc;\n";
  ctx.out = &body;
  std::vector<uint64_t> rows;
  char line[128];
  uint64_t number = 0;
  while (fgets(line, sizeof line, in)) {
    // Skipped lines count too, so a row's number is the position of its line in the input.
    number++;
    uint8_t bytes[15];
    const size_t n = parse_snippet_line(line, bytes);
    if (!n) continue;
    // The bytes after the instruction become nops, so nothing of the previous, perhaps longer,
    // line is decoded with it.
    memset(area, 0x90, 64);
    memcpy(area, bytes, n);
    // Each line reuses the same address, so the block cached for the previous one has to go before
    // the next decode.
    zocpu_invalidate(base, 64);
    ZoBlock *b = zocpu_block(base);
    // Keeps a line only if its first instruction uses all n bytes and does not end a block. Two
    // instructions on one line fail the length test.
    if (!b || b->count == 0 || b->insns[0].length != n || b->insns[0].ends) continue;
    const size_t mark = body.size();
    const uint64_t before = ctx.stats.in_c;
    ctx.snippet_line = number;
    generate(ctx, 0, n);
    // An unchanged count means that the instruction fell back to the interpreter's step: its text
    // is cut off again and it gets no row, though print_stepped still reports it.
    if (ctx.stats.in_c == before) body.resize(mark);
    else rows.push_back(number);
  }
  fclose(in);
  body += "\nstatic const RcFunction table[] = {\n";
  for (uint64_t r : rows) body += str("    {%llu, 0, 0, s_%llx},\n", (ull)r, (ull)r);
  body += "};\n\nconst RcFunction *zo_recomp_init(const RcApi *api, size_t *count) {\n";
  body += "    rc = api;\n    *count = sizeof(table) / sizeof(table[0]);\n    return table;\n}\n";
  const bool ok = fwrite(body.data(), 1, body.size(), out) == body.size();
  // fclose comes first in the condition, so the file is closed also when the write was short.
  if (fclose(out) != 0 || !ok) {
    perror(out_path);
    return 1;
  }
  printf("%zu instructions translated natively (of %llu lines)\n", rows.size(), (ull)number);
  print_stepped(ctx.stats);
  return 0;
}

}  // namespace recomp
