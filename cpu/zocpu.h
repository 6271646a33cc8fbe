/* libzocpu: runs x86-64 guest code on the host. The public C interface.
 *
 * Guest memory is host memory: a guest address is a host address. The record layouts below are a
 * contract with JIT-generated machine code and with separately compiled recompiled libraries, so
 * every offset that those rely on is checked with a static assertion at the end of this file. */
#ifndef ZOCPU_H
#define ZOCPU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Guest CPU state and thread context ---------------------------------------------------- */

/* One 32-byte vector register; bytes 0-15 are the XMM register, 0-31 the YMM register. */
typedef union ZoVec {
  uint8_t b[32];
  int8_t sb[32];
  uint16_t w[16];
  int16_t sw[16];
  uint32_t d[8];
  int32_t sd[8];
  uint64_t q[4];
  int64_t sq[4];
  float f[8];
  double fd[4];
} ZoVec;

typedef struct ZoWatchRing ZoWatchRing;

/* One guest thread's register state plus the fields the library's tiers keep beside it. */
typedef struct ZoCpu {
  uint64_t r[16]; /* rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 ... r15 */
  uint64_t rip;
  uint64_t flags; /* RFLAGS image, always materialised by the interpreter */
  ZoVec v[16];
  uint32_t mxcsr;
  uint64_t fs_base;
  uint64_t gs_base;
  uint64_t tcb; /* guest thread pointer */
  double st[8]; /* x87 physical slots; ST(i) = st[(top + i) & 7] */
  int32_t top;
  uint16_t fcw;
  uint16_t fsw; /* TOP field (bits 11-13) kept zero; TOP lives in `top` */
  int32_t depth;
  uint64_t stack_top;
  uint64_t jit_flags;
  uint64_t jit_parity;
  uint64_t jit_aux;
  void *jit_chain;
  void *jit_cache;
  uint64_t insn_count;
  ZoWatchRing *watch;
} ZoCpu;

enum {
  ZO_RAX = 0, ZO_RCX, ZO_RDX, ZO_RBX, ZO_RSP, ZO_RBP, ZO_RSI, ZO_RDI,
  ZO_R8, ZO_R9, ZO_R10, ZO_R11, ZO_R12, ZO_R13, ZO_R14, ZO_R15
};

#define F_CF 0x1u
#define F_PF 0x4u
#define F_AF 0x10u
#define F_ZF 0x40u
#define F_SF 0x80u
#define F_TF 0x100u
#define F_IF 0x200u
#define F_DF 0x400u
#define F_OF 0x800u
#define F_ARITH 0x8D5u

int zocpu_enabled(void);
void zocpu_set_tls_displacement(uint32_t displacement);
void zocpu_set_thread_pointer(uint64_t tp);
void zocpu_set_thread_label(const char *label);
uint64_t zocpu_guest_rip(void);
/* The calling thread's record, created on first use (what every guest-call entry uses). */
ZoCpu *zocpu_current_cpu(void);
/* The calling thread's record, or null when it has none; creates nothing (for signal handlers). */
ZoCpu *zocpu_thread_cpu(void);

extern uint32_t zocpu_tls_displacement;
extern uint64_t zocpu_cpus_created;

/* Watch ring: the last 64 accesses translated code made to the watched guest address. */
typedef struct ZoWatchEntry {
  uint64_t tick;
  uint64_t site;
  uint64_t address;
  uint64_t value;
  uint64_t seq; /* head after writing, bit 63 set for a store; 0 while being written */
} ZoWatchEntry;

struct ZoWatchRing {
  uint64_t head; /* number of entries ever written */
  ZoWatchEntry entries[64];
  ZoWatchRing *next;
  char label[32];
};

extern ZoWatchRing *zocpu_watch_threads; /* newest first */
extern uint64_t zocpu_watch_target;

/* ---- Guest code ranges and the decoded-block cache ----------------------------------------- */

