// tarv-run subcommands.
#include "commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "elf.h"
#include "loader.h"
#include "walk.h"
#include "zlib_job.h"
#include "zocpu.h"

namespace tarv {
namespace {

int report_error(const std::string &error) {
  fprintf(stderr, "tarv-run: %s\n", error.c_str());
  return 1;
}

// One command-line argument of a guest call: an integer, f:DOUBLE, s:TEXT (a guest string) or
// b:SIZE (a zeroed guest buffer).
bool parse_argument(const char *text, bool *is_double, uint64_t *value, double *d) {
  char *end = nullptr;
  *is_double = false;
  if (!strncmp(text, "f:", 2)) {
    *is_double = true;
    *d = strtod(text + 2, &end);
    return end != text + 2 && *end == 0;
  }
  if (!strncmp(text, "s:", 2)) {
    size_t n = strlen(text + 2) + 1;
    void *p = guest_alloc(n);
    memcpy(p, text + 2, n);
    *value = (uint64_t)p;
    return true;
  }
  if (!strncmp(text, "b:", 2)) {
    unsigned long long n = strtoull(text + 2, &end, 0);
    if (end == text + 2 || *end || n > (1ull << 30)) return false;
    *value = (uint64_t)guest_alloc((size_t)n);
    return true;
  }
  if (*text == '-') {
    *value = (uint64_t)strtoll(text, &end, 0);
  } else {
    *value = strtoull(text, &end, 0);
  }
  return end != text && *end == 0;
}

}  // namespace

int command_exports(const char *lib) {
  ElfFile elf;
  std::string error;
  if (!read_elf(lib, &elf, &error)) return report_error(error);
  for (const ElfSymbol *s : exported_functions(elf))
    printf("%#llx\t%s\t%llu\t%s\n", (unsigned long long)s->value, s->type == STT_GNU_IFUNC ? "ifunc" : "func",
           (unsigned long long)s->size, printable(s->name).c_str());
  return 0;
}

int command_call(const char *lib, const char *symbol, int argc, char **argv) {
  uint64_t ints[6] = {0};
  uint8_t vecs[8][16] = {};
  int nints = 0, nvecs = 0;
  for (int i = 0; i < argc; i++) {
    bool is_double;
    uint64_t v = 0;
    double d = 0;
    if (!parse_argument(argv[i], &is_double, &v, &d)) {
      fprintf(stderr, "tarv-run: call: bad argument '%s' (integer, f:DOUBLE, s:TEXT or b:SIZE)\n", argv[i]);
      return 2;
    }
    if (is_double ? nvecs == 8 : nints == 6) {
      fprintf(stderr, "tarv-run: call: at most 6 integer and 8 floating-point arguments\n");
      return 2;
    }
    if (is_double)
      memcpy(vecs[nvecs++], &d, 8);
    else
      ints[nints++] = v;
  }
  std::string error;
  Module *m = load_module(lib, &error);
  if (!m) return report_error(error);
  uint64_t f = module_symbol(m, symbol, &error);
  if (!f) return report_error(error);
  uint64_t out[2];
  uint8_t out_vec[2][16];
  zocpu_call_full(f, ints, vecs, out, out_vec);
  double x0;
  memcpy(&x0, out_vec[0], 8);
  printf("rax=%#llx (%lld) rdx=%#llx xmm0=%.17g\n", (unsigned long long)out[0], (long long)out[0],
         (unsigned long long)out[1], x0);
  return 0;
}

namespace {

// Announces a step of the main job before it runs: a STOP report that follows belongs to it.
void begin_step(const char *what) {
  printf("main job: %s ...\n", what);
  fflush(stdout);
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }
double mips(uint64_t insns, double seconds) { return seconds > 0 ? (double)insns / seconds / 1e6 : 0.0; }

void decode_summary(Module *m, const char *lib) {
  std::vector<uint64_t> entries;
  for (const ElfSymbol *s : exported_functions(m->elf)) entries.push_back(image_address(m->image, s->value));
  WalkStats w = walk_reachable_blocks(m->image, entries);
  printf("decode: %s: %llu exported functions, %llu blocks, %llu instructions reachable by direct branches\n", lib,
         (unsigned long long)w.entries, (unsigned long long)w.blocks, (unsigned long long)w.insns);
  printf("decode: %.3f ms, %.1f million instructions/s\n", w.seconds * 1e3, mips(w.insns, w.seconds));
}

// crc32 and adler32 of random bytes through the interpreter against the native call.
bool checksums(Module *m, std::string *error, bool *all_equal) {
  const size_t size = 4u << 20;
  std::vector<uint8_t> data(size);
  std::mt19937_64 rng(0x7a6c6962);
  for (auto &b : data) b = (uint8_t)rng();
  for (const Checksum c : {Checksum{"crc32", false}, Checksum{"adler32", true}}) {
    char step[96];
    snprintf(step, sizeof step, "%s of %zu MiB through the interpreter", c.name, size >> 20);
    begin_step(step);
    ChecksumRun r;
    if (!run_checksum(m, c.name, c.initial_one ? 1 : 0, data.data(), data.size(), &r, error)) return false;
    bool same = r.guest == r.native;
    printf("%s: %zu MiB, guest %#llx, native %#llx, %s; %llu guest instructions in %.3f s, %.1f MIPS, %.1fx the native "
           "time\n",
           c.name, size >> 20, (unsigned long long)r.guest, (unsigned long long)r.native, same ? "equal" : "DIFFERENT",
           (unsigned long long)r.guest_insns, r.guest_seconds, mips(r.guest_insns, r.guest_seconds),
           ratio(r.guest_seconds, r.native_seconds));
    *all_equal = *all_equal && same;
  }
  return true;
}

// Runs one guest buffer call and its native twin; false with the failure told on stdout.
bool buffer_step(Module *m, const char *name, int level, const std::vector<uint8_t> &in, std::vector<uint8_t> *guest_out,
                 std::vector<uint8_t> *native_out, std::string *error, bool *failed_in_guest) {
  char label[48], step[128];
  if (level >= 0)
    snprintf(label, sizeof label, "%s level %d", name, level);
  else
    snprintf(label, sizeof label, "%s", name);
  snprintf(step, sizeof step, "%s of %zu bytes through the interpreter", label, in.size());
  begin_step(step);
  BufferRun g, n;
  if (!run_buffer_call(m, name, guest_out->data(), guest_out->size(), in.data(), in.size(), level, &g, error) ||
      !run_buffer_call(nullptr, name, native_out->data(), native_out->size(), in.data(), in.size(), level, &n, error))
    return false;
  if (g.status != 0 || n.status != 0) {
    printf("%s: FAILED: zlib status %d through the interpreter, %d natively\n", label, g.status, n.status);
    *failed_in_guest = true;
    return true;
  }
  guest_out->resize(g.out_size);
  native_out->resize(n.out_size);
  bool same = *guest_out == *native_out;
  printf("%s: %zu -> %zu bytes, %s the native output; %llu guest instructions in %.3f s, %.1f MIPS, %.1fx the "
         "native time\n",
         label, in.size(), g.out_size,
         same ? "byte-exact with" : "DIFFERENT from", (unsigned long long)g.guest_insns, g.seconds,
         mips(g.guest_insns, g.seconds), ratio(g.seconds, n.seconds));
  if (!same) *failed_in_guest = true;
  return true;
}

// compress2 then uncompress of 1 MiB of text at levels 1, 6 and 9, guest against native.
bool round_trips(Module *m, std::string *error, bool *all_equal) {
  const std::vector<uint8_t> text = sample_text(1u << 20, 0x636f6d70);
  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> packed(compressed_capacity(text.size())), native_packed(packed.size());
    bool failed = false;
    if (!buffer_step(m, "compress2", level, text, &packed, &native_packed, error, &failed)) return false;
    if (failed) {
      *all_equal = false;
      continue;
    }
    std::vector<uint8_t> restored(text.size() + 1), native_restored(restored.size());
    if (!buffer_step(m, "uncompress", -1, packed, &restored, &native_restored, error, &failed)) return false;
    bool intact = !failed && restored == text;
    if (!failed) printf("round trip level %d: %s\n", level, intact ? "the input came back intact" : "DIFFERENT input");
    *all_equal = *all_equal && intact;
  }
  return true;
}

}  // namespace

int command_main_job(const char *lib) {
  std::string error;
  begin_step("loading the library as guest code");
  Module *m = load_module(lib, &error);
  if (!m) return report_error(error);
  decode_summary(m, lib);
  bool all_equal = true;
  if (!checksums(m, &error, &all_equal) || !round_trips(m, &error, &all_equal)) return report_error(error);
  zocpu_report();
  printf("main job: %s\n", all_equal ? "every result agrees with the native call" : "FAILED: results differ (see above)");
  return all_equal ? 0 : 1;
}

}  // namespace tarv
