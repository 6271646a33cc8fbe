// Integer instructions, memory access and control transfers as arm64 code. Guest registers live
// in the host registers of G; x0-x5 and x17 are scratch, x16 holds memory addresses and exit
// targets; flags are x8 (NZ~CV nibble at 28-31), x7 (parity source) and x6 (aux source).
#include <Zydis/Zydis.h>

#include "jit/jit.h"
#include "jit/jit_operands.h"
#include "jit/jit_align.h"
#include "interp.h"

extern "C" void zocpu_tsc_scale(uint64_t *num, uint64_t *den);

namespace zo {
using namespace a64;

namespace {

constexpr int X0 = 0, X1 = 1, X2 = 2, X3 = 3, X4 = 4, X5 = 5, X16 = 16, X17 = 17;
constexpr uint32_t kNotCf = 1u << 29;

// Host condition of each x86 condition (p/np have none; parity is folded separately).
constexpr int kNoCond = -1;
// CF is kept inverted in the host's C position, which is where a host subtraction leaves it. So b
// (CF = 1) becomes LO, true when C is clear, and be becomes LS.
constexpr int arm_cc[16] = {VS, VC, LO, HS, EQ, NE, LS, HI, MI, PL, kNoCond, kNoCond, LT, GE, LE, GT};

// The operand whose address x16 holds within the current instruction, or null.
const ZoOperand *x16_address_of;

inline bool x64(int size) { return size == 8; }
inline int size_code(int size) { return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3; }
// Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. A size of 2
// gives 0xFFFF.
inline uint64_t mask_of(int size) { return size >= 8 ? ~0ull : (1ull << (8 * size)) - 1; }
inline bool is_gpr(const ZoOperand *o) { return o->kind == ZO_OP_REG && o->reg_class == ZO_RC_GPR; }
// ah, ch, dh and bh are excluded: their value sits in bits 8-15 of the host register and has to be
// extracted first.
inline bool is_plain_gpr(const ZoOperand *o) { return is_gpr(o) && !o->high8; }
inline bool readable(const ZoOperand *o) { return o->kind == ZO_OP_IMM || o->kind == ZO_OP_MEM || is_gpr(o); }
inline bool writable(const ZoOperand *o) { return o->kind == ZO_OP_MEM || is_gpr(o); }
inline int log2_scale(int s) { return s == 8 ? 3 : s == 4 ? 2 : s == 2 ? 1 : 0; }

bool has_memory_operand(const ZoInsn *insn) {
  for (int i = 0; i < insn->nops; i++)
    if (insn->ops[i].kind == ZO_OP_MEM) return true;
  return false;
}

// ---- forward branches patched once their target is known ------------------------------------
// Branch words are emitted with a zero offset; patching ORs the offset in (checked like stores).
void patch_to(JitEmitter *e, uint32_t at, uint32_t target) {
  if (at >= e->limit || at >= e->cursor) return;
  // Offsets count instruction words, not bytes. A b.cond at word 10 aimed at word 14 gets 4 << 5,
  // so 0x54000000 becomes 0x54000080.
  int64_t words = (int64_t)target - (int64_t)at;
  uint32_t w = e->words[at];
  // The three branch forms hold offsets of 26, 14 and 19 bits. The tbz mask ignores bit 31, which
  // is part of the tested bit's number, and bit 24, which tells tbz from tbnz.
  if ((w & 0xFC000000) == 0x14000000)
    w |= (uint32_t)words & 0x3FFFFFF;
  else if ((w & 0x7E000000) == 0x36000000)  // tbz/tbnz
    w |= ((uint32_t)words & 0x3FFF) << 5;
  else  // b.cond, cbz, cbnz
    w |= ((uint32_t)words & 0x7FFFF) << 5;
  patch_word(e, at, w);
}
// The forward_ helpers return the index of the branch word, which the caller must later hand to
// patch_to; until then the branch has offset zero.
uint32_t forward_b(JitEmitter *e) { emit_word(e, 0x14000000); return e->cursor - 1; }
uint32_t forward_bcond(JitEmitter *e, Cond c) { emit_word(e, 0x54000000 | (uint32_t)c); return e->cursor - 1; }
uint32_t forward_cb(JitEmitter *e, bool nonzero, bool wide, int t) {
  emit_word(e, (nonzero ? 0x35000000 : 0x34000000) | (wide ? 1u << 31 : 0) | (uint32_t)t);
  return e->cursor - 1;
}
uint32_t forward_tb(JitEmitter *e, bool nonzero, int t, int bit) {
  emit_word(e, (nonzero ? 0x37000000 : 0x36000000) | (uint32_t)(bit >> 5) << 31 | (uint32_t)(bit & 31) << 19 | (uint32_t)t);
  return e->cursor - 1;
}

// Branches of one instruction to its interpreted slow path.
struct SlowList {
  // add does not check the capacity. The largest user here is the 64-bit idiv, with three
  // branches.
  uint32_t at[8];
  int n = 0;
  void add(uint32_t i) { at[n++] = i; }
};

}  // namespace

// ---- shared emitters ----------------------------------------------------------------------
void a64_mov_imm(JitEmitter *e, int n, uint64_t v) {
  if (v == 0) return movz(e, true, n, 0);
  // Small negative values take one instruction: -8 inverts to 7, so movn #7 builds it.
  if (v >= 0xFFFFFFFFFFFF0000ull) return movn(e, true, n, (uint32_t)(~v & 0xFFFF));
  bool first = true;
  // The first non-zero 16-bit piece uses movz, which clears the rest, so zero pieces can be
  // skipped. 0x140001000 takes movz 0x1000, movk 0x4000 at bit 16 and movk 1 at bit 32. The code
  // length therefore depends on the value.
  for (int s = 0; s < 64; s += 16) {
    uint32_t piece = (uint32_t)(v >> s) & 0xFFFF;
    if (!piece) continue;
    if (first) movz(e, true, n, piece, s);
    else movk(e, true, n, piece, s);
    first = false;
  }
}

// The current cursor is the slot that exit_chained_at emits first, so here the exit's own slot
// gets patched.
void exit_to(JitEmitter *e, uint64_t target) { exit_chained_at(e, target, e->cursor); }

// Until it is chained, the exit stores the target as rip and the address of the word to patch in
// jit_chain, then leaves through the exit stub. When chain_word is a b.cond elsewhere, the slot
// emitted here is still present on the unchained path.
void exit_chained_at(JitEmitter *e, uint64_t target, uint32_t chain_word) {
  emit_word(e, b_word(1));  // the chain slot: b .+4 until patched
  a64_mov_imm(e, X16, target);
  str(e, 3, X16, kCpuReg, kOffRip);
  adr(e, X17, jit_address_of(e, chain_word));
  str(e, 3, X17, kCpuReg, kOffJitChain);
  b(e, jit_stubs.exit);
}

void exit_to_reg(JitEmitter *e, int n) {
  // The target moves to x16 first, because the lookup below overwrites x4, x5 and x17 and the stub
  // path stores x16 as rip.
  if (n != X16) mov(e, true, X16, n);
  if (jit_deny.icache) {
    str(e, 3, X16, kCpuReg, kOffRip);
    b(e, jit_stubs.exit);
    return;
  }
  ldr(e, 3, X17, kCpuReg, kOffJitCache);
  // Bits 2-15 of the guest address pick one of 16384 entries of 16 bytes. Address 0x1400010A4
  // gives index 0x429, at byte offset 0x4290. Addresses that share these bits share an entry, so
  // the full guest address is compared before the jump.
  ubfx(e, true, X4, X16, 2, 14);
  add(e, true, X17, X17, X4, LSL, 4);
  ldp(e, X4, X5, X17, 0);
  cmp(e, true, X4, X16);
  // Skips just the br on a mismatch: the branch and the br take 4 bytes each.
  b_cond(e, NE, jit_here(e) + 8);
  br(e, X5);
  str(e, 3, X16, kCpuReg, kOffRip);
  b(e, jit_stubs.exit);
}

namespace {

// Whether the interpreter's handler may read ZoCpu.flags beyond the flags the instruction tests:
// vector instructions never do (none reads a flag), nor the listed integer ones; the rest, string
// instructions (DF) among them, are assumed to.
bool reads_no_flag_state(const ZoInsn *insn) {
  if (insn->flags_read) return false;
  switch (insn->mnemonic) {
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RORX: case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD: case ZYDIS_MNEMONIC_SHLX: case ZYDIS_MNEMONIC_SHRX: case ZYDIS_MNEMONIC_SARX:
    case ZYDIS_MNEMONIC_MULX: case ZYDIS_MNEMONIC_PDEP: case ZYDIS_MNEMONIC_PEXT:
      return true;
    default:
      break;
  }
  for (int i = 0; i < insn->nops; i++)
    if (insn->ops[i].kind == ZO_OP_REG && insn->ops[i].reg_class == ZO_RC_VEC) return true;
  return false;
}

}  // namespace

void emit_fallback_call(JitEmitter *e, const ZoInsn *insn, uint32_t live) {
  // The cheaper stub needs both conditions: no flag the instruction writes is live, and the
  // handler reads none. A rol whose flags are dead qualifies, while the same rol with CF live goes
  // through the full stub.
  bool wanted = (insn->flags_written & live) != 0;
  bool flagless = !wanted && reads_no_flag_state(insn);
  a64_mov_imm(e, X0, (uint64_t)select_handler(insn, wanted));
  a64_mov_imm(e, X16, e->guest);
  // The instruction's address is built into the generated code, so the ZoInsn has to outlive the
  // translation.
  a64_mov_imm(e, X17, (uint64_t)insn);
  bl(e, flagless ? jit_stubs.fallback_flagless : jit_stubs.fallback);
}

namespace {

// Emits the interpreted slow path of the instruction being translated, if any branch needs it.
void slow_end(JitEmitter *e, const SlowList &list, const ZoInsn *insn) {
  if (list.n == 0) return;
  // The fast path jumps over the fallback call. The interpreter performs the whole instruction
  // again from its start, so every branch in the list has to be taken before the fast path changes
  // any guest register or memory.
  uint32_t over = forward_b(e);
  for (int i = 0; i < list.n; i++) patch_to(e, list.at[i], e->cursor);
  emit_fallback_call(e, insn);
  patch_to(e, over, e->cursor);
}

// ---- memory access -------------------------------------------------------------------------
void plain_access(JitEmitter *e, bool store, int size, int data, int addr) {
  if (store) str(e, size_code(size), data, addr, 0);
  else ldr(e, size_code(size), data, addr, 0);
}

// Gives a misaligned access its ordering through barriers: one before a store, one after a load.
// Both cases emit exactly two words, which ordered_access relies on for its inline branch offsets.
void slow_pair(JitEmitter *e, bool store, int size, int data, int addr) {
  if (store) {
    dmb_ish(e);
    plain_access(e, true, size, data, addr);
  } else {
    plain_access(e, false, size, data, addr);
    dmb_ishld(e);
  }
}

}  // namespace

namespace {

// The ordered access itself, for an address known to be aligned.
void ordered_aligned(JitEmitter *e, bool store, int size, int data, int addr) {
  // Store-release and load-acquire keep the order that x86 promises. The RCpc form of the load
  // still lets it pass an earlier store to another address, as x86 does.
  if (store) stlr(e, size_code(size), data, addr);
  else ldapr(e, size_code(size), data, addr);
}

}  // namespace

void ordered_access(JitEmitter *e, bool store, int size, int data, int addr) {
  auto access = [&] { ordered_aligned(e, store, size, data, addr); };
  // A single byte cannot be misaligned, so it needs no test.
  if (size == 1 || !jit_switches.align_check) return access();
  // This test overwrites NZCV. Flags that are still pending on the host must be moved to x8 before
  // an access that can reach this point.
  tst_imm(e, true, addr, (uint64_t)size - 1);
  // The misaligned case goes behind the block's exits, so an aligned access falls straight
  // through. Branch and resume positions are kept for emit_slow_paths, which completes the pair.
  if (e->slow_count < kJitMaxSlowPaths) {
    JitSlowPath &s = e->slow[e->slow_count++];
    s.branch = forward_bcond(e, NE);
    access();
    s.resume = e->cursor;
    s.store = store;
    s.size = (uint8_t)size;
    s.data = (uint8_t)data;
    s.addr = (uint8_t)addr;
    s.guest = e->guest;
    return;
  }
  // With the list full, the slow pair stays inline. The access is one word and the pair two, so
  // +12 from the b.cond lands on the pair and +12 from the b lands just behind it.
  b_cond(e, NE, jit_here(e) + 12);
  access();
  b(e, jit_here(e) + 12);
  slow_pair(e, store, size, data, addr);
}

void emit_slow_paths(JitEmitter *e) {
  for (uint32_t i = 0; i < e->slow_count; i++) {
    const JitSlowPath &s = e->slow[i];
    // Each entry repeats its access with barriers and returns to the word after the fast access.
    // It must run before the block's code is final, since until then the b.ne has no target.
    patch_to(e, s.branch, e->cursor);
    slow_pair(e, s.store, s.size, s.data, s.addr);
    b(e, jit_address_of(e, s.resume));
  }
  e->slow_count = 0;
}

namespace {

bool plain_operand(const ZoOperand *o) {
  if (jit_switches.unordered) return true;
  return jit_switches.stack_plain && o->segment == ZO_SEG_NONE && o->base == ZO_RSP;
}

void add_displacement(JitEmitter *e, int d, int64_t disp) {
  if (disp == 0) return;
  // Up to 4095 the displacement fits the instruction's 12-bit immediate. Anything larger passes
  // through x17, so d must not be x17.
  if (disp > 0 && disp <= 4095) return add_imm(e, true, d, d, (uint64_t)disp);
  if (disp < 0 && disp >= -4095) return sub_imm(e, true, d, d, (uint64_t)-disp);
  a64_mov_imm(e, X17, (uint64_t)disp);
  add(e, true, d, d, X17);
}

}  // namespace

// Effective address of a memory or address-only operand into host register d.
void address(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int d) {
  // A read-modify-write instruction asks for the same operand twice; the second time x16 still
  // holds the address and nothing is emitted. Whatever overwrites x16 in between has to clear
  // x16_address_of.
  if (d == X16 && x16_address_of == o) return;
  int64_t disp = (int64_t)o->value;
  int sh = log2_scale(o->scale);
  uint8_t segment = o->segment & ~ZO_SEG_ADDR32;
  bool seg = segment != ZO_SEG_NONE;
  if (o->base == ZO_BASE_RIP) {
    // The address counts from the next instruction and is known now: an instruction at 0x1000 of
    // length 7 with displacement 0x20 refers to 0x1027.
    a64_mov_imm(e, d, e->guest + insn->length + (uint64_t)disp);
    if (o->index != ZO_REG_NONE) add(e, true, d, d, G[o->index], LSL, sh);
  } else if (o->base == ZO_REG_NONE && o->index == ZO_REG_NONE) {
    a64_mov_imm(e, d, (uint64_t)disp);
  } else if (o->base == ZO_REG_NONE) {
    if (sh) lsl_imm(e, true, d, G[o->index], sh);
    else mov(e, true, d, G[o->index]);
    add_displacement(e, d, disp);
  } else if (o->index == ZO_REG_NONE) {
    if (!seg && disp >= 0 && disp <= 4095) {
      add_imm(e, true, d, G[o->base], (uint64_t)disp);
    } else if (!seg && disp < 0 && disp >= -4095) {
      sub_imm(e, true, d, G[o->base], (uint64_t)-disp);
    } else {
      mov(e, true, d, G[o->base]);
      add_displacement(e, d, disp);
    }
  } else {
    add(e, true, d, G[o->base], G[o->index], LSL, sh);
    add_displacement(e, d, disp);
  }
  if (o->segment & ZO_SEG_ADDR32) mov(e, false, d, d);  // 0x67: the address wraps at 4 GiB
  // The segment base is added after the 32-bit wrap: it is a full 64-bit value that the wrap would
  // cut off.
  if (seg) {
    ldr(e, 3, X17, kCpuReg, segment == ZO_SEG_FS ? kOffFsBase : kOffGsBase);
    add(e, true, d, d, X17);
  }
  x16_address_of = d == X16 ? o : nullptr;
}

namespace {

// ---- watch recording ---------------------------------------------------------------------
constexpr uint32_t kWatchEntry = sizeof(ZoWatchEntry);
static_assert(offsetof(ZoWatchRing, head) == 0 && offsetof(ZoWatchRing, entries) == 8 && kWatchEntry == 40 &&
                  offsetof(ZoWatchEntry, tick) == 0 && offsetof(ZoWatchEntry, site) == 8 &&
                  offsetof(ZoWatchEntry, address) == 16 && offsetof(ZoWatchEntry, value) == 24 &&
                  offsetof(ZoWatchEntry, seq) == 32,
              "the watch ring layout that recording code writes");

// Whether the access of this operand is recorded in the thread's watch ring.
bool watched(const ZoInsn *insn, const ZoOperand *o) {
  const JitSwitches &w = jit_switches;
  if (!w.watch || insn->mnemonic != ZYDIS_MNEMONIC_MOV || o->kind != ZO_OP_MEM || o->size != 8) return false;
  // With no displacement listed, every 8-byte mov to or from memory is a candidate, and the
  // address test in the generated code decides.
  if (w.watch_disp_count == 0) return true;
  for (int i = 0; i < w.watch_disp_count; i++)
    if (w.watch_disp[i] == o->value) return true;
  return false;
}

// Records the access just made at x16 (the watched address, or any address for the one load
// ZO_JIT_WATCH_LOAD names) with its value in data: x3, x4, x5 and x17 are free here.
void watch_move(JitEmitter *e, bool store, int data) {
  // The one named load is recorded whatever address it uses, so the address comparison is left out
  // for it.
  bool every = !store && jit_switches.watch_load && e->guest == jit_switches.watch_load;
  uint32_t skip_other = 0;
  if (!every) {
    mov(e, true, X3, X16);
    a64_mov_imm(e, X4, jit_switches.watch_address);
    eor(e, true, X4, X3, X4);
    skip_other = forward_cb(e, true, true, X4);
  }
  // A thread without a ring has a null pointer here and skips the recording.
  ldr(e, 3, X17, kCpuReg, kOffWatch);
  uint32_t no_ring = forward_cb(e, false, true, X17);
  ldr(e, 3, X4, X17, 0);                   // head
  // The ring has 64 entries. Head 70 gives index 6, then 6 * 5 = 30, then 30 * 8 = 240 bytes, and
  // 8 more for the head field.
  and_imm(e, true, X5, X4, 63);
  add(e, true, X5, X5, X5, LSL, 2);        // index * 5
  add(e, true, X5, X17, X5, LSL, 3);       // ring + index * 40
  add_imm(e, true, X5, X5, 8);             // the entry
  // Zeroing seq first, with a barrier behind it, marks the entry as incomplete while its fields
  // change. The release stores below publish the fields through seq, and then the entry through
  // head.
  str(e, 3, XZR, X5, 32);                  // seq = 0 while it is written
  dmb_ish(e);
  str(e, 3, X16, X5, 16);
  str(e, 3, data, X5, 24);
  a64_mov_imm(e, X3, e->guest);
  str(e, 3, X3, X5, 8);
  mrs_cntvct(e, X3);
  str(e, 3, X3, X5, 0);
  add_imm(e, true, X3, X4, 1);
  // The top bit of seq tells a store from a load; the rest is the old head plus one, which keeps a
  // finished entry from having seq 0.
  if (store) orr_imm(e, true, X3, X3, 1ull << 63);
  add_imm(e, true, X5, X5, 32);
  stlr(e, 3, X3, X5);                      // seq, published
  add_imm(e, true, X4, X4, 1);
  stlr(e, 3, X4, X17);                     // head
  if (!every) patch_to(e, skip_other, e->cursor);
  patch_to(e, no_ring, e->cursor);
}

// A base register and a displacement that the access instruction can carry itself.
bool direct_operand(const ZoOperand *o) {
  // The unscaled load and store forms carry a signed 9-bit offset, hence -256 to 255.
  int64_t d = (int64_t)o->value;
  return o->base < 16 && o->index == ZO_REG_NONE && o->segment == ZO_SEG_NONE && d >= -256 && d < 256;
}

// A general register alone, with no displacement, segment or 32-bit address wrap.
bool base_only(const ZoOperand *o) {
  return o->base < 16 && o->index == ZO_REG_NONE && o->segment == ZO_SEG_NONE && o->value == 0;
}

// Picks the cheapest form that keeps the required order: a plain access where order is waived, an
// ordered one without a test where alignment is certain, and otherwise an ordered one behind a
// test.
void memory_access(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, bool store, int size, int data) {
  bool watch = watched(insn, o);
  // watch_move reads the address from x16, so a watched access must not use the forms that bypass
  // it.
  bool direct = !watch && direct_operand(o);
  // The mask only keeps the index inside G when there is no base register; base is used only where
  // the operand is known to have one.
  int base = G[o->base & 15], sc = size_code(size);
  if (plain_operand(o)) {
    if (!direct) address(e, insn, o, X16);
    if (!direct) plain_access(e, store, size, data, X16);
    else if (store) stur(e, sc, data, base, (int64_t)o->value);
    else ldur(e, sc, data, base, (int64_t)o->value);
  } else if (size == 1 || jit_known_aligned(e->aligned, insn, e->guest, o, size)) {
    // Covers single bytes as well as addresses proven aligned by the block's entry test or known
    // at translation. The forms with an offset need no x16.
    if (!direct) address(e, insn, o, X16);
    if (!direct) ordered_aligned(e, store, size, data, X16);
    else if (store) stlur(e, sc, data, base, (int64_t)o->value);
    else ldapur(e, sc, data, base, (int64_t)o->value);
  } else if (!watch && base_only(o) && G[o->base] != data) {
    ordered_access(e, store, size, data, G[o->base]);  // the base register is the address
  } else {
    address(e, insn, o, X16);
    ordered_access(e, store, size, data, X16);
  }
  if (watch) watch_move(e, store, data);
}

}  // namespace

// Operand value (zero-extended) in a host register: a 64-bit guest register itself, else pref.
int read_op(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int pref) {
  switch (o->kind) {
    case ZO_OP_IMM:
      a64_mov_imm(e, pref, o->value & mask_of(size));
      return pref;
    case ZO_OP_REG: {
      // A 64-bit read hands back the guest register itself, so callers must not use the returned
      // register as scratch. Narrower reads make a clean copy in pref: with ax = 0x1234, reading
      // ah gives 0x12.
      int h = G[o->reg];
      if (o->high8) ubfx(e, true, pref, h, 8, 8);
      else if (size == 8) return h;
      else if (size == 4) mov(e, false, pref, h);
      else ubfx(e, true, pref, h, 0, 8 * size);
      return pref;
    }
    default:
      memory_access(e, insn, o, false, size, pref);
      return pref;
  }
}

void write_op(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int src) {
  if (o->kind == ZO_OP_MEM) return memory_access(e, insn, o, true, size, src);
  int h = G[o->reg];
  // Writes of 8 and 16 bits leave the other bits of the guest register alone, as x86 does: 0xABCD
  // written to ax turns 0x1122334455667788 into 0x112233445566ABCD. A 32-bit write clears the
  // upper half instead.
  if (o->high8) bfi(e, true, h, src, 8, 8);
  else if (size == 8) {
    if (h != src) mov(e, true, h, src);
  } else if (size == 4) {
    if (h != src) mov(e, false, h, src);  // a 32-bit operation into h has cleared the upper half
  } else {
    bfxil(e, true, h, src, 0, 8 * size);
  }
}

// Stack slots; the access comes first so a fault leaves the guest's rsp as it was.
void push_reg(JitEmitter *e, int r) {
  const int rsp = G[ZO_RSP];
  if (jit_switches.plain_push || jit_switches.unordered) {
    stur(e, 3, r, rsp, -8);
    sub_imm(e, true, rsp, rsp, 8);
  } else {
    sub_imm(e, true, X16, rsp, 8);
    ordered_access(e, true, 8, r, X16);
    mov(e, true, rsp, X16);
  }
  // rsp has moved and x16 may have been overwritten, so an address computed earlier must not be
  // reused.
  x16_address_of = nullptr;
}

// Only loads. The caller adjusts rsp afterwards, so a faulting load changes no guest register as
// long as r is a scratch register.
void pop_from(JitEmitter *e, int r, int base) {
  if (jit_switches.plain_push || jit_switches.unordered) {
    ldr(e, 3, r, base, 0);
  } else {
    mov(e, true, X16, base);
    ordered_access(e, false, 8, r, X16);
  }
  x16_address_of = nullptr;
}
void pop_to(JitEmitter *e, int r) { pop_from(e, r, G[ZO_RSP]); }

namespace {

// ---- flags ---------------------------------------------------------------------------------
// The host flags into x8, the result into x7 unless neither PF nor AF (which reads x7) is live.
// With defer_flags, only noted: flush_flags (or a jcc branching on NZCV) completes it.
void flags_tail(JitEmitter *e, bool invert_carry, int result, uint32_t live = F_ARITH) {
  // Deferring emits nothing, so NZCV and the result register must both stay untouched until
  // flush_flags or the conditional branch has used them.
  if (e->defer_flags) {
    e->flags_pending = invert_carry ? 2 : 1;
    e->flags_pending_result = (uint8_t)result;
    e->flags_pending_live = live;
    return;
  }
  // Equal operands in a subtraction leave Z and C set, which is 6 after the shift: ZF = 1 and NOT
  // CF = 1. Additions and logic leave C the other way round and need the inversion. bfi replaces
  // four bits and keeps the rest of x8.
  mrs_nzcv(e, X17);
  if (invert_carry) eor_imm(e, true, X17, X17, kNotCf);
  lsr_imm(e, true, X17, X17, 28);
  bfi(e, true, kFlagsReg, X17, 28, 4);
  if (live & (F_PF | F_AF)) mov(e, true, kParityReg, result);
}

}  // namespace

void flush_flags(JitEmitter *e) {
  if (!e->flags_pending) return;
  bool invert = e->flags_pending == 2;
  // Cleared first; flags_tail then emits the move, because defer_flags is off by the time this
  // runs.
  e->flags_pending = 0;
  flags_tail(e, invert, e->flags_pending_result, e->flags_pending_live);
}

namespace {

// x6 for AF, when it is live.
void aux_from(JitEmitter *e, int a, int b, uint32_t live) {
  // AF is bit 4 of a ^ b ^ result, split between x6 and x7. For 0x0F + 0x01 = 0x10, x6 is 0x0E and
  // x7 is 0x10; their exclusive or is 0x1E, with bit 4 set.
  if (live & F_AF) eor(e, true, kAuxReg, a, b);
}


}  // namespace

// a op b into rd (x2 unless the caller names another), with the guest flags when any are live.
// Narrow sizes always use x2. An rd other than x2 must not be a or b when PF or AF is live.
void alu_core(JitEmitter *e, int mn, int size, int a, int b, uint32_t live, int rd = X2) {
  bool w = x64(size), narrow = size < 4;
  // The distance that moves a narrow operand to the top of a 32-bit register: 24 for bytes, 16 for
  // words. It is used for narrow sizes only.
  int sh = 32 - 8 * size;
  if (narrow) rd = X2;
  switch (mn) {
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_CMP: {
      bool sub_ = mn != ZYDIS_MNEMONIC_ADD;
      if (!live) return sub_ ? sub(e, w, rd, a, b) : add(e, w, rd, a, b);
      if (narrow) {
        // At the top of the register the host flags match the narrow width. For bytes, 0x7F + 0x01
        // becomes 0x7F000000 + 0x01000000 = 0x80000000, which sets N and V as the guest's add
        // would, and shifting back gives 0x80.
        lsl_imm(e, false, X3, a, sh);
        lsl_imm(e, false, X4, b, sh);
        if (sub_) subs(e, false, X2, X3, X4);
        else adds(e, false, X2, X3, X4);
        // cmp keeps only the flags: the narrow result is needed for PF alone
        if (mn != ZYDIS_MNEMONIC_CMP || (live & (F_PF | F_AF))) lsr_imm(e, false, X2, X2, sh);
      } else if (sub_) {
        subs(e, w, rd, a, b);
      } else {
        adds(e, w, rd, a, b);
      }
      // After a host subtraction C already means no borrow, which is NOT CF; after an addition it
      // is the carry itself and has to be inverted.
      flags_tail(e, !sub_, rd, live);
      aux_from(e, a, b, live);
      return;
    }
    case ZYDIS_MNEMONIC_ADC:
      // The host adc adds C, but x8 holds NOT CF, so the bit is flipped on the way in. sbb needs
      // no flip, because the host sbc also takes C as the inverted borrow.
      eor_imm(e, true, X17, kFlagsReg, kNotCf);
      msr_nzcv(e, X17);
      if (!live) return adc(e, w, rd, a, b);
      adcs(e, w, rd, a, b);
      flags_tail(e, true, rd, live);
      aux_from(e, a, b, live);
      return;
    case ZYDIS_MNEMONIC_SBB:
      msr_nzcv(e, kFlagsReg);
      if (!live) return sbc(e, w, rd, a, b);
      sbcs(e, w, rd, a, b);
      flags_tail(e, false, rd, live);
      aux_from(e, a, b, live);
      return;
    default: {  // and, test, or, xor
      bool is_and = mn == ZYDIS_MNEMONIC_AND || mn == ZYDIS_MNEMONIC_TEST;
      if (is_and && live && !narrow) {
        ands(e, w, rd, a, b);
      } else {
        if (is_and) and_(e, w, rd, a, b);
        else if (mn == ZYDIS_MNEMONIC_OR) orr(e, w, rd, a, b);
        else eor(e, w, rd, a, b);
        if (!live) return;
        if (narrow) {
          // Only N and Z depend on the width, so the result is shifted up and tested. The test
          // clears C and V, and the inversion in flags_tail turns C = 0 into CF = 0.
          lsl_imm(e, false, X3, X2, sh);
          tst(e, false, X3, X3);
        } else {
          tst(e, w, rd, rd);
        }
      }
      flags_tail(e, true, rd, live);
      if (live & F_AF) mov(e, true, kAuxReg, rd);  // AF = 0, as the interpreter leaves it
      return;
    }
  }
}

// not, neg, inc, dec of a into x2.
void unary_core(JitEmitter *e, int mn, int size, int a, uint32_t live) {
  bool w = x64(size), narrow = size < 4;
  int sh = 32 - 8 * size;
  if (mn == ZYDIS_MNEMONIC_NOT) return mvn(e, w, X2, a);
  if (mn == ZYDIS_MNEMONIC_NEG) {
    if (!live) return neg(e, w, X2, a);
    if (narrow) {
      lsl_imm(e, false, X3, a, sh);
      negs(e, false, X2, X3);
      lsr_imm(e, false, X2, X2, sh);
    } else {
      negs(e, w, X2, a);
    }
    // neg is 0 - a, so the carry is already in the stored form, and a alone is the exclusive or of
    // the two operands that AF needs.
    flags_tail(e, false, X2);
    mov(e, true, kAuxReg, a);
    return;
  }
  bool inc = mn == ZYDIS_MNEMONIC_INC;
  if (!live) return inc ? add_imm(e, w, X2, a, 1) : sub_imm(e, w, X2, a, 1);
  a64_mov_imm(e, X4, narrow ? 1ull << sh : 1);
  int src = a;
  if (narrow) {
    lsl_imm(e, false, X3, a, sh);
    src = X3;
  }
  if (inc) adds(e, narrow ? false : w, X2, src, X4);
  else subs(e, narrow ? false : w, X2, src, X4);
  if (narrow) lsr_imm(e, false, X2, X2, sh);
  // inc and dec keep CF on x86. flags_tail rewrites all four flag bits, so bit 29 is saved in x5
  // before it and put back after it.
  ubfx(e, true, X5, kFlagsReg, 29, 1);
  flags_tail(e, inc, X2);
  bfi(e, true, kFlagsReg, X5, 29, 1);
  eor_imm(e, true, kAuxReg, a, 1);
}

namespace {

// x7 = v while AF (bit 4 of x7 ^ x6) keeps its value.
void set_parity_keep_aux(JitEmitter *e, int v) {
  // Both registers change by the same exclusive or, so x6 ^ x7 stays equal. From x7 = 0x10 and x6
  // = 0x0E, a new x7 of 0x03 makes x6 0x1D, and the exclusive or is 0x1E before and after.
  eor(e, true, kAuxReg, kAuxReg, kParityReg);
  mov(e, true, kParityReg, v);
  eor(e, true, kAuxReg, kAuxReg, kParityReg);
}

// ---- families ------------------------------------------------------------------------------
// add, sub, and, or, xor of a 32/64-bit register with a register or an immediate, flags dead: one
// instruction on the register itself (an immediate that fits goes into it). False: not this form.
bool alu_in_place(JitEmitter *e, const ZoInsn *insn, uint32_t live) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int mn = insn->mnemonic, size = o0->size;
  bool add_ = mn == ZYDIS_MNEMONIC_ADD, sub_ = mn == ZYDIS_MNEMONIC_SUB;
  bool logic = mn == ZYDIS_MNEMONIC_AND || mn == ZYDIS_MNEMONIC_OR || mn == ZYDIS_MNEMONIC_XOR;
  if (live || size < 4 || !is_plain_gpr(o0) || !(add_ || sub_ || logic)) return false;
  if (o1->kind != ZO_OP_IMM && o1->kind != ZO_OP_MEM && !(is_plain_gpr(o1) && o1->size == size)) return false;
  bool w = x64(size);
  int d = G[o0->reg];
  if (o1->kind == ZO_OP_MEM) read_op(e, insn, o1, size, X1);
  if (o1->kind == ZO_OP_IMM) {
    // The negated immediate catches small negative constants: add rax, -16 does not fit as it
    // stands, but becomes a subtraction of 16. This is allowed only because the flags are dead;
    // the carry would differ.
    uint64_t v = o1->value & mask_of(size), neg_v = (0 - v) & mask_of(size);
    if ((add_ || sub_) && a64_add_imm_fits(v)) {
      if (add_) add_imm(e, w, d, d, v);
      else sub_imm(e, w, d, d, v);
      return true;
    }
    if ((add_ || sub_) && a64_add_imm_fits(neg_v)) {
      if (add_) sub_imm(e, w, d, d, neg_v);
      else add_imm(e, w, d, d, neg_v);
      return true;
    }
    if (logic && a64_logical_imm(v, w) >= 0) {
      if (mn == ZYDIS_MNEMONIC_AND) and_imm(e, w, d, d, v);
      else if (mn == ZYDIS_MNEMONIC_OR) orr_imm(e, w, d, d, v);
      else eor_imm(e, w, d, d, v);
      return true;
    }
    // All ones has no encoding as a logical immediate, so each operation gets its equivalent. The
    // 32-bit forms also clear the upper half, which is why and still emits a move.
    if (!w && logic && v == 0xFFFFFFFFull) {  // and: keeps; or: all ones; xor: not
      if (mn == ZYDIS_MNEMONIC_AND) mov(e, false, d, d);
      else if (mn == ZYDIS_MNEMONIC_OR) movn(e, false, d, 0);
      else mvn(e, false, d, d);
      return true;
    }
    a64_mov_imm(e, X1, v);
  }
  int b = o1->kind == ZO_OP_REG ? G[o1->reg] : X1;
  if (add_) add(e, w, d, d, b);
  else if (sub_) sub(e, w, d, d, b);
  else if (mn == ZYDIS_MNEMONIC_AND) and_(e, w, d, d, b);
  else if (mn == ZYDIS_MNEMONIC_OR) orr(e, w, d, d, b);
  else eor(e, w, d, d, b);
  return true;
}

// An operand that the operation reads only the low 8 x size bits of: a register is used as it is.
int read_low(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int pref) {
  if (is_plain_gpr(o)) return G[o->reg];
  return read_op(e, insn, o, size, pref);
}

// With defer, the flags are noted, not moved to x8: a jcc branches on NZCV, anything else flushes
// them first. Not when a store follows (its alignment test would change NZCV).
void flags_tail_deferred(JitEmitter *e, bool defer, bool invert_carry, int result, uint32_t live) {
  // The switch is reset straight after use, so that later calls of flags_tail within the same
  // instruction emit their code.
  e->defer_flags = defer;
  flags_tail(e, invert_carry, result, live);
  e->defer_flags = false;
}

// cmp of 8/16-bit operands when ZF is the only flag read: the equality of their low bits. A narrow
// load is zero-extended, so it compares with the other operand's low bits extended; two registers
// compare through their exclusive or. False: not this case.
bool narrow_compare_for_zf(JitEmitter *e, const ZoInsn *insn, uint32_t live) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int size = o0->size;
  // CF, SF and OF are not computed correctly for the guest here, which is why any other live flag
  // rules this path out.
  if (insn->mnemonic != ZYDIS_MNEMONIC_CMP || size > 2 || (live & F_ARITH) != F_ZF) return false;
  if (o0->high8 || o1->high8) return false;
  if (o1->kind == ZO_OP_IMM) {
    int a = read_op(e, insn, o0, size, X0);  // zero-extended
    uint64_t v = o1->value & mask_of(size);
    if (a64_add_imm_fits(v)) {
      cmp_imm(e, false, a, v);
    } else {
      a64_mov_imm(e, X1, v);
      cmp(e, false, a, X1);
    }
  } else if (o0->kind == ZO_OP_MEM || o1->kind == ZO_OP_MEM) {
    // The operands may end up swapped in the comparison, which does not affect equality.
    const ZoOperand *m = o0->kind == ZO_OP_MEM ? o0 : o1, *r = m == o0 ? o1 : o0;
    if (!is_plain_gpr(r)) return false;
    cmp_uxt(e, read_op(e, insn, m, size, X0), G[r->reg], size);
  } else {
    if (!is_plain_gpr(o0) || !is_plain_gpr(o1)) return false;
    eor(e, false, X3, G[o0->reg], G[o1->reg]);
    tst_imm(e, false, X3, mask_of(size));
  }
  // x2 is only a placeholder: with PF and AF dead, flags_tail does not read the result register.
  flags_tail_deferred(e, true, false, X2, live);
  return true;
}

