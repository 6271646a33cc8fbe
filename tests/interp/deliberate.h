// Where the interpreter differs from the hardware on purpose: the guest's own processor
// identity, its extended-state word and time-stamp counter, and the instructions that stop the
// process instead of raising an exception or of running with a 16-bit instruction pointer. One
// row per case, with the intended result.
#pragma once
#include <stdint.h>

struct DeliberateCase {
  const char *form;
  uint64_t rax, rcx, rdx;  // inputs (rbx is 0x1234 on input)
  const char *stop;        // the STOP message, or null when the step completes
  bool declining_trap_handler;
  bool tsc;  // rdx:rax is the guest time-stamp counter
  uint64_t out_rax, out_rbx, out_rcx, out_rdx;
};

constexpr uint64_t kKeep = 0x1234;  // rbx's input value

inline const DeliberateCase kDeliberateCases[] = {
    {"cpuid", 0, 0, 0, nullptr, false, false, 0x0000000D, 0x68747541, 0x444D4163, 0x69746E65},
    {"cpuid", 1, 0, 0, nullptr, false, false, 0x00700F01, 0, 0x3CD82203, 0x07888111},
    {"cpuid", 0xFFFFFFFF00000001, 0, 0, nullptr, false, false, 0x00700F01, 0, 0x3CD82203, 0x07888111},
    {"cpuid", 7, 0, 0, nullptr, false, false, 0, 0x00000008, 0, 0},
    {"cpuid", 7, 1, 0, nullptr, false, false, 0, 0x00000008, 0, 0},  // the sub-leaf is ignored
    {"cpuid", 0x80000000, 0, 0, nullptr, false, false, 0x80000008, 0, 0, 0},
    {"cpuid", 0x80000001, 0, 0, nullptr, false, false, 0, 0, 0x00000061, 0x20000800},
    {"cpuid", 0x80000002, 5, 5, nullptr, false, false, 0, 0, 0, 0},
    {"cpuid", 0x40000000, 5, 5, nullptr, false, false, 0, 0, 0, 0},
    {"xgetbv", 5, 0, 9, nullptr, false, false, 7, kKeep, 0, 0},
    {"rdtsc", 5, 3, 9, nullptr, false, true, 0, kKeep, 3, 0},
    {"rdtscp", 5, 3, 9, nullptr, false, true, 0, kKeep, 0, 0},
    {"int3", 0, 0, 0, "int3 without a trap handler", false, false, 0, 0, 0, 0},
    {"int3", 0, 0, 0, "unhandled int3", true, false, 0, 0, 0, 0},
    {"div_zero", 10, 0, 0, "division by zero", false, false, 0, 0, 0, 0},
    {"div_zero", 10, 1, 1, "division overflow", false, false, 0, 0, 0, 0},
    {"idiv_overflow", 0x8000000000000000, ~0ull, ~0ull, "division overflow", false, false, 0, 0, 0, 0},
    {"ud2", 0, 0, 0, "unsupported instruction", false, false, 0, 0, 0, 0},
    {"ret_16", 0, 0, 0, "unsupported instruction", false, false, 0, 0, 0, 0},
    {"call_rel16", 0, 0, 0, "unsupported instruction", false, false, 0, 0, 0, 0},
    {"jmp_r16", 0, 0, 0, "unsupported instruction", false, false, 0, 0, 0, 0},
    {"jz_rel16", 0, 0, 0, "unsupported instruction", false, false, 0, 0, 0, 0},
};
