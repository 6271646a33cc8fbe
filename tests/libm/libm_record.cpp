// Records what the x86-64 host's libm returns for every case of libm_cases.h, for the tests of
// arm64 builds: run at build time on the x86-64 build machine, with the libm selectors held to
// their baseline code (GLIBC_TUNABLES), so the record is the output of the instructions the
// guest runs, computed by the real CPU. Usage: libm_record OUTPUT
#include <dlfcn.h>
#include <stdio.h>

#include "libm_cases.h"

using namespace libm_cases;

template <class T>
bool record(FILE *out, const Function &f, void *libm) {
  void *fn = dlsym(libm, f.name);
  if (!fn) {
    fprintf(stderr, "libm_record: the host libm has no %s\n", f.name);
    return false;
  }
  for (const Args<T> &x : arguments<T>(f.shape, f.spread, kArguments)) {
    Outcome o = native_call(f, fn, x);
    if (fwrite(&o, sizeof o, 1, out) != 1) return false;
  }
  return true;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: libm_record OUTPUT\n");
    return 2;
  }
  void *libm = dlopen("libm.so.6", RTLD_NOW);
  FILE *out = fopen(argv[1], "wb");
  if (!libm || !out) {
    perror(argv[1]);
    return 1;
  }
  for (const Function &f : kFunctions)
    if (!(f.precision == F32 ? record<float>(out, f, libm) : record<double>(out, f, libm))) return 1;
  return fclose(out) == 0 ? 0 : 1;
}