// add, sub, cmp, and, test of 32/64 bits with an immediate that the flag-setting instruction can
// carry, AF dead. False: not this case.
bool alu_immediate_with_flags(JitEmitter *e, const ZoInsn *insn, uint32_t live, int rd) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int mn = insn->mnemonic, size = o0->size;
  if (size < 4 || o1->kind != ZO_OP_IMM || !live || (live & F_AF)) return false;
  bool w = x64(size);
  uint64_t v = o1->value & mask_of(size);
  bool arith = mn == ZYDIS_MNEMONIC_ADD || mn == ZYDIS_MNEMONIC_SUB || mn == ZYDIS_MNEMONIC_CMP;
  bool is_and = mn == ZYDIS_MNEMONIC_AND || mn == ZYDIS_MNEMONIC_TEST;
  if (!(arith && a64_add_imm_fits(v)) && !(is_and && a64_logical_imm(v, w) >= 0)) return false;
  int a = read_low(e, insn, o0, size, X0);
  if (mn == ZYDIS_MNEMONIC_ADD) adds_imm(e, w, rd, a, v);
  else if (arith) subs_imm(e, w, rd, a, v);
  else ands_imm(e, w, rd, a, v);
  bool writes = mn != ZYDIS_MNEMONIC_CMP && mn != ZYDIS_MNEMONIC_TEST;
  // When a store follows, the flags go to x8 at once. Otherwise they stay on the host, where a
  // following jcc can branch on them directly.
  flags_tail_deferred(e, !writes || o0->kind != ZO_OP_MEM, mn == ZYDIS_MNEMONIC_ADD || is_and, rd, live);
  if (writes) write_op(e, insn, o0, size, rd);
  return true;
}

