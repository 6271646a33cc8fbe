// tarv-run subcommands exports, imports and call (main-job lives in main_job.cpp).
#include "commands.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "elf.h"
#include "loader.h"
#include "plt_imports.h"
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
  uint64_t f = module_function(m, symbol, &error);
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

int command_imports(const char *lib, const char *out_path) {
  ElfFile elf;
  std::string error;
  if (!read_elf(lib, &elf, &error)) return report_error(error);
  std::vector<PltImport> imports;
  if (!plt_imports(elf, &imports, &error)) return report_error(error);
  std::string text = format_imports_tsv(imports);
  FILE *out = out_path ? fopen(out_path, "w") : stdout;
  if (!out) return report_error(std::string(out_path) + ": " + strerror(errno));
  bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
  ok = (out_path ? fclose(out) : fflush(out)) == 0 && ok;
  if (!ok) return report_error(std::string(out_path ? out_path : "standard output") + ": " + strerror(errno));
  return 0;
}

}  // namespace tarv
