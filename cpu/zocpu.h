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

typedef struct ZoOperand {
  uint8_t kind;
  uint8_t size; /* bytes */
  uint8_t reg_class;
  uint8_t reg;
  uint8_t high8; /* AH, CH, DH, BH: reg is 0-3 and bits 8-15 are meant */
  uint8_t base;
  uint8_t index;
  uint8_t scale;
  uint8_t segment;
  uint64_t value; /* displacement, or immediate (a relative one already includes the length) */
} ZoOperand;

typedef struct ZoInsn {
  uint16_t mnemonic; /* the decoder's mnemonic identifier; 0 means undecodable */
  uint8_t length;
  uint8_t nops; /* visible operands, at most 5 */
  uint8_t width; /* effective operand width in bytes */
  uint8_t vex;
  uint8_t vlen; /* 16 or 32 for vector forms, else 0 */
  uint8_t lock;
  uint8_t rep;
  uint8_t repne;
  uint8_t ends;
  uint16_t flags_read;
  uint16_t flags_written;
  ZoOperand ops[5];
} ZoInsn;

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

/* ---- Vector interpreter --------------------------------------------------------------------- */

/* Executes one SSE/AVX instruction: 1 if executed, 0 if the mnemonic is not a vector member. */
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
ZO_STATIC_ASSERT(offsetof(ZoInsn, flags_read) == 12 && offsetof(ZoInsn, ops) == 16, "ZoInsn");
ZO_STATIC_ASSERT(sizeof(ZoInsn) == 136, "ZoInsn size");
ZO_STATIC_ASSERT(offsetof(ZoBlock, code) == 8 && offsetof(ZoBlock, count) == 20 &&
                     offsetof(ZoBlock, next) == 24 && offsetof(ZoBlock, insns) == 32,
                 "ZoBlock");
ZO_STATIC_ASSERT(sizeof(ZoWatchRing) == 8 + 64 * 40 + 8 + 32, "ZoWatchRing");

#endif