int alu(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int mn = insn->mnemonic, size = o0->size;
  if (!writable(o0) || !readable(o1)) return *ok = 0;
  // Narrow operands would be shifted to the top of the register, but the host adds its carry at
  // bit 0, below them.
  if ((mn == ZYDIS_MNEMONIC_ADC || mn == ZYDIS_MNEMONIC_SBB) && size < 4) return *ok = 0;
  if (alu_in_place(e, insn, live)) return 0;
  bool writes = mn != ZYDIS_MNEMONIC_CMP && mn != ZYDIS_MNEMONIC_TEST;
  // A compare with dead flags emits nothing for registers; a memory operand is still loaded into
  // x0.
  if (!writes && !live) {  // only the memory read can be observed (its fault)
    for (int i = 0; i < 2; i++)
      if (insn->ops[i].kind == ZO_OP_MEM) read_op(e, insn, &insn->ops[i], size, X0);
    return 0;
  }
  if (narrow_compare_for_zf(e, insn, live)) return 0;
  // The result goes straight to a register destination unless x7 must keep it (PF, AF).
  bool keep_result = (live & (F_PF | F_AF)) != 0;
  // With PF or AF live the result stays in x2, where a delayed flush can still read it and where
  // it overwrites neither operand before x6 is formed. Compares that need no result discard it
  // into the zero register.
  int rd = X2;
  if (!keep_result && !writes) rd = XZR;
  else if (!keep_result && is_plain_gpr(o0) && size >= 4) rd = G[o0->reg];
  if (alu_immediate_with_flags(e, insn, live, rd)) return 0;
  int a = read_low(e, insn, o0, size, X0);
  int bb = read_low(e, insn, o1, size, X1);
  // Nothing after the operation touches NZCV unless a store follows (its alignment test would).
  e->defer_flags = !writes || o0->kind != ZO_OP_MEM;
  alu_core(e, mn, size, a, bb, live, rd);
  e->defer_flags = false;
  if (writes) write_op(e, insn, o0, size, size < 4 ? X2 : rd);
  return 0;
}