enum {
  ZO_OP_NONE = 0,
  ZO_OP_REG = 1,
  ZO_OP_MEM = 2,
  ZO_OP_IMM = 3,
  ZO_OP_ADDR = 4 /* a memory operand that is not accessed, as in lea */
};
enum { ZO_RC_GPR = 0, ZO_RC_VEC = 1, ZO_RC_X87 = 2, ZO_RC_OTHER = 3 };
#define ZO_BASE_RIP 0xFE
#define ZO_REG_NONE 0xFF
enum { ZO_SEG_NONE = 0, ZO_SEG_FS = 1, ZO_SEG_GS = 2 };
/* Or'ed into a memory operand's segment: a 32-bit address (the 0x67 prefix), whose sum wraps to
 * 32 bits before an FS or GS base is added. Any non-zero segment takes the general address path. */
#define ZO_SEG_ADDR32 0x80

typedef struct ZoOperand {
  uint8_t kind;
  uint8_t size; /* bytes */
  uint8_t reg_class;
  uint8_t reg;
  uint8_t high8; /* AH, CH, DH, BH: reg is 0-3 and bits 8-15 are meant */
  uint8_t base;
  uint8_t index;
  uint8_t scale;
  uint8_t segment; /* ZO_SEG_*, with ZO_SEG_ADDR32 for a 32-bit address */
  uint64_t value; /* displacement, or immediate (a relative one already includes the length) */
} ZoOperand;

typedef struct ZoInsn {
  uint16_t mnemonic; /* the decoder's mnemonic identifier; 0 means undecodable */
  uint8_t length;
  uint8_t nops; /* visible operands, at most 5 (none: ops[0].segment is a string source's override) */
  uint8_t width; /* effective operand width in bytes */
  uint8_t vex;
  uint8_t vlen; /* 16 or 32 for vector forms, else 0 */
  uint8_t lock;
  uint8_t rep;
  uint8_t repne;
  uint8_t ends;
  uint8_t addr32; /* 0x67: addresses, and the counts of loop and string forms, are 32-bit */
  uint16_t flags_read;
  uint16_t flags_written;
  ZoOperand ops[5];
} ZoInsn;

/* A decoded block is immutable once published. zocpu_invalidate unlinks every block overlapping
 * its range under the insert lock, then advances the library's code epoch (zo::code_epoch in
 * decode.h, a release store); a decode reads the epoch before it reads any byte and is published
 * only if no invalidation since then overlapped its bytes (otherwise it decodes again). So a
 * block pointer, or anything derived from one (translated code, a per-thread cache entry), taken
 * while the epoch read e (acquire) stays current for as long as the epoch still reads e; once
 * zocpu_invalidate has returned, no lookup on a thread that then reads the new epoch finds the
 * old bytes. */
typedef struct ZoBlock {
  uint64_t start;
  void *code;    /* JIT-owned: translated host code or null (acquire/release) */
  uint8_t no_jit; /* JIT-owned */
  uint32_t count; /* 1-64 */
  struct ZoBlock *next;
  ZoInsn insns[];
} ZoBlock;

#define ZO_MAX_GUEST_RANGES 16
#define ZO_BLOCK_MAX_INSNS 64

void zocpu_add_guest_code(uint64_t start, uint64_t size);
int zocpu_is_guest(uint64_t address);
int zocpu_is_guest_code(uint64_t address);
ZoBlock *zocpu_block(uint64_t address);
void zocpu_invalidate(uint64_t start, uint64_t size);
void zocpu_decode_stats(uint64_t *blocks, uint64_t *insns);
/* Text name of a decoder mnemonic identifier ("?" when unknown). */
const char *zocpu_mnemonic_name(uint16_t mnemonic);
/* Number of mnemonic identifiers of the installed decoder (sizes every per-mnemonic table). */
uint32_t zocpu_mnemonic_count(void);

/* ---- Operands and guest memory ------------------------------------------------------------- */

