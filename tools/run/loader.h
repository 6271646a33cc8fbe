// Loads an x86-64 ELF shared object as guest code the way a dynamic loader would: maps it,
// applies its relocations, binds its imports, sets up its thread-local storage and runs its
// initialisers as guest code. Modules are never unloaded.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "elf.h"
#include "image.h"

namespace tarv {

struct Module {
  ElfFile elf;
  Image image;
  int tls_module = 0;       // 1-based TLS module id, 0 without a TLS segment
  uint64_t tls_offset = 0;  // thread pointer minus the start of this module's TLS block
  std::vector<std::string> stopped_imports;  // imports bound to a stop (called: STOP naming them)
  std::map<uint64_t, uint64_t> ifunc_results;  // resolver address -> the function it chose
  std::set<std::string> unread_data_imports;   // bound to 0 instead of refused (LoadOptions)
};

struct LoadOptions {
  // Host library data that the module imports but whose code never reads (a GOT entry alone):
  // bound to 0 instead of failing the load. Guest code reading one would fault. A thread-local
  // import named here gets offset 0 (its reads would see the thread control block).
  std::set<std::string> unread_data_imports;
  // Where the image goes (its base: the guest address of virtual address 0); 0 for anywhere.
  uint64_t image_base = 0;
  // False leaves the initialisers unrun: for calling self-contained functions of a library whose
  // constructors need host libraries the loader does not provide (libLLVM's need libstdc++).
  bool run_initialisers = true;
};

// Loads the library; null with "PATH: what is wrong" in error on failure. The calling thread is
// prepared for guest calls (see prepare_guest_thread).
Module *load_module(const std::string &path, std::string *error);
Module *load_module(const std::string &path, std::string *error, const LoadOptions &options);

// Gives the calling thread its guest thread block (TLS of every loaded module, the thread
// control block with its stack-protector word) and sets its guest thread pointer. Idempotent.
void prepare_guest_thread();

// Guest address of an exported symbol; an IFUNC export is resolved by running its resolver as
// guest code. 0 with an error when the module does not export the name.
uint64_t module_symbol(Module *m, const std::string &name, std::string *error);

// The same for a function the caller means to run: 0 with an error unless the address lies in
// the module's code (a data symbol or a resolver's stray result would otherwise abort the call).
uint64_t module_function(Module *m, const std::string &name, std::string *error);

// Host functions that imports may bind to: non-variadic C library functions without callbacks.
const std::vector<std::string> &host_import_allow_list();

// Guest memory for arguments (strings, buffers) that stays valid for the life of the process.
void *guest_alloc(size_t size);

}  // namespace tarv