int unary(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  if (!writable(o0)) return *ok = 0;
  int a = read_low(e, insn, o0, o0->size, X0);
  unary_core(e, insn->mnemonic, o0->size, a, live);
  write_op(e, insn, o0, o0->size, X2);
  return 0;
}

// Flags of a shift whose result is in x2, source in v, last bit out already in x3.
void shift_flags(JitEmitter *e, int mn, int size, int v) {
  int bits = 8 * size;
  bool narrow = size < 4;
  // tst supplies SF and ZF and clears V. CF and OF are then placed by hand into the nibble in x17,
  // where bit 1 is NOT CF and bit 0 is OF.
  if (narrow) {
    lsl_imm(e, false, X4, X2, 32 - bits);
    tst(e, false, X4, X4);
  } else {
    tst(e, x64(size), X2, X2);
  }
  mrs_nzcv(e, X17);
  lsr_imm(e, true, X17, X17, 28);
  eor_imm(e, true, X4, X3, 1);
  bfi(e, true, X17, X4, 1, 1);
  // OF follows the one-bit shift: for shl the result's top bit against CF, for shr the source's
  // top bit, for sar 0 as tst left it. Byte 0xC0 shifted left once gives 0x80 with CF = 1, so OF =
  // 0.
  if (mn == ZYDIS_MNEMONIC_SHL) {
    ubfx(e, true, X5, X2, bits - 1, 1);
    eor(e, true, X5, X5, X3);
    bfi(e, true, X17, X5, 0, 1);
  } else if (mn == ZYDIS_MNEMONIC_SHR) {
    ubfx(e, true, X5, v, bits - 1, 1);
    bfi(e, true, X17, X5, 0, 1);
  }
  bfi(e, true, kFlagsReg, X17, 28, 4);
  if (narrow) {
    ubfx(e, true, X4, X2, 0, bits);
    set_parity_keep_aux(e, X4);
  } else {
    set_parity_keep_aux(e, X2);
  }
}