uint64_t zocpu_addr(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op);
uint64_t zocpu_read(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op);
void zocpu_write(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, uint64_t value);
/* Ordered guest accesses of n = 1, 2, 4 or 8 bytes (x86 ordering on a weakly ordered host). */
uint64_t zo_load(uint64_t address, int n);
void zo_store(uint64_t address, int n, uint64_t value);
/* Locked read-modify-write primitives, acquire-release; misaligned units that cross 16 bytes stop. */
int zocpu_cas(ZoCpu *cpu, const ZoInsn *insn, uint64_t address, int n, uint64_t expected,
              uint64_t desired, uint64_t *old);
uint64_t zocpu_swap(ZoCpu *cpu, const ZoInsn *insn, uint64_t address, int n, uint64_t value);
uint64_t zocpu_fetch_add(ZoCpu *cpu, const ZoInsn *insn, uint64_t address, int n, uint64_t value);
int zocpu_cas16(ZoCpu *cpu, const ZoInsn *insn, uint64_t address, uint64_t expected_lo,
                uint64_t expected_hi, uint64_t desired_lo, uint64_t desired_hi, uint64_t *old_lo,
                uint64_t *old_hi);
void zocpu_fence(void);

/* ---- Integer interpreter ------------------------------------------------------------------- */

/* The int3 handler: regs holds r[0..15] and, at index 16, the address after the int3. A non-zero
 * return means handled: the 16 registers are copied back and execution resumes at regs[16]. */
typedef int (*ZoTrapHandler)(uint64_t *regs);
void zocpu_set_trap_handler(ZoTrapHandler handler);

/* ---- Vector interpreter --------------------------------------------------------------------- */

/* Executes one SSE/AVX instruction: 1 if executed, 0 if the mnemonic is not a vector member
 * (then the x87 interpreter is asked, and last comes a stop). */
int zocpu_exec_vec(ZoCpu *cpu, const ZoInsn *insn);
/* When non-null (zocpu_mnemonic_count() entries), counts the vector instructions executed per
 * mnemonic; lets a host program show which vector code a library actually ran. */
extern uint64_t *zocpu_vec_mnemonic_counts;

/* ---- x87 and scalar floating point ------------------------------------------------------- */

/* Executes one x87 instruction (the stack holds doubles): 1 if executed, 0 if not an x87 member. */
int zocpu_exec_x87(ZoCpu *cpu, const ZoInsn *insn);

/* ---- Fatal stop ---------------------------------------------------------------------------- */

/* Prints the STOP report for insn (or null) at the CPU's rip and ends the process with status 30. */
__attribute__((noreturn)) void zocpu_fatal(ZoCpu *cpu, const ZoInsn *insn, const char *message);

/* ---- Run loop, guest calls and host transitions ------------------------------------------- */

/* Return markers: the guest call that makes depth reach d returns to ZO_RETURN_MARKER + 16 * d.
 * Recompiled frames use ZO_FRAME_MARKER + 16 * d; guarded returns use ZO_GUARD_MARKER. None of
 * them is ever guest code. */
#define ZO_RETURN_MARKER 0x700000000000ull
#define ZO_FRAME_MARKER 0x700100000000ull
#define ZO_GUARD_MARKER 0xc36a7d0000000000ull
#define ZO_OUTER_STACK_SIZE 0x100000u
/* Inaccessible guard below each guest stack the library maps: deep enough that a frame of a few
 * hundred KiB beyond the stack's end still lands in it rather than in other memory. */
#define ZO_STACK_GUARD_SIZE 0x40000u

/* From the host program's SIGSEGV/SIGBUS handler, on the faulting thread: when the fault address
 * lies in the guard below one of this thread's guest stacks, prints the STOP report of a guest
 * stack overflow and ends the process with status 30; otherwise returns 0. Async-signal-safe. */
int zocpu_handle_stack_fault(uint64_t fault_address);

/* One call from guest code into a host function: the guest's System V arguments, passed under
 * the host's convention by zocpu_hostcall. */
