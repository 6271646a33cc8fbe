// The CPU oracle: sandbox page, exit pads, native and interpreted runs of one instruction.
#include "oracle.h"

#include <Zydis/Zydis.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <initializer_list>
#include <vector>

#include "interp.h"

#if defined(__x86_64__)
extern "C" {
extern OracleState oracle_native_state;
extern uint8_t oracle_landing_id;
void oracle_native_enter(uint64_t code);
void oracle_exit_0();
void oracle_exit_1();
void oracle_exit_2();
}
#endif

namespace {

constexpr size_t kSandboxSize = 8192;
constexpr size_t kCodeOffset = 0x1000;     // room for backward branch targets below the code
constexpr size_t kLandingOffset = 0x1600;  // the pad for indirect targets
constexpr size_t kPadSize = 6;
constexpr size_t kExitSlotsOffset = 0x1F00;  // the exit routines' addresses, far from every form

uint8_t *sandbox;
uint8_t *memory;
uint64_t pad_address[3];
const ZoInsn *placed;
ZoCpu *interp_cpu;
ZydisDecoder decoder;

#if defined(__x86_64__)
sigjmp_buf native_fault;
volatile sig_atomic_t in_native;

void on_fault(int sig, siginfo_t *, void *) {
  if (in_native) siglongjmp(native_fault, sig);
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_fault_handlers() {
  static uint8_t alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) sigaction(sig, &sa, nullptr);
}
#endif

// jmp qword ptr [rip + slot]: the pad's bytes depend only on the sandbox layout, the same on
// every host (rip-relative forms may read them); the slot holds the exit routine's address.
void write_pad(uint8_t *at, int exit) {
  uint8_t *slot = sandbox + kExitSlotsOffset + 8 * exit;
  int32_t disp = (int32_t)(slot - (at + 6));
  at[0] = 0xFF;
  at[1] = 0x25;
  memcpy(at + 2, &disp, 4);
}

void write_exit_slots() {
#if defined(__x86_64__)
  void (*const exits[3])() = {oracle_exit_0, oracle_exit_1, oracle_exit_2};
  for (int i = 0; i < 3; i++) {
    uint64_t a = (uint64_t)exits[i];
    memcpy(sandbox + kExitSlotsOffset + 8 * i, &a, 8);
  }
#endif
}

// The sandbox and the scratch memory sit at fixed addresses below 4 GiB: forms with 32-bit
// addresses reach them, and every host (and every recorded case) sees the same pointer values.
constexpr uint64_t kSandboxAddress = 0x30000000, kMemoryAddress = 0x30100000;

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0  // a plain hint: the address check below still holds
#endif

void *map_or_die(uint64_t at, size_t size, int prot) {
  void *p = mmap((void *)at, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p != (void *)at) {
    fprintf(stderr, "oracle: cannot map %zu bytes at %#llx\n", size, (unsigned long long)at);
    abort();
  }
  return p;
}

}  // namespace

void oracle_init() {
  if (sandbox) return;
  sandbox = (uint8_t *)map_or_die(kSandboxAddress, kSandboxSize, PROT_READ | PROT_WRITE | PROT_EXEC);
  memory = (uint8_t *)map_or_die(kMemoryAddress, kOracleMemorySize, PROT_READ | PROT_WRITE);
  interp_cpu = (ZoCpu *)calloc(1, sizeof(ZoCpu));
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  zocpu_add_guest_code((uint64_t)sandbox, kSandboxSize);
  zo::init_condition_tables();
#if defined(__x86_64__)
  install_fault_handlers();
#endif
}

uint64_t oracle_code_address() { return (uint64_t)sandbox + kCodeOffset; }
uint64_t oracle_landing_address() { return (uint64_t)sandbox + kLandingOffset; }
uint8_t *oracle_memory() { return memory; }
uint8_t *oracle_stack_middle() { return memory + kOracleMemorySize * 3 / 4; }

const ZoInsn *oracle_place(const uint8_t *bytes, size_t n) {
  memset(sandbox, 0xCC, kSandboxSize);  // a stray jump traps
  uint8_t *code = sandbox + kCodeOffset;
  memcpy(code, bytes, n);
  pad_address[0] = (uint64_t)(code + n);
  write_pad(code + n, 0);
  pad_address[1] = 0;
  ZydisDecodedInstruction d;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes, n, &d, ops)))
    for (int i = 0; i < d.operand_count_visible; i++)
      if (ops[i].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[i].imm.is_relative) {
        uint64_t target = (uint64_t)code + n + ops[i].imm.value.u;
        if (target >= (uint64_t)sandbox && target + kPadSize <= (uint64_t)sandbox + kSandboxSize &&
            (target >= pad_address[0] + kPadSize || target + kPadSize <= (uint64_t)code)) {
          pad_address[1] = target;
          write_pad((uint8_t *)target, 1);
        }
      }
  pad_address[2] = oracle_landing_address();
  write_pad(sandbox + kLandingOffset, 2);
  write_exit_slots();
  __builtin___clear_cache((char *)sandbox, (char *)sandbox + kSandboxSize);
  zocpu_invalidate((uint64_t)sandbox, kSandboxSize);
  ZoBlock *block = zocpu_block((uint64_t)code);
  static std::vector<ZoBlock *> invalidated;  // unlinked blocks are never freed: keep them reachable
  invalidated.push_back(block);
  placed = &block->insns[0];
  return placed;
}

#if defined(__x86_64__)
OracleRun oracle_run_native(OracleState *s) {
  oracle_native_state = *s;
  oracle_native_state.flags = (s->flags & ~(uint64_t)(F_TF | 0x40000)) | 0x202;  // no trap, no alignment check
  unsigned host_mxcsr = _mm_getcsr();
  int sig = sigsetjmp(native_fault, 1);
  if (sig) {
    in_native = 0;
    _mm_setcsr(host_mxcsr);
    return {0, sig};
  }
  in_native = 1;
  oracle_native_enter(oracle_code_address());
  in_native = 0;
  *s = oracle_native_state;
  return {pad_address[oracle_landing_id], 0};
}
#endif

OracleRun oracle_run_interp(OracleState *s, OracleRoute route) {
  ZoCpu *cpu = interp_cpu;
  memset(cpu, 0, sizeof *cpu);
  memcpy(cpu->r, s->r, sizeof cpu->r);
  cpu->flags = s->flags;
  memcpy(cpu->v, s->v, sizeof cpu->v);
  cpu->mxcsr = s->mxcsr;
  cpu->fcw = 0x037F;
  cpu->rip = oracle_code_address();
  uint64_t next = route == OracleRoute::Generic
                      ? zo::step(cpu, placed)
                      : zo::select_handler(placed, route == OracleRoute::PlannedWithFlags)(cpu, placed);
  memcpy(s->r, cpu->r, sizeof cpu->r);
  s->flags = cpu->flags;
  memcpy(s->v, cpu->v, sizeof cpu->v);
  s->mxcsr = cpu->mxcsr;
  return {next, 0};
}

uint32_t oracle_undefined_flags(const uint8_t *bytes, size_t n) {
  ZydisDecodedInstruction d;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, bytes, n, &d, ops)) || !d.cpu_flags) return 0;
  return d.cpu_flags->undefined & F_ARITH;
}