int shift(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int mn = insn->mnemonic, size = o0->size, bits = 8 * size;
  if (!writable(o0) || o0->high8) return *ok = 0;
  bool by_cl = insn->nops >= 2 && o1->kind == ZO_OP_REG;
  if (by_cl && !(is_gpr(o1) && o1->reg == ZO_RCX && o1->size == 1 && !o1->high8)) return *ok = 0;
  if (insn->nops >= 2 && !by_cl && o1->kind != ZO_OP_IMM) return *ok = 0;
  unsigned cmask = size == 8 ? 63 : 31;
  unsigned n = insn->nops < 2 ? 1 : (unsigned)(o1->value & cmask);
  bool zero_extends = o0->kind == ZO_OP_REG && size == 4;
  if (!by_cl && n == 0) {  // the count-0 case: nothing but a 32-bit register's zero-extension
    if (zero_extends) mov(e, false, G[o0->reg], G[o0->reg]);
    return 0;
  }
  // Immediate counts that reach the width, such as a byte shifted by 9, are left to the
  // interpreter.
  if (!by_cl && size < 4 && n >= (unsigned)bits) return *ok = 0;
  if (!by_cl && !live && is_plain_gpr(o0) && size >= 4) {  // flags dead: the register itself
    int d = G[o0->reg];
    bool w = x64(size);
    if (mn == ZYDIS_MNEMONIC_SHL) lsl_imm(e, w, d, d, (int)n);
    else if (mn == ZYDIS_MNEMONIC_SHR) lsr_imm(e, w, d, d, (int)n);
    else asr_imm(e, w, d, d, (int)n);
    return 0;
  }
  if (by_cl && !live && is_plain_gpr(o0) && size >= 4) {
    // flags dead: the host shift by register takes the count modulo the width, as the guest does,
    // and a 32-bit shift by 0 clears the upper half as the guest's does
    int d = G[o0->reg];
    bool w = x64(size);
    if (mn == ZYDIS_MNEMONIC_SHL) lslv(e, w, d, d, G[ZO_RCX]);
    else if (mn == ZYDIS_MNEMONIC_SHR) lsrv(e, w, d, d, G[ZO_RCX]);
    else asrv(e, w, d, d, G[ZO_RCX]);
    return 0;
  }
  uint32_t skip = 0;
  if (by_cl) {
    // The masked count goes to x5. A count of 0 must change neither flags nor value, so it jumps
    // past the shift, the flags and the write.
    and_imm(e, false, X5, G[ZO_RCX], cmask);
    skip = forward_cb(e, false, false, X5);
  }
  int v = read_op(e, insn, o0, size, X0);
  bool w = size < 4 ? false : x64(size);
  // The sign has to fill the upper bits before the 32-bit shift, or zeros would move into the
  // narrow result.
  if (mn == ZYDIS_MNEMONIC_SAR && size < 4) {
    sbfx(e, false, X0, v, 0, bits);
    v = X0;
  }
  switch (mn) {
    case ZYDIS_MNEMONIC_SHL: by_cl ? lslv(e, w, X2, v, X5) : lsl_imm(e, w, X2, v, (int)n); break;
    case ZYDIS_MNEMONIC_SHR: by_cl ? lsrv(e, w, X2, v, X5) : lsr_imm(e, w, X2, v, (int)n); break;
    default: by_cl ? asrv(e, w, X2, v, X5) : asr_imm(e, w, X2, v, (int)n); break;
  }
  if (live) {
    // x3 = the last bit shifted out
    if (mn == ZYDIS_MNEMONIC_SHL) {
      if (size < 4) {
        // A narrow source is zero-extended in a 32-bit register, so the last bit out lands just
        // above the operand: byte 0x81 << 1 = 0x102, and bit 8 is the carry.
        ubfx(e, false, X3, X2, bits, 1);
      } else if (by_cl) {
        // The last bit out on the left is bit (bits - count) of the source: a 32-bit shift by 4
        // needs bit 28. The count cannot be 0 here, so the shift distance stays below the width.
        a64_mov_imm(e, X4, (uint64_t)bits);
        sub(e, false, X4, X4, X5);
        lsrv(e, w, X3, v, X4);
        and_imm(e, true, X3, X3, 1);
      } else {
        ubfx(e, true, X3, v, bits - (int)n, 1);
      }
    } else if (by_cl) {
      // To the right the last bit out is bit (count - 1) of the source; the skip above makes sure
      // the count is at least 1.
      sub_imm(e, false, X4, X5, 1);
      lsrv(e, w, X3, v, X4);
      and_imm(e, true, X3, X3, 1);
    } else {
      ubfx(e, true, X3, v, (int)n - 1, 1);
    }
    // Comes before the write because v may be the destination register itself, and shr takes OF
    // from the source.
    shift_flags(e, mn, size, v);
  }
  write_op(e, insn, o0, size, X2);
  if (by_cl) {
    // A 32-bit register shifted by 0 still loses its upper half, so the skipped path gets a move
    // of its own and the normal path jumps over it.
    if (zero_extends) {
      uint32_t over = forward_b(e);
      patch_to(e, skip, e->cursor);
      mov(e, false, G[o0->reg], G[o0->reg]);
      patch_to(e, over, e->cursor);
    } else {
      patch_to(e, skip, e->cursor);
    }
  }
  return 0;
}

// The overflow (NE of the compare before) into OF and NOT CF; the other flags stay.
void multiply_flags(JitEmitter *e) {
  cset(e, true, X5, NE);
  bfi(e, true, kFlagsReg, X5, 28, 1);
  eor_imm(e, true, X4, X5, 1);
  bfi(e, true, kFlagsReg, X4, 29, 1);
}

// imul with two or three operands: overflow as above, ZF SF PF from the truncated product.
void imul_flags(JitEmitter *e, int size) {
  // The overflow is saved first, since the tst on the next line replaces the NZCV it is read from.
  cset(e, true, X5, NE);
  tst(e, x64(size), X2, X2);
  mrs_nzcv(e, X17);
  lsr_imm(e, true, X17, X17, 28);
  bfi(e, true, X17, X5, 0, 1);
  eor_imm(e, true, X4, X5, 1);
  bfi(e, true, X17, X4, 1, 1);
  bfi(e, true, kFlagsReg, X17, 28, 4);
  set_parity_keep_aux(e, X2);
}

int multiply1(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  int size = o0->size;
  bool is_imul = insn->mnemonic == ZYDIS_MNEMONIC_IMUL;
  if ((size != 4 && size != 8) || !readable(o0) || o0->kind == ZO_OP_IMM) return *ok = 0;
  int s = read_op(e, insn, o0, size, X1);
  const int rax = G[ZO_RAX], rdx = G[ZO_RDX];
  // Both halves are formed in x2 and x3 before rax or rdx is written, because the source operand
  // may be either of them.
  if (size == 8) {
    mul(e, true, X2, rax, s);
    if (is_imul) smulh(e, X3, rax, s);
    else umulh(e, X3, rax, s);
  } else {
    if (is_imul) smull(e, X2, rax, s);
    else umull(e, X2, rax, s);
    lsr_imm(e, true, X3, X2, 32);
  }
  if (live) {
    // mul overflows when the high half is not zero, imul when the high half is not the sign
    // extension of the low one. For 32-bit imul, 0x10000 * 0x10000 = 0x100000000 has a low word of
    // 0, which extends to 0 and differs.
    if (!is_imul) {
      cmp_imm(e, true, X3, 0);
    } else if (size == 8) {
      cmp(e, true, X3, X2, ASR, 63);
    } else {
      sxtw(e, X4, X2);
      cmp(e, true, X2, X4);
    }
    multiply_flags(e);
  }
  mov(e, size == 8, rax, X2);
  mov(e, size == 8, rdx, X3);
  return 0;
}

int imul_n(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  int size = o0->size;
  if ((size != 4 && size != 8) || !is_plain_gpr(o0)) return *ok = 0;
  // The two-operand form multiplies the destination by the source; the three-operand form does not
  // read its destination.
  const ZoOperand *a = insn->nops == 2 ? &insn->ops[0] : &insn->ops[1];
  const ZoOperand *b2 = insn->nops == 2 ? &insn->ops[1] : &insn->ops[2];
  if (!readable(a) || !readable(b2)) return *ok = 0;
  int ra = read_op(e, insn, a, size, X0), rb = read_op(e, insn, b2, size, X1);
  if (size == 8) {
    mul(e, true, X2, ra, rb);
    if (live) {
      smulh(e, X3, ra, rb);
      cmp(e, true, X3, X2, ASR, 63);
    }
  } else {
    // read_op zero-extends 32-bit operands, so the sign is restored before the 64-bit
    // multiplication that yields the exact product.
    sxtw(e, X0, ra);
    sxtw(e, X1, rb);
    mul(e, true, X2, X0, X1);
    if (live) {
      sxtw(e, X4, X2);
      cmp(e, true, X2, X4);
    }
  }
  if (live) imul_flags(e, size);
  write_op(e, insn, o0, size, X2);
  return 0;
}

int divide(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  int size = o0->size;
  bool is_idiv = insn->mnemonic == ZYDIS_MNEMONIC_IDIV;
  if ((size != 4 && size != 8) || insn->nops != 1 || !readable(o0) || o0->kind == ZO_OP_IMM) return *ok = 0;
  const int rax = G[ZO_RAX], rdx = G[ZO_RDX];
  SlowList slow;
  int s = read_op(e, insn, o0, size, X1);
  if (size == 4) {
    if (is_idiv) sxtw(e, X1, s);
    s = X1;
    // Joins edx:eax into one 64-bit dividend, so a single host division covers the 32-bit forms.
    mov(e, false, X3, rax);
    bfi(e, true, X3, rdx, 32, 32);
    slow.add(forward_cb(e, false, true, X1));
    if (is_idiv) {
      // A quotient that does not fit 32 bits goes to the interpreter. The extreme dividend
      // 0x8000000000000000 divided by -1 wraps on the host to a value with a low word of 0, so the
      // comparison catches it too.
      sdiv(e, true, X4, X3, X1);
      sxtw(e, X5, X4);
      cmp(e, true, X4, X5);
      slow.add(forward_bcond(e, NE));
    } else {
      udiv(e, true, X4, X3, X1);
      lsr_imm(e, true, X5, X4, 32);
      slow.add(forward_cb(e, true, true, X5));
    }
    msub(e, true, X5, X4, X1, X3);
    mov(e, false, rax, X4);
    mov(e, false, rdx, X5);
  } else {
    // The host does not divide 128 bits by 64. The fast path needs rdx to be only the extension of
    // rax: its sign for idiv, zero for div. A divisor of 0 is left to the interpreter.
    slow.add(forward_cb(e, false, true, s));
    if (is_idiv) {
      cmp(e, true, rdx, rax, ASR, 63);
      slow.add(forward_bcond(e, NE));
      // A divisor of -1 takes the slow path, because the smallest 64-bit value divided by it has
      // no 64-bit quotient.
      cmn_imm(e, true, s, 1);
      slow.add(forward_bcond(e, EQ));
      sdiv(e, true, X4, rax, s);
    } else {
      slow.add(forward_cb(e, true, true, rdx));
      udiv(e, true, X4, rax, s);
    }
    // The remainder is computed before rax is overwritten; rax is the dividend and may also be the
    // divisor.
    msub(e, true, X5, X4, s, rax);
    mov(e, true, rax, X4);
    mov(e, true, rdx, X5);
  }
  slow_end(e, slow, insn);
  return 0;
}

