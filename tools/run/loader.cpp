// The loader: map, register code, place TLS, relocate, protect, run initialisers.
#include "loader.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "imports.h"
#include "tls.h"
#include "zocpu.h"

namespace tarv {
namespace {

// Turns an ELF shared object into callable guest code. load_module reads and maps the file,
// registers its code ranges with the CPU library, reserves TLS, relocates in two passes, protects
// the image and then runs the initialisers. That order matters, because IFUNC resolvers already
// run as guest code during relocation and so need registered code and a prepared thread.
// Relocation and later symbol lookups share the module's ifunc_results, so a resolver that
// succeeded is not run again. Failures come back as false, null or 0 with the text in *error.
int code_ranges_used;  // of the CPU library's 16; the stop page of unprovided imports takes one
// Never unloaded (nor destroyed at exit): guest code may still point into any of them.
std::vector<Module *> *all_modules = new std::vector<Module *>;

// Returns false in every case, so a caller can report and leave with one `return fail(...)`. Text
// beyond 511 characters is cut off.
bool fail(std::string *error, const Module *m, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool fail(std::string *error, const Module *m, const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  *error = m->elf.path + ": " + text;
  return false;
}

// Guest addresses are used directly as host pointers. The memcpy allows for slots that are not
// 8-byte aligned.
uint64_t load64(uint64_t a) {
  uint64_t v;
  memcpy(&v, (const void *)a, 8);
  return v;
}

void store64(uint64_t a, uint64_t v) { memcpy((void *)a, &v, 8); }

// Runs a resolver or initialiser that the file names; it must lie in the module's code.
bool guest_call(Module *m, uint64_t address, int n, const uint64_t *args, uint64_t *result, const char *what,
                std::string *error) {
  // Checked before entering the CPU library, since the address comes from file contents. The
  // message subtracts the bias, so it shows the file's own virtual address.
  if (!image_code_contains(m->image, address))
    return fail(error, m, "%s %#llx is not in an executable segment", what,
                (unsigned long long)(address - m->image.bias));
  uint64_t r = zocpu_call(address, n, args);
  if (result) *result = r;
  return true;
}

bool resolve_ifunc(Module *m, uint64_t resolver, uint64_t *out, std::string *error) {
  // The key is the resolver's absolute address, so relocations and module_symbol agree on one
  // target for the same resolver.
  auto it = m->ifunc_results.find(resolver);
  if (it != m->ifunc_results.end()) {
    *out = it->second;
    return true;
  }
  if (!guest_call(m, resolver, 0, nullptr, out, "IFUNC resolver", error)) return false;
  m->ifunc_results[resolver] = *out;
  return true;
}

// The value S of a relocation's symbol; *deferred when it needs a guest call (an IFUNC).
bool symbol_value(Module *m, uint32_t index, bool as_data, uint64_t *out, bool *deferred, std::string *error) {
  *deferred = false;
  *out = 0;
  // Index 0 means no symbol: S is 0 and the relocation stores its addend alone.
  if (index == 0) return true;
  const ElfSymbol &s = m->elf.symbols[index];
  if (s.defined()) {
    // For an IFUNC, *out is the resolver's address rather than the function's, so apply must queue
    // the relocation instead of storing it.
    if (s.type == STT_GNU_IFUNC) *deferred = true;
    *out = s.shndx == 0xfff1 ? s.value : image_address(m->image, s.value);
    return true;
  }
  // Host, GuestValue, Stop and WeakNull all end as a plain address; only the two kinds tested
  // below fail the load.
  ImportBinding b = bind_import(m, s, as_data);
  if (b.kind == ImportKind::Undefined)
    return fail(error, m, "data import %s is defined by no library", printable(s.name).c_str());
  if (b.kind == ImportKind::Refused)
    return s.type == STT_TLS ? fail(error, m, "thread-local import %s from another library is not supported",
                                    printable(s.name).c_str())
                             : fail(error, m, "data import %s is not provided (guest code may not read host library data)",
                                    printable(s.name).c_str());
  *out = b.address;
  return true;
}

bool tls_value(Module *m, const ElfReloc &r, uint64_t *out, std::string *error) {
  const ElfSymbol &s = m->elf.symbols[r.sym];
  if (r.sym && !s.defined()) {
    // Only TPOFF64 can bind to a thread-local the loader places itself; an offset of 0 means there
    // is none of that name.
    uint64_t own = r.type == R_X86_64_TPOFF64 ? loader_tls_offset(s.name) : 0;
    // *out is left untouched. apply passes in a zero, so the slot becomes 0.
    if (!own && m->unread_data_imports.count(s.name)) return true;  // the caller's code never reads it
    if (!own) return fail(error, m, "thread-local import %s from another library is not supported", printable(s.name).c_str());
    *out = (uint64_t)r.addend - own;
    return true;
  }
  if (!m->elf.has_tls) return fail(error, m, "TLS relocation without a TLS segment");
  // Without a symbol the relocation refers to this module's own TLS block, and the addend alone
  // gives the position.
  uint64_t v = r.sym ? s.value : 0;
  switch (r.type) {
    // The block lies below the thread pointer, so the result is usually negative: value 0x10,
    // addend 0 and tls_offset 0x40 give -0x30, stored as its 64-bit two's complement.
    case R_X86_64_TPOFF64: *out = v + (uint64_t)r.addend - m->tls_offset; break;
    case R_X86_64_DTPMOD64: *out = (uint64_t)m->tls_module; break;
    default: *out = v + (uint64_t)r.addend; break;  // DTPOFF64
  }
  return true;
}

bool apply(Module *m, const ElfReloc &r, std::vector<const ElfReloc *> *later, std::string *error) {
  uint64_t at = image_address(m->image, r.offset), s = 0;
  bool deferred = false;
  switch (r.type) {
    case R_X86_64_NONE:
      return true;
    case R_X86_64_RELATIVE:
      // With an implicit addend the slot itself holds the addend and is overwritten here, so this
      // must run just once per slot. A bias of 0x10000 and an addend of 0x2340 store 0x12340.
      store64(at, m->image.bias + (r.implicit_addend ? load64(at) : (uint64_t)r.addend));
      return true;
    case R_X86_64_64:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
      // A PLT slot is only called through, so it may bind to a stop; the other two types count as
      // data because their address may be read.
      if (!symbol_value(m, r.sym, r.type != R_X86_64_JUMP_SLOT, &s, &deferred, error)) return false;
      if (deferred) {
        // The queue keeps pointers into m->elf.relocs, which must not change until relocate has
        // finished.
        later->push_back(&r);
        return true;
      }
      store64(at, s + (uint64_t)r.addend);
      return true;
    case R_X86_64_IRELATIVE:
      later->push_back(&r);
      return true;
    case R_X86_64_TPOFF64:
    case R_X86_64_DTPMOD64:
    case R_X86_64_DTPOFF64:
      if (!tls_value(m, r, &s, error)) return false;
      store64(at, s);
      return true;
    default:
      return fail(error, m, "unsupported relocation type %u at %#llx", r.type, (unsigned long long)r.offset);
  }
}

// IFUNC resolvers run once every plain relocation is in place, as they may read relocated data.
bool apply_late(Module *m, const ElfReloc &r, std::string *error) {
  uint64_t at = image_address(m->image, r.offset), target;
  if (r.type == R_X86_64_IRELATIVE) {
    // IRELATIVE names no symbol; its addend is the resolver's virtual address.
    if (!resolve_ifunc(m, m->image.bias + (uint64_t)r.addend, &target, error)) return false;
    store64(at, target);
    return true;
  }
  const ElfSymbol &s = m->elf.symbols[r.sym];
  if (!resolve_ifunc(m, image_address(m->image, s.value), &target, error)) return false;
  // The addend moves the chosen function's address, not the resolver's.
  store64(at, target + (r.type == R_X86_64_64 ? (uint64_t)r.addend : 0));
  return true;
}

bool relocate(Module *m, std::string *error) {
  std::vector<const ElfReloc *> later;
  for (const ElfReloc &r : m->elf.relocs)
    if (!apply(m, r, &later, error)) return false;
  for (const ElfReloc *r : later)
    if (!apply_late(m, *r, error)) return false;
  return true;
}

bool run_initialisers(Module *m, std::string *error) {
  uint64_t empty = loader_data("environ");  // points at an empty vector
  // Initialisers receive argc 0, with argv and envp both pointing at the same empty vector.
  uint64_t args[3] = {0, load64(empty), load64(empty)};
  if (m->elf.init && !guest_call(m, image_address(m->image, m->elf.init), 3, args, nullptr, "initialiser", error))
    return false;
  for (uint64_t i = 0; i < m->elf.init_array_count; i++) {
    // Relocation has already made the array's entries absolute, unlike elf.init, which still needs
    // the bias.
    uint64_t f = load64(image_address(m->image, m->elf.init_array) + 8 * i);
    // 0 and all ones mark empty entries, not functions.
    if (f == 0 || f == ~0ull) continue;
    if (!guest_call(m, f, 3, args, nullptr, "initialiser", error)) return false;
  }
  return true;
}

}  // namespace

void *guest_alloc(size_t size) {
  // At least one byte is requested, so a size of 0 also yields a distinct, non-null address. The
  // memory is zeroed.
  void *p = calloc(1, size ? size : 1);
  if (!p) abort();
  return p;
}

Module *load_module(const std::string &path, std::string *error) { return load_module(path, error, LoadOptions{}); }

Module *load_module(const std::string &path, std::string *error, const LoadOptions &options) {
  auto *m = new Module;  // modules are never unloaded
  m->unread_data_imports = options.unread_data_imports;
  // Deleting is possible only here, before the module is listed or its code registered; later
  // failures leave it in all_modules.
  if (!read_elf(path, &m->elf, error) || !map_image_at(m->elf, options.image_base, &m->image, error)) {
    delete m;
    return nullptr;
  }
  all_modules->push_back(m);  // from here on its memory may be registered with the CPU library
  // The extra 1 keeps room for the stop page. With 16 ranges and two per module, seven modules use
  // 14 and an eighth is refused, as 14 + 2 + 1 exceeds 16.
  if (code_ranges_used + (int)m->image.code.size() + 1 > ZO_MAX_GUEST_RANGES) {
    fail(error, m, "too many executable segments for the CPU library's %d code ranges", ZO_MAX_GUEST_RANGES);
    return nullptr;
  }
  code_ranges_used += (int)m->image.code.size();
  register_image_code(m->image);
  // Must precede relocate, where tls_value reads the module's TLS id and offset.
  if (!reserve_tls(m, error)) return nullptr;
  prepare_guest_thread();
  if (!relocate(m, error)) return nullptr;
  // TLS initial data can itself hold relocated pointers, hence the place after relocate.
  publish_tls(m);
  // The loader's own writes to the image end with relocate; protecting earlier would make stores
  // into read-only pages fault.
  protect_image(m->image);
  // Recompiled functions are checked against the relocated image and may run the initialisers.
  zocpu_recomp_load(m->image.bias);
  if (options.run_initialisers && !run_initialisers(m, error)) return nullptr;
  return m;
}

uint64_t module_symbol(Module *m, const std::string &name, std::string *error) {
  const ElfSymbol *s = find_symbol(m->elf, name);
  // A TLS symbol's value is an offset within a block, not an address, so it is treated as not
  // exported.
  if (!s || s->type == STT_TLS) {
    fail(error, m, "no exported symbol %s", printable(name).c_str());
    return 0;
  }
  uint64_t a = image_address(m->image, s->value);
  if (s->type != STT_GNU_IFUNC) return a;
  uint64_t target = 0;
  if (!resolve_ifunc(m, a, &target, error)) return 0;
  return target;
}

uint64_t module_function(Module *m, const std::string &name, std::string *error) {
  uint64_t a = module_symbol(m, name, error);
  // A zero address skips this test, which keeps the error module_symbol has already set.
  if (a && !image_code_contains(m->image, a)) {
    fail(error, m, "%s (%#llx) is not a function in the module's code", printable(name).c_str(),
         (unsigned long long)a);
    return 0;
  }
  return a;
}

}  // namespace tarv
