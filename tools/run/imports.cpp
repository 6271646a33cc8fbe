// The import allow-list: C library functions that behave the same whether guest or host code
// calls them, because they take no callbacks, are not variadic and pass no structure whose
// layout differs between x86-64 and arm64 (pthread types and struct stat are left out).
#include "imports.h"

#include <dlfcn.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <map>
#include <mutex>

#include "loader.h"
#include "tls.h"
#include "zocpu.h"

namespace tarv {
namespace {

const std::vector<std::string> kAllowList = {
    // memory and strings
    "memcpy", "memmove", "memset", "memcmp", "memchr", "memrchr", "strlen",
    "strnlen", "strcmp", "strncmp", "strcpy", "strncpy", "strcat", "strncat",
    "strchr", "strrchr", "strstr", "strspn", "strcspn", "strpbrk", "strdup",
    "strndup", "strcasecmp", "strncasecmp", "strerror", "explicit_bzero",
    "__memcpy_chk", "__memmove_chk", "__memset_chk", "__strcpy_chk", "__strncpy_chk",
    "__strcat_chk",
    // allocation
    "malloc", "calloc", "realloc", "free", "posix_memalign", "aligned_alloc",
    // errors and termination
    "__errno_location", "__stack_chk_fail", "abort", "__assert_fail",
    // conversions and character classes
    "strtol", "strtoul", "strtoll", "strtoull", "strtod", "strtof", "atoi",
    "atol", "atof", "toupper", "tolower", "__ctype_b_loc", "__ctype_tolower_loc",
    "__ctype_toupper_loc",
    // file descriptors and streams (FILE is opaque to its users)
    "read", "write", "close", "lseek", "lseek64", "pread", "pwrite", "fsync",
    "unlink", "access", "isatty", "dup", "dup2", "fopen", "fclose", "fread",
    "fwrite", "fflush", "fputs", "fputc", "fgetc", "fgets", "feof", "ferror",
    "fileno", "fseek", "ftell", "rewind", "puts", "putchar",
    // time, environment, system
    "time", "clock", "clock_gettime", "gettimeofday", "nanosleep", "usleep",
    "sleep", "getenv", "secure_getenv", "sysconf", "getpagesize", "getpid",
    "sched_yield", "mmap", "munmap", "mprotect", "madvise",
    // floating point (double and float; long double differs between the two architectures)
    "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh",
    "tanh", "exp", "exp2", "expm1", "log", "log2", "log10", "log1p", "pow",
    "sqrt", "cbrt", "hypot", "floor", "ceil", "round", "trunc", "rint",
    "nearbyint", "fabs", "fmod", "fmin", "fmax", "fma", "ldexp", "frexp",
    "modf", "copysign", "lround", "lrint", "sinf", "cosf", "tanf", "atan2f",
    "expf", "logf", "log2f", "powf", "sqrtf", "floorf", "ceilf", "roundf",
    "truncf", "fabsf", "fmodf", "fminf", "fmaxf", "ldexpf",
};

// Stops for imports nobody provides: each is a ud2 in a guest-code page, bound to a host function
// that names the symbol when guest code reaches it.
constexpr size_t kStopPage = 0x10000;
constexpr size_t kStopSlot = 16;
std::mutex stop_lock;
uint8_t *stop_area;
std::vector<std::string> stop_names;  // by slot

void reach_stop() {
  uint64_t rip = zocpu_guest_rip();
  size_t slot = (size_t)(rip - (uint64_t)stop_area) / kStopSlot;
  const char *name = slot < stop_names.size() ? stop_names[slot].c_str() : "?";
  char text[512];
  snprintf(text, sizeof text, "call of the import %s, which the loader does not provide", name);
  zocpu_fatal(zocpu_current_cpu(), nullptr, text);
}

uint64_t stop_for(const std::string &name) {
  std::lock_guard<std::mutex> hold(stop_lock);
  if (!stop_area) {
    stop_area = (uint8_t *)mmap(nullptr, kStopPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stop_area == MAP_FAILED) abort();
    for (size_t i = 0; i + 1 < kStopPage; i += 2) stop_area[i] = 0x0f, stop_area[i + 1] = 0x0b;  // ud2
    zocpu_add_guest_code((uint64_t)stop_area, kStopPage);
  }
  for (size_t i = 0; i < stop_names.size(); i++)
    if (stop_names[i] == name) return (uint64_t)stop_area + i * kStopSlot;
  if ((stop_names.size() + 1) * kStopSlot > kStopPage) return (uint64_t)stop_area;  // shares slot 0's name
  uint64_t at = (uint64_t)stop_area + stop_names.size() * kStopSlot;
  stop_names.push_back(printable(name));
  zocpu_set_native(at, (const void *)&reach_stop);
  return at;
}

// The guest's stack protector found its canary overwritten: a STOP that shows the guest code which
// noticed (the return address of its call), where the host C library's handler would only abort.
void guest_stack_chk_fail() {
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t caller;
  memcpy(&caller, (const void *)cpu->r[ZO_RSP], 8);
  cpu->rip = caller;
  zocpu_fatal(cpu, nullptr, "stack smashing detected by the guest's stack protector (__stack_chk_fail)");
}

// Guest-side data: the loader's own values, never the host C library's.
struct GuestData {
  uint8_t single_threaded = 0;  // __libc_single_threaded: guest code may run on many threads
  uint64_t empty_vector[2] = {0, 0};  // an empty argv or environment
  uint64_t environ_pointer = 0;
  // Copies of the standard stream pointers: FILE stays opaque, only the allowed stream
  // functions look inside it.
  uint64_t streams[3] = {0, 0, 0};
  // The dynamic loader's read-only data as C library variant selectors read it (CPU-feature
  // bits at small offsets): all zero, so they choose their baseline x86-64 code.
  uint8_t loader_read_only[4096] = {};
};
GuestData *guest_data() {
  static GuestData *d = [] {
    auto *g = (GuestData *)guest_alloc(sizeof(GuestData));
    *g = GuestData{};
    g->environ_pointer = (uint64_t)g->empty_vector;
    g->streams[0] = (uint64_t)stdin;
    g->streams[1] = (uint64_t)stdout;
    g->streams[2] = (uint64_t)stderr;
    return g;
  }();
  return d;
}

// The host's own definition: the C library's (as the process's dynamic loader resolved it), or
// the maths library's.
const void *host_function(const std::string &name) {
  if (name == "__tls_get_addr") return (const void *)&guest_tls_get_addr;
  if (name == "__stack_chk_fail") return (const void *)&guest_stack_chk_fail;
  bool allowed = false;
  for (const std::string &a : kAllowList) allowed = allowed || a == name;
  if (!allowed) return nullptr;
  static void *libm = dlopen("libm.so.6", RTLD_NOW | RTLD_GLOBAL);
  const void *f = dlsym(RTLD_DEFAULT, name.c_str());
  if (!f && libm) f = dlsym(libm, name.c_str());
  return f;
}

// The symbol type of the host's own definition (undefined dynamic symbols carry no type of
// their own): STT_OBJECT for the C library's data such as stdout, or STT_NOTYPE when unknown.
uint8_t host_definition_type(const std::string &name) {
  void *p = dlsym(RTLD_DEFAULT, name.c_str());
  Dl_info info;
  void *entry = nullptr;
  if (!p || !dladdr1(p, &info, &entry, RTLD_DL_SYMENT) || !entry) return STT_NOTYPE;
  struct Sym64 {
    uint32_t name;
    uint8_t info, other;
    uint16_t shndx;
    uint64_t value, size;
  } sym;
  memcpy(&sym, entry, sizeof sym);
  return sym.info & 15;
}

}  // namespace

const std::vector<std::string> &host_import_allow_list() { return kAllowList; }

uint64_t loader_data(const std::string &name) {
  GuestData *d = guest_data();
  if (name == "__libc_single_threaded") return (uint64_t)&d->single_threaded;
  if (name == "environ" || name == "__environ") return (uint64_t)&d->environ_pointer;
  if (name == "stdin") return (uint64_t)&d->streams[0];
  if (name == "stdout") return (uint64_t)&d->streams[1];
  if (name == "stderr") return (uint64_t)&d->streams[2];
  if (name == "_rtld_global_ro") return (uint64_t)d->loader_read_only;
  return 0;
}

ImportBinding bind_import(Module *m, const ElfSymbol &sym, bool as_data) {
  if (sym.type == STT_TLS) return {m->unread_data_imports.count(sym.name) ? ImportKind::WeakNull : ImportKind::Refused, 0};
  if (sym.type != STT_OBJECT)
    if (const void *fn = host_function(sym.name)) return {ImportKind::Host, (uint64_t)fn};
  if (uint64_t a = loader_data(sym.name)) return {ImportKind::GuestValue, a};
  if (sym.bind == STB_WEAK) return {ImportKind::WeakNull, 0};
  uint8_t type = sym.type == STT_NOTYPE ? host_definition_type(sym.name) : sym.type;
  if (type == STT_OBJECT && m->unread_data_imports.count(sym.name)) return {ImportKind::WeakNull, 0};
  if (type == STT_OBJECT || type == STT_TLS) return {ImportKind::Refused, 0};
  // Nothing says a symbol nobody defines is a function: read through a data relocation, its stop
  // slot would hand guest code the stop's instruction bytes, and a write would land in guest code.
  if (type == STT_NOTYPE && as_data) {
    if (m->unread_data_imports.count(sym.name)) return {ImportKind::WeakNull, 0};
    return {ImportKind::Undefined, 0};
  }
  m->stopped_imports.push_back(sym.name);
  return {ImportKind::Stop, stop_for(sym.name)};
}

}  // namespace tarv