typedef struct ZoHostFrame {
  uint64_t args[6];   /* rdi, rsi, rdx, rcx, r8, r9 */
  uint64_t spill[2];  /* the first two 8-byte guest stack arguments (= stack[0..15]) */
  uint8_t stack[128]; /* guest stack arguments, zero-filled beyond the copied length */
  ZoVec vec[8];       /* v[0] ... v[7] */
  uint64_t ret[2];    /* results: rax, rdx */
  ZoVec ret_vec[2];   /* results: xmm0, xmm1 (low 16 bytes used) */
} ZoHostFrame;

uint64_t zocpu_call(uint64_t f, int n, const uint64_t *args);
/* All six integer argument registers and the low 16 bytes of v[0..7] from xmm_args (8 x 16
 * bytes); out = {rax, rdx}, out_vec = the low 16 bytes of v[0] and v[1] (2 x 16 bytes). */
void zocpu_call_full(uint64_t f, const uint64_t args[6], const void *xmm_args, uint64_t out[2], void *out_vec);
uint64_t zocpu_call_on_stack(uint64_t f, int n, const uint64_t *args, uint64_t stack_base, uint64_t stack_size);
void zocpu_run(ZoCpu *cpu, uint64_t stop);
uint64_t zocpu_step(ZoCpu *cpu, const ZoInsn *insn);
uint64_t zocpu_step_insn(ZoCpu *cpu, const ZoInsn *insn);
void zocpu_call_native(ZoCpu *cpu, const void *host_function);
void zocpu_call_host_at_rip(ZoCpu *cpu);
/* Performs one host call from the frame under the host's calling convention (assembly). */
void zocpu_hostcall(const void *host_function, ZoHostFrame *frame);

typedef struct ZoNative {
  uint64_t address;
  const void *fn;
  struct ZoNative *next;
} ZoNative;
ZoNative *zocpu_set_native(uint64_t address, const void *host_function);
const void *zocpu_native_at(uint64_t address);
extern uint32_t zocpu_native_count;
extern uint64_t zocpu_native_calls;
/* Called before the run loop calls a host function at a non-guest rip; may not return. */
extern void (*zocpu_return_hook)(ZoCpu *cpu);

uint64_t zocpu_tsc(void);
void zocpu_tsc_scale(uint64_t *num, uint64_t *den);
void zocpu_report(void);

/* Hooks of the tiers that take over at instruction boundaries (off until those tiers exist). */
typedef void (*RcFn)(ZoCpu *cpu);
int zocpu_jit_run(ZoCpu *cpu, uint64_t stop);
void zocpu_jit_stats(uint64_t *blocks, uint64_t *fallbacks);
/* 1 when the JIT would translate this instruction itself (0 when it would hand it to the
 * interpreter, or when the JIT is off). */
int zocpu_jit_translates(const ZoInsn *insn, uint64_t address);
/* Guest state at a host fault inside translated code: the sixteen general registers in guest order,
 * then the exact guest instruction address (0 when unknown, e.g. without ZO_JIT_FAULT_MAP=1). */
typedef struct ZoFaultRegs {
  uint64_t r[16];
  uint64_t rip;
} ZoFaultRegs;
/* For a host program's SA_SIGINFO handler, given its ucontext_t. Each returns 0 (and changes
 * nothing) when the program counter is not inside translated code. */
int zocpu_fault_guest_regs(void *ucontext, ZoFaultRegs *out);
int zocpu_describe_fault(void *ucontext, char *buffer, size_t size);
/* Emulates a misaligned load-acquire or store-release of translated code (alignment fault
 * syndrome) and steps the context past it; 1 when it did. */
int zocpu_handle_alignment_fault(void *ucontext);
/* Per thread: while paused, the calling thread's runs are interpreted (both tiers measured in one
 * process, or exact replays). Returns 1 when the JIT is on; unpausing decides it on first use,
 * pausing never starts it. */
int zocpu_jit_pause(int paused);
extern int zocpu_record_armed;
int zocpu_record_target(uint64_t address);
int zocpu_record_wants(uint64_t address, const ZoInsn *insn);
uint64_t zocpu_record_call(ZoCpu *cpu);

/* ---- Recompiled-code bridge ---------------------------------------------------------------- */

#define RC_API_VERSION 4u