int bit_test(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int size = o0->size, bits = 8 * size;
  if (!is_plain_gpr(o0) || (size != 4 && size != 8)) return *ok = 0;
  if (o1->kind != ZO_OP_IMM && !is_plain_gpr(o1)) return *ok = 0;
  // CF is the only flag this code updates, so with CF dead nothing is emitted.
  if (!(live & F_CF)) return 0;
  if (o1->kind == ZO_OP_IMM) {
    ubfx(e, true, X3, G[o0->reg], (int)(o1->value & (uint64_t)(bits - 1)), 1);
  } else {
    // The host shift takes the bit number modulo the width, which matches bt on a register.
    lsrv(e, x64(size), X3, G[o0->reg], G[o1->reg]);
    and_imm(e, true, X3, X3, 1);
  }
  eor_imm(e, true, X3, X3, 1);
  bfi(e, true, kFlagsReg, X3, 29, 1);
  return 0;
}

int bit_count(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int mn = insn->mnemonic, size = o0->size, bits = 8 * size;
  if (!is_plain_gpr(o0) || (size != 4 && size != 8) || !readable(o1) || o1->kind == ZO_OP_IMM || o1->high8)
    return *ok = 0;
  bool w = x64(size);
  int s = read_op(e, insn, o1, size, X1);
  switch (mn) {
    case ZYDIS_MNEMONIC_BSF:
    case ZYDIS_MNEMONIC_BSR:
      if (mn == ZYDIS_MNEMONIC_BSF) {
        // The lowest set bit is the count of leading zeros after reversing the bits. For bsr the
        // count is turned into an index: 32-bit 0x100 has 23 leading zeros, and 23 ^ 31 = 8.
        rbit(e, w, X3, s);
        clz(e, w, X3, X3);
      } else {
        clz(e, w, X3, s);
        eor_imm(e, w, X3, X3, (uint64_t)bits - 1);
      }
      cmp_imm(e, w, s, 0);
      // cset and bfi leave NZCV alone, so the csel below still selects on the same comparison.
      if (live) {
        cset(e, false, X4, EQ);
        bfi(e, true, kFlagsReg, X4, 30, 1);
      }
      csel(e, true, G[o0->reg], G[o0->reg], X3, EQ);  // a zero source keeps all 64 bits
      return 0;
    case ZYDIS_MNEMONIC_TZCNT:
    case ZYDIS_MNEMONIC_LZCNT:
      if (mn == ZYDIS_MNEMONIC_TZCNT) {
        rbit(e, w, X2, s);
        clz(e, w, X2, X2);
      } else {
        clz(e, w, X2, s);
      }
      // CF says that the source was 0, so its inverse is NE. ZF says that the count is 0 and needs
      // a comparison of its own. A zero source gives the full width, which clz returns by itself.
      if (live) {
        cmp_imm(e, w, s, 0);
        cset(e, false, X4, NE);
        bfi(e, true, kFlagsReg, X4, 29, 1);
        cmp_imm(e, w, X2, 0);
        cset(e, false, X4, EQ);
        bfi(e, true, kFlagsReg, X4, 30, 1);
      }
      break;
    default:  // popcnt
      fmov_to_vec(e, w, 0, s);
      cnt_8b(e, 0, 0);
      addv_8b(e, 0, 0);
      fmov_from_vec(e, false, X2, 0);
      if (live) {
        cmp_imm(e, w, s, 0);
        cset(e, false, X4, EQ);
        // Builds the nibble directly: 2 is NOT CF alone, 6 adds ZF for a zero source. Setting x7
        // and x6 both to 1 then gives odd parity, so PF = 0, and equal bits, so AF = 0.
        lsl_imm(e, false, X4, X4, 2);
        orr_imm(e, false, X4, X4, 2);
        bfi(e, true, kFlagsReg, X4, 28, 4);
        movz(e, true, kParityReg, 1);
        movz(e, true, kAuxReg, 1);
      }
      break;
  }
  write_op(e, insn, o0, size, X2);
  return 0;
}

int bmi1(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1], *o2 = &insn->ops[2];
  int mn = insn->mnemonic, size = o0->size, bits = 8 * size;
  if (!is_plain_gpr(o0) || (size != 4 && size != 8) || !readable(o1) || o1->kind == ZO_OP_IMM) return *ok = 0;
  bool w = x64(size);
  if (mn == ZYDIS_MNEMONIC_ANDN || mn == ZYDIS_MNEMONIC_BEXTR) {
    if (!readable(o2) || o2->kind == ZO_OP_IMM) return *ok = 0;
    int a = read_op(e, insn, o1, size, X0), c = read_op(e, insn, o2, size, X1);
    if (mn == ZYDIS_MNEMONIC_ANDN) {
      if (live) bics(e, w, X2, c, a);
      else bic(e, w, X2, c, a);
    } else {
      // Control 0x0804 means start 4 and length 8: 0xABCD shifted right by 4 is 0xABC, and the
      // mask 0xFF leaves 0xBC.
      ubfx(e, true, X3, c, 0, 8);
      ubfx(e, true, X4, c, 8, 8);
      lsrv(e, true, X2, a, X3);
      // The host shift wraps at 64, so a start at or beyond the operand width has to be forced to
      // 0 and such a length to a mask of all ones.
      cmp_imm(e, true, X3, (uint64_t)bits);
      csel(e, true, X2, XZR, X2, HS);
      movz(e, true, X5, 1);
      lslv(e, true, X5, X5, X4);
      sub_imm(e, true, X5, X5, 1);
      cmp_imm(e, true, X4, (uint64_t)bits);
      csinv(e, true, X5, X5, XZR, LO);
      ands(e, w, X2, X2, X5);
    }
    if (live) {
      flags_tail(e, true, X2);
      movz(e, true, kParityReg, 1);  // PF = AF = 0, as the interpreter leaves them
      movz(e, true, kAuxReg, 1);
    }
  } else {
    int s = read_op(e, insn, o1, size, X1);
    // For a source of 20 (binary 10100), blsi gives 4, blsmsk 7 and blsr 16.
    if (mn == ZYDIS_MNEMONIC_BLSI) {
      neg(e, w, X3, s);
      if (live) ands(e, w, X2, X3, s);
      else and_(e, w, X2, X3, s);
    } else if (mn == ZYDIS_MNEMONIC_BLSMSK) {
      sub_imm(e, w, X3, s, 1);
      eor(e, w, X2, X3, s);
      if (live) tst(e, w, X2, X2);
    } else {
      sub_imm(e, w, X3, s, 1);
      if (live) ands(e, w, X2, X3, s);
      else and_(e, w, X2, X3, s);
    }
    if (live) {
      mrs_nzcv(e, X17);
      lsr_imm(e, true, X17, X17, 28);
      bfi(e, true, kFlagsReg, X17, 28, 4);
      // CF depends on the source, not on the result, so it is compared apart once NZCV has been
      // saved. blsi sets CF for a non-zero source, the other two for a zero one, and the stored
      // bit is the inverse.
      cmp_imm(e, w, s, 0);
      cset(e, false, X4, mn == ZYDIS_MNEMONIC_BLSI ? EQ : NE);
      bfi(e, true, kFlagsReg, X4, 29, 1);
      movz(e, true, kParityReg, 1);
      movz(e, true, kAuxReg, 1);
    }
  }
  write_op(e, insn, o0, size, X2);
  return 0;
}

bool non_general_register(const ZoOperand *o) { return o->kind == ZO_OP_REG && o->reg_class != ZO_RC_GPR; }

int move(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int mn = insn->mnemonic, size = o0->size;
  if (non_general_register(o0) || non_general_register(o1) || !writable(o0) || !readable(o1)) return *ok = 0;
  bool reg_dest = is_plain_gpr(o0) && size >= 4;
  switch (mn) {
    case ZYDIS_MNEMONIC_MOV:
      if (reg_dest && o1->kind == ZO_OP_IMM) {
        a64_mov_imm(e, G[o0->reg], o1->value & mask_of(size));
        return 0;
      }
      if (reg_dest && o1->kind == ZO_OP_MEM) {
        // Loads straight into the destination; the 32-bit load clears the upper half, as the
        // guest's mov does.
        read_op(e, insn, o1, size, G[o0->reg]);
        return 0;
      }
      if (reg_dest && is_plain_gpr(o1)) {  // mov r32, r32 zero-extends, as x86 does
        if (size == 4 || o0->reg != o1->reg) mov(e, x64(size), G[o0->reg], G[o1->reg]);
        return 0;
      }
      // a store takes only the low bytes of a register
      write_op(e, insn, o0, size, o0->kind == ZO_OP_MEM ? read_low(e, insn, o1, size, X1) : read_op(e, insn, o1, size, X1));
      return 0;
    case ZYDIS_MNEMONIC_MOVZX:
      if (o0->kind != ZO_OP_REG) return *ok = 0;
      if (reg_dest && o1->kind != ZO_OP_IMM) {  // the narrow load or extract zero-extends into it
        read_op(e, insn, o1, o1->size, G[o0->reg]);
        return 0;
      }
      write_op(e, insn, o0, size, read_op(e, insn, o1, o1->size, X1));
      return 0;
    default: {  // movsx, movsxd
      if (o0->kind != ZO_OP_REG || (size != 4 && size != 8) || o1->high8 || o1->size >= 8) return *ok = 0;
      int v = read_low(e, insn, o1, o1->size, X1);
      int d = is_plain_gpr(o0) ? G[o0->reg] : X1;
      sbfx(e, size == 8, d, v, 0, 8 * o1->size);  // the 32-bit form clears the upper half
      if (d == X1) write_op(e, insn, o0, size, X1);
      return 0;
    }
  }
}

