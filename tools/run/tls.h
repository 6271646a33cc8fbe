// Guest thread-local storage: one static TLS area below each guest thread pointer (the x86-64
// layout: module blocks at negative offsets, the thread control block at the pointer itself).
#pragma once
#include <stdint.h>

#include <string>

namespace tarv {

struct Module;

// Places m's TLS block in the static area (setting tls_module and tls_offset). False with an error
// when the area is full.
bool reserve_tls(Module *m, std::string *error);

// Thread pointer offset of a thread-local variable that the loader defines for guest code in
// place of the C library's (errno), reserved on first use; 0 for any other name.
uint64_t loader_tls_offset(const std::string &name);

// The calling thread's guest errno: the one guest code reaches through a TLS import of errno.
// It is not the host's errno, which host functions called by guest code set.
int *guest_errno_location();

// Copies m's relocated TLS template into every guest thread prepared so far, and into every later
// one. Called once m's relocations are applied: the template may hold relocated pointers.
void publish_tls(Module *m);

// __tls_get_addr for guest code: {module id, offset} to an address in the calling thread's block.
extern "C" uint64_t guest_tls_get_addr(const uint64_t *index);

}  // namespace tarv