/* The services handed to the recompiled library; generated code reads image_base as B. */
typedef struct RcApi {
  uint32_t version; /* RC_API_VERSION */
  uint64_t image_base;
  /* Executes the one instruction at rip and returns the next guest address; rip is unchanged. */
  uint64_t (*step)(ZoCpu *cpu);
  /* Calls a guest function, pushing the return address; returns when it has returned. */
  void (*call)(ZoCpu *cpu, uint64_t target, uint64_t return_address);
  /* Jumps to rip with the stack as at the current function's entry; returns when that returned. */
  void (*tail)(ZoCpu *cpu);
  /* Lets the translator finish the current function from rip; entry_rsp holds its return address. */
  void (*bail)(ZoCpu *cpu, uint64_t entry_rsp);
  /* Trace point of libraries generated with trace points: (offset, local registers, CPU). */
  void (*trace)(uint64_t offset, uint64_t *registers, ZoCpu *cpu);
} RcApi;

/* One row of the recompiled library's function table. */
typedef struct RcFunction {
  uint64_t offset; /* guest offset from the image base */
  uint64_t size;   /* bytes */
  uint64_t hash;   /* zocpu_recomp_hash of those bytes when the function was translated */
  RcFn fn;
  RcFn *slot; /* its direct-call pointer, or null */
} RcFunction;

/* The one export of a recompiled library: stores api, sets *count and returns the table. */
typedef const RcFunction *(*RcInitFn)(const RcApi *api, size_t *count);
#define RC_INIT_SYMBOL "zo_recomp_init"

/* Loads the library ZO_RECOMP_LIB names and registers every function whose bytes still match. */
void zocpu_recomp_load(uint64_t image_base);
RcFn zocpu_recomp_at(uint64_t address);
int zocpu_recomp_thread_ok(void);
/* FNV-1a over the instructions of [code, code + length) as the block decoder sees them; a
 * thread-pointer load contributes 0xF5 and its destination register, whatever its encoding. */
uint64_t zocpu_recomp_hash(const void *code, uint64_t length);
extern uint32_t zocpu_recomp_count; /* functions registered */
extern uint64_t zocpu_recomp_calls; /* entries into recompiled functions, added 4096 at a time */

/* ---- Probes, guarded calls and watch rings ------------------------------------------------- */

typedef void (*ZoProbeFn)(ZoCpu *cpu, uint64_t address, int value);
typedef uint64_t (*ZoGuardFn)(ZoCpu *cpu, int value); /* returns a cookie, 0 declines */
typedef void (*ZoResumeFn)(uint64_t cookie);

typedef struct ZoProbe {
  uint64_t address;
  ZoProbeFn probe;
  ZoGuardFn guard;
  ZoResumeFn resume;
  int32_t value;
  struct ZoProbe *next;
} ZoProbe;

ZoProbe *zocpu_set_probe(uint64_t address, ZoProbeFn probe, int value);
ZoProbe *zocpu_set_guard(uint64_t address, ZoGuardFn guard, ZoResumeFn resume, int value);
int zocpu_probe_at(uint64_t address);
void zocpu_run_probe(ZoCpu *cpu, const ZoInsn *insn);
void zocpu_guard_return(ZoCpu *cpu);
int zocpu_guard_cookies(ZoResumeFn resume, uint64_t *out, int max);
void zocpu_watch_write(uint64_t address, int size);
void zocpu_watch_dump(void);
extern uint32_t zocpu_probe_count;

/* ---- Instruction tracer -------------------------------------------------------------------- */

typedef struct ZoTrace ZoTrace;
/* Access kinds: 0 a memory operand or implicit stack slot before the instruction runs, 1 the same
 * range after it ran, 2 a string instruction's source (or each compared range), 3 its destination.
 * As in the run loop, flags that a later instruction of the block overwrites unread may be left
 * uncomputed while an access is reported; at calls, at int3, at the limit and at the end they are exact. */