// A 32-bit lea of base (+ index << scale) + a small displacement: the sum taken modulo 2^32 by
// 32-bit operations straight into the destination. False: not this form.
bool lea32_direct(JitEmitter *e, const ZoOperand *o0, const ZoOperand *o1) {
  int64_t disp = (int64_t)o1->value;
  // Any segment flag rules this out, the 32-bit address prefix included. Working in 32 bits gives
  // the same result as truncating the full sum, since carries move only upwards.
  if (o1->base >= 16 || o1->segment != ZO_SEG_NONE || disp < -4095 || disp > 4095) return false;
  int d = G[o0->reg], b = G[o1->base];
  if (o1->index != ZO_REG_NONE) {
    add(e, false, d, b, G[o1->index], LSL, log2_scale(o1->scale));
    b = d;
    if (disp == 0) return true;
  }
  if (disp >= 0) add_imm(e, false, d, b, (uint64_t)disp);
  else sub_imm(e, false, d, b, (uint64_t)-disp);
  return true;
}

int lea(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int size = o0->size;
  if (!is_plain_gpr(o0) || (size != 4 && size != 8) || (o1->kind != ZO_OP_ADDR && o1->kind != ZO_OP_MEM)) return *ok = 0;
  if (size == 8) {
    address(e, insn, o1, G[o0->reg]);
    return 0;
  }
  if (lea32_direct(e, o0, o1)) return 0;
  address(e, insn, o1, X0);
  mov(e, false, G[o0->reg], X0);
  return 0;
}

int exchange_registers(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  if (!is_plain_gpr(o0) || !is_plain_gpr(o1)) return *ok = 0;
  int size = o0->size;
  int a = read_op(e, insn, o0, size, X0);
  // read_op may have returned the guest register itself, which the first write below overwrites,
  // so the old value is kept in x2.
  mov(e, true, X2, a);
  int bb = read_op(e, insn, o1, size, X1);
  write_op(e, insn, o0, size, bb);
  write_op(e, insn, o1, size, X2);
  return 0;
}

int byte_swap(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  if (!is_plain_gpr(o0) || (o0->size != 4 && o0->size != 8)) return *ok = 0;
  rev(e, o0->size == 8, G[o0->reg], G[o0->reg]);
  return 0;
}

int sign_extend_accumulator(JitEmitter *e, const ZoInsn *insn) {
  const int rax = G[ZO_RAX], rdx = G[ZO_RDX];
  switch (insn->mnemonic) {
    // The 32-bit shift also clears the upper half of rdx, as cdq does.
    case ZYDIS_MNEMONIC_CDQ: asr_imm(e, false, rdx, rax, 31); break;
    case ZYDIS_MNEMONIC_CDQE: sxtw(e, rax, rax); break;
    case ZYDIS_MNEMONIC_CQO: asr_imm(e, true, rdx, rax, 63); break;
    default: sxth(e, false, rax, rax); break;  // cwde
  }
  return 0;
}

int push(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  if (insn->width == 2 || o0->size == 2 || !readable(o0)) return *ok = 0;
  int v;
  if (o0->kind == ZO_OP_IMM) {
    a64_mov_imm(e, X0, o0->value);  // sign-extended as decoded
    v = X0;
  } else if (o0->kind == ZO_OP_REG) {
    if (o0->size != 8) return *ok = 0;
    v = G[o0->reg];
    // push rsp stores the value from before the decrement, so it is copied out first.
    if (o0->reg == ZO_RSP) {
      mov(e, true, X0, v);
      v = X0;
    }
  } else {
    v = read_op(e, insn, o0, 8, X0);
  }
  push_reg(e, v);
  return 0;
}

int pop(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  if (!is_plain_gpr(o0) || o0->size != 8) return *ok = 0;
  // The register is written last, so pop rsp ends with the loaded value rather than the
  // incremented pointer.
  pop_to(e, X0);
  add_imm(e, true, G[ZO_RSP], G[ZO_RSP], 8);
  mov(e, true, G[o0->reg], X0);
  return 0;
}

int leave(JitEmitter *e, const ZoInsn *insn, int *ok) {
  if (insn->width == 2) return *ok = 0;  // 66 c9 pops 16 bits into bp
  // Reads the saved rbp through rbp itself, before rsp or rbp changes, so a faulting load leaves
  // both as they were.
  pop_from(e, X0, G[ZO_RBP]);
  add_imm(e, true, G[ZO_RSP], G[ZO_RBP], 8);
  mov(e, true, G[ZO_RBP], X0);
  return 0;
}

int read_tsc(JitEmitter *e) {
  uint64_t num = 1, den = 1;
  // The ratio is read once at translation and built into the code as two constants; the block does
  // not see a later change.
  zocpu_tsc_scale(&num, &den);
  mrs_cntvct(e, X0);
  a64_mov_imm(e, X1, num);
  mul(e, true, X0, X0, X1);
  a64_mov_imm(e, X1, den);
  udiv(e, true, X0, X0, X1);
  mov(e, false, G[ZO_RAX], X0);
  lsr_imm(e, true, G[ZO_RDX], X0, 32);
  return 0;
}

// ---- condition codes -------------------------------------------------------------------------
// Whether the x86 condition reads CF (b, nb, be, nbe).
bool reads_carry(int cc) { return cc == 2 || cc == 3 || cc == 6 || cc == 7; }

int conditional(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  int cc = cc_of[insn->mnemonic], kind = cc_kind[insn->mnemonic];
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  if (kind == 1) {
    if (o0->kind != ZO_OP_IMM) return *ok = 0;
    // Right after a flag-setting operation the host NZCV is the guest's (its carry too, unless
    // inverted): branch on it, and complete x8 only if the flags stay live.
    int pending = e->flags_pending;
    // After a subtraction the host carry already has the stored form, so every condition can use
    // it. After an addition or logic it is inverted, so cmp then jb branches directly, while add
    // then jb goes through x8 first.
    bool on_host = pending && arm_cc[cc] != kNoCond && !(pending == 2 && reads_carry(cc));
    // Flushing reads NZCV without changing it, so the branch below can still use the host flags
    // even when they are also saved.
    if (!on_host || live) flush_flags(e);
    e->flags_pending = 0;
    uint64_t target = e->guest + o0->value, fall_through = e->guest + insn->length;
    if (arm_cc[cc] != kNoCond) {
      // The conditional branch goes to the likely exit and is retargeted when that exit is
      // chained, so that path reaches the next block in one branch: the jump's own exit when it
      // goes backwards (a loop's back edge), the fall-through otherwise.
      if (!on_host) msr_nzcv(e, kFlagsReg);
      bool backward = target <= e->guest;
      Cond c = (Cond)arm_cc[cc];
      // A jne at 0x1010 back to 0x1000 emits b.ne towards the exit for 0x1000, with the
      // fall-through exit in between. A forward jump inverts the condition, so the branch leads to
      // the fall-through instead.
      uint32_t branch = forward_bcond(e, backward ? c : invert(c));
      exit_to(e, backward ? fall_through : target);
      patch_to(e, branch, e->cursor);
      exit_chained_at(e, backward ? target : fall_through, branch);
      return 1;
    }
    // Folds the low result byte into bit 0, which is 1 for an odd number of set bits. 0x03 stays 3
    // through two steps and becomes 3 ^ 1 = 2, so bit 0 is 0 and PF = 1.
    and_imm(e, false, X0, kParityReg, 0xFF);
    eor(e, false, X0, X0, X0, LSR, 4);
    eor(e, false, X0, X0, X0, LSR, 2);
    eor(e, false, X0, X0, X0, LSR, 1);
    uint32_t not_taken = forward_tb(e, cc == 10, X0, 0);  // odd parity: PF = 0
    exit_to(e, target);
    patch_to(e, not_taken, e->cursor);
    exit_to(e, fall_through);
    return 1;
  }
  if (arm_cc[cc] == kNoCond) return *ok = 0;
  Cond c = (Cond)arm_cc[cc];
  if (kind == 2) {
    if (!writable(o0)) return *ok = 0;
    msr_nzcv(e, kFlagsReg);
    cset(e, false, X0, c);
    write_op(e, insn, o0, 1, X0);
    return 0;
  }
  int size = o0->size;
  if (!is_plain_gpr(o0) || size < 2 || !readable(o1) || o1->kind == ZO_OP_IMM) return *ok = 0;
  // The source is read whatever the condition says, so a memory operand can fault as it does on
  // x86. The guest flags are loaded only afterwards, because the load's alignment test would
  // overwrite them.
  int s = read_op(e, insn, o1, size, X1);
  msr_nzcv(e, kFlagsReg);
  int d = G[o0->reg];
  // A 16-bit move keeps the upper bits of the destination. The 32-bit csel clears the upper half
  // even when the condition is false, as cmov does.
  if (size == 2) {
    csel(e, false, X2, s, d, c);
    bfxil(e, true, d, X2, 0, 16);
  } else {
    csel(e, size == 8, d, s, d, c);
  }
  return 0;
}

// ---- control transfers -----------------------------------------------------------------------
int jump(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  if (o0->kind == ZO_OP_IMM) {
    exit_to(e, e->guest + o0->value);
    return 1;
  }
  if (!readable(o0) || o0->size != 8) return *ok = 0;
  exit_to_reg(e, read_op(e, insn, o0, 8, X1));
  return 1;
}

int call(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *o0 = &insn->ops[0];
  uint64_t ret_address = e->guest + insn->length;
  if (o0->kind == ZO_OP_IMM) {
    uint64_t target = e->guest + o0->value;
    // A recorded target skips both lookups below and is called as ordinary guest code.
    bool recorded = zocpu_record_armed && zocpu_record_target(target);
    const void *host = zocpu_native_count && !recorded ? zocpu_native_at(target) : nullptr;
    RcFn fn = zocpu_recomp_count && !recorded && !host ? zocpu_recomp_at(target) : nullptr;
    // Which function is called is settled at translation. The native path emits no push of a
    // return address, while the recomp path pushes one as a guest call would; both carry on at
    // ret_address in a new block.
    if (host) {
      a64_mov_imm(e, X16, e->guest);
      a64_mov_imm(e, X17, (uint64_t)host);
      bl(e, jit_stubs.native);
      exit_to(e, ret_address);
      return 1;
    }
    if (fn) {
      a64_mov_imm(e, X0, ret_address);
      push_reg(e, X0);
      a64_mov_imm(e, X16, target);
      a64_mov_imm(e, X17, (uint64_t)fn);
      bl(e, jit_stubs.recomp);
      exit_to(e, ret_address);
      return 1;
    }
    a64_mov_imm(e, X1, target);
  } else {
    if (!readable(o0) || o0->size != 8) return *ok = 0;
    // The target is fetched into x1 before the push, so one that depends on rsp uses the old
    // value. push_reg leaves x1 alone.
    int v = read_op(e, insn, o0, 8, X1);
    if (v != X1) mov(e, true, X1, v);
  }
  a64_mov_imm(e, X0, ret_address);
  push_reg(e, X0);
  exit_to_reg(e, X1);
  return 1;
}

