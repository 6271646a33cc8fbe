#include "libm_guest.h"

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include "zocpu.h"

namespace libm_guest {

const char *const kGuestLibm = "/usr/lib/x86_64-linux-gnu/libm.so.6";

tarv::Module *guest_libm(std::string *error) {
  static std::string why;
  static tarv::Module *m = [] () -> tarv::Module * {
    if (access(kGuestLibm, R_OK) != 0) {
      why = std::string(kGuestLibm) + " is not installed";
      return nullptr;
    }
    // Only the SVID error printer names stderr, and no instruction of the library reads it.
    tarv::LoadOptions options;
    options.unread_data_imports = {"stderr"};
    return tarv::load_module(kGuestLibm, &why, options);
  }();
  if (!m) *error = why;
  return m;
}

uint64_t plain_export(const char *name, std::string *error) {
  tarv::Module *m = guest_libm(error);
  if (!m) return 0;
  const tarv::ElfSymbol *s = tarv::find_symbol(m->elf, name);
  if (s && s->type == tarv::STT_GNU_IFUNC) {
    *error = std::string(name) + " is a variant chosen at load time";
    return 0;
  }
  return tarv::module_symbol(m, name, error);
}

const void *native_function(const char *name) {
  static void *libm = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  return libm ? dlsym(libm, name) : nullptr;
}

bool native_runs_the_same_code() {
#if defined(__x86_64__)
  std::string error;
  tarv::Module *m = guest_libm(&error);
  Dl_info info;
  const void *any = native_function("cbrt");
  if (!m || !any || !dladdr(any, &info)) return false;
  uint64_t native_base = (uint64_t)info.dli_fbase, guest_base = tarv::image_address(m->image, 0);
  for (const tarv::ElfSymbol *s : tarv::exported_functions(m->elf)) {
    const void *native = s->type == tarv::STT_GNU_IFUNC && !s->hidden_version ? native_function(s->name.c_str()) : nullptr;
    if (!native) continue;  // plain code, or a name kept only for old binaries
    uint64_t guest = tarv::module_symbol(m, s->name, &error);
    if ((uint64_t)native - native_base != guest - guest_base) return false;
  }
  return true;
#else
  return false;
#endif
}

void guest_call(uint64_t f, const uint64_t ints[6], const uint64_t xmm[2], uint64_t *rax, uint64_t *xmm0) {
  uint64_t out[2];
  uint8_t vecs[8][16] = {}, out_vec[2][16];
  memcpy(vecs[0], &xmm[0], 8);
  memcpy(vecs[1], &xmm[1], 8);
  zocpu_call_full(f, ints, vecs, out, out_vec);
  *rax = out[0];
  memcpy(xmm0, out_vec[0], 8);
}

double guest_call_d(uint64_t f, double a, double b) {
  uint64_t ints[6] = {}, xmm[2], rax, r;
  memcpy(&xmm[0], &a, 8);
  memcpy(&xmm[1], &b, 8);
  guest_call(f, ints, xmm, &rax, &r);
  double d;
  memcpy(&d, &r, 8);
  return d;
}

float guest_call_f(uint64_t f, float a, float b) {
  uint64_t ints[6] = {}, xmm[2] = {}, rax, r;
  memcpy(&xmm[0], &a, 4);
  memcpy(&xmm[1], &b, 4);
  guest_call(f, ints, xmm, &rax, &r);
  float x;
  memcpy(&x, &r, 4);
  return x;
}

}  // namespace libm_guest