typedef void (*ZoTraceAccessFn)(ZoTrace *ctx, int kind, uint64_t address, uint64_t size);
/* Call kinds: 0 a call (not executed; rip is already past it), 1 a jump that leaves the traced
 * function (tracing stops), 2 an int3 at target (tracing goes on wherever the callback leaves rip). */
typedef void (*ZoTraceCallFn)(ZoTrace *ctx, const ZoInsn *insn, uint64_t target, int kind);
typedef void (*ZoTraceUnsupportedFn)(ZoTrace *ctx, const ZoInsn *insn);
typedef void (*ZoTraceInsnFn)(ZoTrace *ctx, uint64_t address);

/* Filled by the caller; a caller that needs more state embeds this record first in its own. */
struct ZoTrace {
  ZoCpu *cpu;         /* rip is the first instruction */
  uint64_t lo, hi;    /* the traced function; direct jumps inside it are followed */
  uint64_t entry_rsp; /* 0: the CPU's rsp when tracing starts */
  uint64_t count;     /* instructions traced so far */
  uint64_t limit;     /* 0: no limit */
  uint32_t stopped;   /* 1 when tracing stopped at the limit */
  ZoTraceAccessFn on_access;
  ZoTraceCallFn on_call;
  ZoTraceUnsupportedFn on_unsupported;
  ZoTraceInsnFn on_insn; /* or null */
};

/* The register snapshot that recorder files hold, byte for byte (little-endian). */
typedef struct ZoTraceRegs {
  uint64_t r[16];
  uint64_t rip;
  uint64_t flags;
  uint64_t fs_base;
  uint64_t gs_base;
  uint64_t tcb;
  uint32_t mxcsr;
  uint32_t zero;
  ZoVec v[16];
} ZoTraceRegs;

void zocpu_trace(ZoTrace *ctx);
void zocpu_trace_regs(const ZoCpu *cpu, ZoTraceRegs *snapshot);
/* fs_base, gs_base and tcb of the CPU are left as they are. */
void zocpu_trace_set_regs(ZoCpu *cpu, const ZoTraceRegs *snapshot);

/* ---- Supplied by the host program ---------------------------------------------------------- */

/* Anonymous read/write memory that guest code can reach, or null. */
void *runtime_low_map(size_t size, int protection);
/* Load address of the game image; diagnostics give guest offsets relative to it. */
extern uint64_t zo_image_base;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout contract ----------------------------------------------------------------------- */
#ifdef __cplusplus
#define ZO_STATIC_ASSERT static_assert
#else
#define ZO_STATIC_ASSERT _Static_assert
#endif
ZO_STATIC_ASSERT(sizeof(ZoVec) == 32, "ZoVec is 32 bytes");
ZO_STATIC_ASSERT(offsetof(ZoCpu, r) == 0, "ZoCpu.r");
ZO_STATIC_ASSERT(offsetof(ZoCpu, rip) == 128, "ZoCpu.rip");
ZO_STATIC_ASSERT(offsetof(ZoCpu, flags) == 136, "ZoCpu.flags");
ZO_STATIC_ASSERT(offsetof(ZoCpu, v) == 144, "ZoCpu.v");
ZO_STATIC_ASSERT(offsetof(ZoCpu, mxcsr) == 656, "ZoCpu.mxcsr");
ZO_STATIC_ASSERT(offsetof(ZoCpu, fs_base) == 664, "ZoCpu.fs_base");
ZO_STATIC_ASSERT(offsetof(ZoCpu, gs_base) == 672, "ZoCpu.gs_base");
ZO_STATIC_ASSERT(offsetof(ZoCpu, tcb) == 680, "ZoCpu.tcb");
ZO_STATIC_ASSERT(offsetof(ZoCpu, st) == 688, "ZoCpu.st");
ZO_STATIC_ASSERT(offsetof(ZoCpu, top) == 752, "ZoCpu.top");
ZO_STATIC_ASSERT(offsetof(ZoCpu, fcw) == 756, "ZoCpu.fcw");
ZO_STATIC_ASSERT(offsetof(ZoCpu, fsw) == 758, "ZoCpu.fsw");
ZO_STATIC_ASSERT(offsetof(ZoCpu, depth) == 760, "ZoCpu.depth");
ZO_STATIC_ASSERT(offsetof(ZoCpu, stack_top) == 768, "ZoCpu.stack_top");
ZO_STATIC_ASSERT(offsetof(ZoCpu, jit_flags) == 776, "ZoCpu.jit_flags");
ZO_STATIC_ASSERT(offsetof(ZoCpu, jit_parity) == 784, "ZoCpu.jit_parity");
ZO_STATIC_ASSERT(offsetof(ZoCpu, jit_aux) == 792, "ZoCpu.jit_aux");
ZO_STATIC_ASSERT(offsetof(ZoCpu, jit_chain) == 800, "ZoCpu.jit_chain");
ZO_STATIC_ASSERT(offsetof(ZoCpu, jit_cache) == 808, "ZoCpu.jit_cache");
ZO_STATIC_ASSERT(offsetof(ZoCpu, insn_count) == 816, "ZoCpu.insn_count");
ZO_STATIC_ASSERT(offsetof(ZoCpu, watch) == 824, "ZoCpu.watch");
ZO_STATIC_ASSERT(sizeof(ZoCpu) == 832, "ZoCpu size");
ZO_STATIC_ASSERT(sizeof(ZoOperand) == 24 && offsetof(ZoOperand, value) == 16, "ZoOperand");
ZO_STATIC_ASSERT(offsetof(ZoInsn, addr32) == 11 && offsetof(ZoInsn, flags_read) == 12 &&
                     offsetof(ZoInsn, ops) == 16,
                 "ZoInsn");