int ret_(JitEmitter *e, const ZoInsn *insn, int *ok) {
  // ret with an immediate and the 16-bit form are left to the interpreter.
  if (insn->nops != 0 || insn->width == 2) return *ok = 0;
  pop_to(e, X0);
  add_imm(e, true, G[ZO_RSP], G[ZO_RSP], 8);
  exit_to_reg(e, X0);
  return 1;
}

// ---- locked read-modify-write ----------------------------------------------------------------
int atomic(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int mn = insn->mnemonic, size = o0->size, sc = size_code(size);
  if (o0->kind != ZO_OP_MEM) return *ok = 0;
  bool unary_op = mn == ZYDIS_MNEMONIC_INC || mn == ZYDIS_MNEMONIC_DEC;
  switch (mn) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_XOR:
      if (!is_plain_gpr(o1) && o1->kind != ZO_OP_IMM) return *ok = 0;
      break;
    case ZYDIS_MNEMONIC_CMPXCHG: case ZYDIS_MNEMONIC_XADD: case ZYDIS_MNEMONIC_XCHG:
      if (!is_plain_gpr(o1)) return *ok = 0;
      break;
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC:
      break;
    default:
      return *ok = 0;
  }
  SlowList slow;
  int v = unary_op ? X1 : read_op(e, insn, o1, size, X1);
  address(e, insn, o0, X16);
  if (size > 1) {
    // Host atomics may fault on a misaligned address, so such an access goes to the interpreter
    // before anything has changed.
    tst_imm(e, true, X16, (uint64_t)size - 1);
    slow.add(forward_bcond(e, NE));
  }
  // The barriers on both sides make the operation a full fence, as a locked x86 instruction is;
  // the acquire-release form alone still lets some neighbouring accesses pass.
  dmb_ish(e);
  switch (mn) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_XADD: ldaddal(e, sc, v, X0, X16); break;
    // The host offers add and bit-clear but no subtract or and, so sub adds the negated operand
    // and and clears the bits of the inverted one. In each case x0 receives the old memory value.
    case ZYDIS_MNEMONIC_SUB: neg(e, true, X5, v); ldaddal(e, sc, X5, X0, X16); break;
    case ZYDIS_MNEMONIC_AND: mvn(e, true, X5, v); ldclral(e, sc, X5, X0, X16); break;
    case ZYDIS_MNEMONIC_OR: ldsetal(e, sc, v, X0, X16); break;
    case ZYDIS_MNEMONIC_XOR: ldeoral(e, sc, v, X0, X16); break;
    case ZYDIS_MNEMONIC_INC: movz(e, true, X5, 1); ldaddal(e, sc, X5, X0, X16); break;
    case ZYDIS_MNEMONIC_DEC: movn(e, true, X5, 0); ldaddal(e, sc, X5, X0, X16); break;
    case ZYDIS_MNEMONIC_XCHG: swpal(e, sc, v, X0, X16); break;
    default:  // cmpxchg
      if (size == 8) mov(e, true, X5, G[ZO_RAX]);
      else if (size == 4) mov(e, false, X5, G[ZO_RAX]);
      else ubfx(e, true, X5, G[ZO_RAX], 0, 8 * size);
      // casal takes the expected value in x0 and returns the old memory value there, so x5 keeps
      // the expected one for the comparison afterwards.
      mov(e, true, X0, X5);
      casal(e, sc, X0, v, X16);
      break;
  }
  dmb_ish(e);
  if (mn == ZYDIS_MNEMONIC_CMPXCHG) {
    int sh = 32 - 8 * size;
    // The comparison is needed even with dead flags, because the selection of rax below depends on
    // it. Narrow values move to the top of the register, as in alu_core.
    if (size < 4) {
      lsl_imm(e, false, X3, X5, sh);
      lsl_imm(e, false, X4, X0, sh);
      subs(e, false, X2, X3, X4);
      if (live) lsr_imm(e, false, X2, X2, sh);
    } else {
      subs(e, x64(size), X2, X5, X0);
    }
    if (live) {
      flags_tail(e, false, X2);
      eor(e, true, kAuxReg, X5, X0);
    }
    const int rax = G[ZO_RAX];
    // On success rax keeps all 64 bits; on failure it receives the old memory value, zero-extended
    // for 32 bits. Saving the flags in between leaves NZCV as the comparison set it.
    if (size >= 4) {
      csel(e, true, rax, rax, X0, EQ);
    } else {
      mov(e, true, X3, rax);
      bfxil(e, true, X3, X0, 0, 8 * size);
      csel(e, true, rax, rax, X3, EQ);
    }
  } else if (unary_op) {
    // Memory is already updated. The same operation is repeated on the old value in x0 only to
    // obtain the flags, and its result in x2 is not stored.
    if (live) unary_core(e, mn, size, X0, live);
  } else if (mn != ZYDIS_MNEMONIC_XCHG) {
    if (live) alu_core(e, mn == ZYDIS_MNEMONIC_XADD ? ZYDIS_MNEMONIC_ADD : mn, size, X0, v, live);
  }
  // Written after the flags are computed, since v can be this very register and is still needed as
  // an operand there.
  if (mn == ZYDIS_MNEMONIC_XADD || mn == ZYDIS_MNEMONIC_XCHG) write_op(e, insn, o1, size, X0);
  slow_end(e, slow, insn);
  return 0;
}

bool refused_by_deny_list(const ZoInsn *insn, uint64_t address) {
  uint8_t d = jit_deny.mnemonic[insn->mnemonic];
  bool mem = has_memory_operand(insn);
  if (d == 1) return true;
  // Value 2 blocks one mnemonic when it touches memory, and the mem switch does so for all of
  // them.
  if ((d == 2 || jit_deny.mem) && mem) return true;
  if (d == 3 && !mem) return true;
  for (int i = 0; i < jit_deny.at_count; i++)
    if (jit_deny.at[i] == address) return true;
  if (jit_deny.stack && (insn->mnemonic == ZYDIS_MNEMONIC_PUSH || insn->mnemonic == ZYDIS_MNEMONIC_POP ||
                         insn->mnemonic == ZYDIS_MNEMONIC_LEAVE))
    return true;
  return false;
}

int dispatch(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  int mn = insn->mnemonic;
  // Conditions are recognised by table before the switch, so no jcc, setcc or cmovcc needs a case
  // below.
  if (cc_of[mn] != 0xFF) return conditional(e, insn, live, ok);
  if (insn->lock) return atomic(e, insn, live, ok);
  switch (mn) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_AND:
    case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST: case ZYDIS_MNEMONIC_ADC:
    case ZYDIS_MNEMONIC_SBB:
      return alu(e, insn, live, ok);
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_NEG: case ZYDIS_MNEMONIC_NOT:
      return unary(e, insn, live, ok);
    case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR:
      return shift(e, insn, live, ok);
    case ZYDIS_MNEMONIC_MUL:
      return insn->nops == 1 ? multiply1(e, insn, live, ok) : (*ok = 0);
    case ZYDIS_MNEMONIC_IMUL:
      return insn->nops == 1 ? multiply1(e, insn, live, ok) : imul_n(e, insn, live, ok);
    case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV:
      return divide(e, insn, ok);
    case ZYDIS_MNEMONIC_BT:
      return bit_test(e, insn, live, ok);
    case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR: case ZYDIS_MNEMONIC_LZCNT: case ZYDIS_MNEMONIC_TZCNT:
    case ZYDIS_MNEMONIC_POPCNT:
      return bit_count(e, insn, live, ok);
    case ZYDIS_MNEMONIC_ANDN: case ZYDIS_MNEMONIC_BEXTR: case ZYDIS_MNEMONIC_BLSI: case ZYDIS_MNEMONIC_BLSMSK:
    case ZYDIS_MNEMONIC_BLSR:
      return bmi1(e, insn, live, ok);
    case ZYDIS_MNEMONIC_MOV: case ZYDIS_MNEMONIC_MOVZX: case ZYDIS_MNEMONIC_MOVSX: case ZYDIS_MNEMONIC_MOVSXD:
      return move(e, insn, ok);
    case ZYDIS_MNEMONIC_LEA:
      return lea(e, insn, ok);
    case ZYDIS_MNEMONIC_XCHG:
      // xchg with memory is atomic on x86 even without a lock prefix, so it joins the locked
      // forms.
      if (insn->ops[0].kind == ZO_OP_MEM || insn->ops[1].kind == ZO_OP_MEM) return atomic(e, insn, live, ok);
      return exchange_registers(e, insn, ok);
    case ZYDIS_MNEMONIC_BSWAP:
      return byte_swap(e, insn, ok);
    case ZYDIS_MNEMONIC_CDQ: case ZYDIS_MNEMONIC_CDQE: case ZYDIS_MNEMONIC_CQO: case ZYDIS_MNEMONIC_CWDE:
      return sign_extend_accumulator(e, insn);
    case ZYDIS_MNEMONIC_PUSH:
      return push(e, insn, ok);
    case ZYDIS_MNEMONIC_POP:
      return pop(e, insn, ok);
    case ZYDIS_MNEMONIC_LEAVE:
      return leave(e, insn, ok);
    case ZYDIS_MNEMONIC_MFENCE:
      dmb_ish(e);
      return 0;
    case ZYDIS_MNEMONIC_LFENCE: case ZYDIS_MNEMONIC_SFENCE: case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_PAUSE:
    case ZYDIS_MNEMONIC_ENDBR64: case ZYDIS_MNEMONIC_PREFETCHNTA: case ZYDIS_MNEMONIC_PREFETCHT0:
    case ZYDIS_MNEMONIC_PREFETCHT1: case ZYDIS_MNEMONIC_PREFETCHT2: case ZYDIS_MNEMONIC_PREFETCHW:
      return 0;
    case ZYDIS_MNEMONIC_RDTSC:
      return read_tsc(e);
    case ZYDIS_MNEMONIC_JMP:
      return jump(e, insn, ok);
    case ZYDIS_MNEMONIC_CALL:
      return call(e, insn, ok);
    case ZYDIS_MNEMONIC_RET:
      return ret_(e, insn, ok);
    default:
      return jit_deny.vector ? (*ok = 0) : translate_vector(e, insn, live, ok);
  }
}

}  // namespace

int translate_insn(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  *ok = 1;
  x16_address_of = nullptr;
  if (insn->mnemonic == 0 || refused_by_deny_list(insn, e->guest)) return *ok = 0;
  // Most instructions may change NZCV or read x8, so pending flags are completed first. A
  // conditional jump is exempt because it can branch on the host flags and may drop them if they
  // are dead.
  if (cc_kind[insn->mnemonic] != 1) flush_flags(e);
  int ends = dispatch(e, insn, live & F_ARITH, ok);
  x16_address_of = nullptr;
  // A refusal reports that the block does not end here, whatever the handler returned.
  return *ok ? ends : 0;
}

}  // namespace zo