ZO_STATIC_ASSERT(sizeof(ZoInsn) == 136, "ZoInsn size");
ZO_STATIC_ASSERT(sizeof(ZoFaultRegs) == 17 * 8, "ZoFaultRegs");
ZO_STATIC_ASSERT(offsetof(ZoBlock, code) == 8 && offsetof(ZoBlock, count) == 20 &&
                     offsetof(ZoBlock, next) == 24 && offsetof(ZoBlock, insns) == 32,
                 "ZoBlock");
ZO_STATIC_ASSERT(offsetof(ZoHostFrame, spill) == 48 && offsetof(ZoHostFrame, stack) == 64 &&
                     offsetof(ZoHostFrame, vec) == 192 && offsetof(ZoHostFrame, ret) == 448 &&
                     offsetof(ZoHostFrame, ret_vec) == 464 && sizeof(ZoHostFrame) == 528,
                 "ZoHostFrame (the host-call assembly relies on these offsets)");
ZO_STATIC_ASSERT(sizeof(ZoTraceRegs) == 688 && offsetof(ZoTraceRegs, rip) == 128 &&
                     offsetof(ZoTraceRegs, fs_base) == 144 && offsetof(ZoTraceRegs, mxcsr) == 168 &&
                     offsetof(ZoTraceRegs, v) == 176,
                 "ZoTraceRegs");
ZO_STATIC_ASSERT(sizeof(ZoWatchRing) == 8 + 64 * 40 + 8 + 32, "ZoWatchRing");
ZO_STATIC_ASSERT(offsetof(RcApi, version) == 0 && offsetof(RcApi, image_base) == 8 &&
                     offsetof(RcApi, step) == 16 && offsetof(RcApi, call) == 24 &&
                     offsetof(RcApi, tail) == 32 && offsetof(RcApi, bail) == 40 &&
                     offsetof(RcApi, trace) == 48 && sizeof(RcApi) == 56,
                 "RcApi (recompiled libraries rely on these offsets)");
ZO_STATIC_ASSERT(offsetof(RcFunction, offset) == 0 && offsetof(RcFunction, size) == 8 &&
                     offsetof(RcFunction, hash) == 16 && offsetof(RcFunction, fn) == 24 &&
                     offsetof(RcFunction, slot) == 32 && sizeof(RcFunction) == 40,
                 "RcFunction (recompiled libraries rely on these offsets)");

#endif
