/*
 * Draws random starting states for an instruction form, condenses the end of a run into an
 * Outcome, and describes where interpreted outcomes differ from the hardware's. prepare_trial
 * fills a Trial whose pointers lead into the oracle's memory; the caller loads it, runs it
 * natively and calls take_outcome, and check_routes then replays the same Trial through the
 * interpreter. oracle_init and oracle_place must come first, because addresses derive from the
 * oracle's memory and the interpreted run executes the placed form. Every draw comes from one Rng,
 * so adding, dropping or reordering a draw changes all later states of that form.
 */
#include "trials.h"

#include <Zydis/Zydis.h>
#include <stdio.h>

#include "deliberate.h"
#include "divide_faults.h"

namespace {

// Values near the edges of every width, small numbers and plain random ones.
uint64_t interesting(Rng &rng) {
  static const uint64_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF,
                                   0x80000000, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                   ~0ull, ~0ull - 1, 0x100000000, 0x0F0F0F0F0F0F0F0F};
  switch (rng.below(8)) {
    case 0: return edges[rng.below(sizeof edges / sizeof *edges)];
    case 1: return rng.below(64);
    case 2: return 1ull << rng.below(64);
    case 3: return (uint64_t)rng.between(-300, 300);
    // Draws 4 to 7 end up here, so half of the values are plain random.
    default: return rng.next();
  }
}

// Shift and rotate counts in cl: the interesting ones are around 0, the width and the mask.
uint64_t shift_count(Rng &rng) {
  static const uint64_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255};
  uint64_t high = rng.next() & ~0xFFull;
  // The bits above cl stay random, so a handler that takes its count from more than cl gives a
  // different result.
  return high | (rng.below(2) ? counts[rng.below(16)] : rng.below(256));
}

// Offsets 1024 to 3071 leave at least 1 KiB on both sides within the 4 KiB data half, room for
// displacements, indexes, bit offsets and repeated string steps in either direction.
uint64_t data_address(Rng &rng) { return (uint64_t)oracle_memory() + 1024 + rng.below(2048); }

bool is_string(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_MOVSQ:
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD: case ZYDIS_MNEMONIC_LODSQ:
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_STOSQ:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_CMPSQ:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD: case ZYDIS_MNEMONIC_SCASQ:
      return true;
    default:
      return false;
  }
}

bool is_atomic(const ZoInsn *insn) {
  switch (insn->mnemonic) {
    // These count as atomic even without a lock prefix; xchg with memory locks implicitly.
    case ZYDIS_MNEMONIC_XCHG: case ZYDIS_MNEMONIC_XADD: case ZYDIS_MNEMONIC_CMPXCHG: case ZYDIS_MNEMONIC_CMPXCHG8B:
    case ZYDIS_MNEMONIC_CMPXCHG16B:
      return true;
    default:
      return insn->lock;
  }
}

uint64_t address_in(const OracleState &s, const ZoOperand *op) {
  uint64_t a = op->value;
  // A rip base adds nothing, so the operand's value must already be the absolute address. Negative
  // indexes work through unsigned wraparound.
  if (op->base != ZO_REG_NONE && op->base != ZO_BASE_RIP) a += s.r[op->base];
  if (op->index != ZO_REG_NONE) a += s.r[op->index] * op->scale;
  return (op->segment & ZO_SEG_ADDR32) ? (uint32_t)a : a;
}

// Maps a guest address to its byte in the trial's own copy of memory, not the live one; the
// address must lie inside the oracle's memory.
uint8_t *memory_at(Trial &t, uint64_t a) { return t.memory + (a - (uint64_t)oracle_memory()); }

// Whether div/idiv would fault on this state (the hardware raises #DE; the interpreter stops).
bool divide_faults(Trial &t, const ZoInsn *insn) {
  const ZoOperand *o = &insn->ops[0];
  int w = o->size;
  uint64_t divisor;
  if (o->kind == ZO_OP_MEM) {
    // Only w bytes are copied below, so the rest must start as zero.
    divisor = 0;
    memcpy(&divisor, memory_at(t, address_in(t.s, o)), w);
  } else {
    divisor = o->high8 ? (t.s.r[o->reg] >> 8) & 0xFF : masked(t.s.r[o->reg], w);
  }
  return divide_overflows(insn->mnemonic == ZYDIS_MNEMONIC_IDIV, w, divisor, t.s.r[ZO_RAX], t.s.r[ZO_RDX]);
}

// A flags image for popf: the arithmetic flags and DF, IF and IOPL at random (IF and IOPL are
// not the guest's to change).
uint64_t popped_flags(Rng &rng) { return (rng.next() & (F_ARITH | F_DF | F_IF | 0x3000)) | 2; }

// A random state in which the form can run natively without faulting, with memory operands,
// stack, string pointers and branch targets inside the oracle's memory and pads.
void make_trial(Trial &t, const ZoInsn *insn, Rng &rng) {
  ZydisMnemonic m = (ZydisMnemonic)insn->mnemonic;
  OracleState &s = t.s;
  memset(&s, 0, sizeof s);
  for (uint64_t &r : s.r) r = interesting(rng);
  // 0x202 sets IF and the fixed bit 1; the trap flag stays clear.
  s.flags = (rng.next() & (F_ARITH | F_DF)) | 0x202;
  for (ZoVec &v : s.v)
    for (uint64_t &q : v.q) q = rng.next();
  s.mxcsr = 0x1F80;
  bool string = is_string(m);
  for (size_t i = 0; i < sizeof t.memory; i += 8) {
    uint64_t x = rng.next();
    if (string && rng.below(2)) x &= 0x0101010101010101;  // repeats make repe/repne stop early
    memcpy(t.memory + i, &x, 8);
  }
  // At most 256 bytes from the stack middle and 8-byte aligned, so pushes and pops stay inside the
  // upper half.
  s.r[ZO_RSP] = (uint64_t)oracle_stack_middle() + 8 * rng.between(-32, 32);

  for (int i = 0; i < insn->nops; i++) {
    const ZoOperand *o = &insn->ops[i];
    // rsp already points into the stack, and moving it here would take it away from there.
    if (o->kind != ZO_OP_MEM || o->base == ZO_RSP) continue;
    if (o->index != ZO_REG_NONE) s.r[o->index] = (uint64_t)rng.between(-8, 8);
    if (o->base != ZO_REG_NONE && o->base != ZO_BASE_RIP) s.r[o->base] = data_address(rng);
    if (is_atomic(insn)) {
      // Locked units stay inside one 16-byte block (split locks are not a guest concern): mostly
      // aligned, one in four misaligned, which takes the enclosing-unit emulation on arm64. (A bit
      // offset in a register moves the unit of bt*, so those stay aligned.)
      uint64_t unit = o->size >= 16 ? 16 : o->size;
      // Needs the base and index chosen above; the correction below then goes into the base alone.
      uint64_t a = address_in(s, o);
      bool moves = m == ZYDIS_MNEMONIC_BTS || m == ZYDIS_MNEMONIC_BTR || m == ZYDIS_MNEMONIC_BTC;
      bool misaligned = unit < 16 && !moves && rng.below(4) == 0;
      // With a 4-byte unit at offset 13 of its 16-byte block, the aligned choice steps back 1 to
      // offset 12, while the misaligned one picks one of 16 - 4 + 1 = 13 offsets, 0 to 12, so the
      // unit never crosses the block's end.
      uint64_t at = misaligned ? a - a % 16 + rng.below(16 - unit + 1) : a - a % unit;
      s.r[o->base] -= a - at;
    }
    if (o->segment & ZO_SEG_ADDR32) {  // a 32-bit address ignores the upper halves
      if (o->base < 16) s.r[o->base] ^= rng.next() << 32;
      if (o->index < 16) s.r[o->index] ^= rng.next() << 32;
    }
  }

  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size;
  // Runs after the memory operands are placed, because several cases read or write the trial's
  // memory through those addresses.
  switch (m) {
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
      s.r[ZO_RCX] = shift_count(rng);
      break;
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD:
      s.r[ZO_RCX] = shift_count(rng);
      if (w == 2) s.r[ZO_RCX] = (s.r[ZO_RCX] & ~0xFFull) | rng.below(17);  // above 16: undefined result
      break;
    case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC:
      if (o0->kind == ZO_OP_MEM && insn->ops[1].kind == ZO_OP_REG) {
        // A register bit offset can reach outside the operand: 512 bits is 64 bytes either way.
        // Only the low w bytes of the register are replaced, so for w = 2 an offset of -512 is
        // stored as 0xFE00 and the bits above stay random.
        uint64_t off = (uint64_t)rng.between(-512, 512);
        uint64_t &r = s.r[insn->ops[1].reg];
        r = (r & ~(w >= 8 ? ~0ull : (1ull << (8 * w)) - 1)) | masked(off, w);
      }
      break;
    case ZYDIS_MNEMONIC_LEAVE:
      // leave copies rbp to rsp and pops from there, so rbp has to point into the stack too.
      s.r[ZO_RBP] = (uint64_t)oracle_stack_middle() + 8 * rng.between(-32, 32);
      break;
    case ZYDIS_MNEMONIC_POPFQ: {
      uint64_t f = popped_flags(rng);
      memcpy(memory_at(t, s.r[ZO_RSP]), &f, 8);
      break;
    }
    case ZYDIS_MNEMONIC_POPF: {
      uint16_t f = (uint16_t)popped_flags(rng);
      memcpy(memory_at(t, s.r[ZO_RSP]), &f, 2);
      break;
    }
    case ZYDIS_MNEMONIC_RET: {
      uint64_t target = oracle_landing_address();
      memcpy(memory_at(t, s.r[ZO_RSP]), &target, 8);
      break;
    }
    case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_CALL:
      // Indirect targets must be the landing pad. Relative ones need nothing here, since
      // oracle_place has already written their pad.
      if (o0->kind == ZO_OP_REG) s.r[o0->reg] = oracle_landing_address();
      if (o0->kind == ZO_OP_MEM) {
        uint64_t target = oracle_landing_address();
        memcpy(memory_at(t, address_in(s, o0)), &target, 8);
      }
      break;
    case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_JRCXZ: case ZYDIS_MNEMONIC_JECXZ:
      if (rng.below(2)) {  // one draw per statement: every host draws in the same order
        // A random upper half over a zero ecx separates the tests of ecx from those of rcx. The
        // low values cover the loop edges: 0 wraps around, 1 ends the loop and 2 goes on.
        uint64_t high = rng.below(2) ? rng.next() << 32 : 0;
        s.r[ZO_RCX] = high | rng.below(3);
      }
      break;
    case ZYDIS_MNEMONIC_CMPXCHG:
      if (rng.below(2)) {
        uint64_t cur = o0->kind == ZO_OP_MEM ? 0 : s.r[o0->reg];
        if (o0->kind == ZO_OP_MEM) memcpy(&cur, memory_at(t, address_in(s, o0)), 8);
        // Random values would hardly ever match, so half of the trials copy the current value into
        // the accumulator to reach the exchanging path.
        s.r[ZO_RAX] = (s.r[ZO_RAX] & ~(w >= 8 ? ~0ull : (1ull << (8 * w)) - 1)) | masked(cur, w);
      }
      break;
    case ZYDIS_MNEMONIC_CMPXCHG8B:
      if (rng.below(2)) {  // edx:eax matches; the upper halves stay random
        uint8_t *p = memory_at(t, address_in(s, o0));
        uint32_t lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
        s.r[ZO_RAX] = (s.r[ZO_RAX] & ~0xFFFFFFFFull) | lo;
        s.r[ZO_RDX] = (s.r[ZO_RDX] & ~0xFFFFFFFFull) | hi;
      }
      break;
    case ZYDIS_MNEMONIC_CMPXCHG16B:
      if (rng.below(2)) {
        uint8_t *p = memory_at(t, address_in(s, o0));
        memcpy(&s.r[ZO_RAX], p, 8);
        memcpy(&s.r[ZO_RDX], p + 8, 8);
      }
      break;
    default:
      break;
  }
  if (string) {
    s.r[ZO_RSI] = data_address(rng);
    s.r[ZO_RDI] = rng.below(3) ? data_address(rng) : s.r[ZO_RSI] + rng.below(24);  // overlapping copies
    // A repeat count stays at 40 or less: 40 quadwords are 320 bytes, which fits the margin around
    // data_address. Without a prefix rcx is no count and may be anything.
    s.r[ZO_RCX] = (insn->rep || insn->repne) ? rng.below(41) : interesting(rng);
    // Matches the bytes of 0 and 1 that the thinned-out memory holds, so scans also find equal
    // elements.
    if (rng.below(4) == 0) s.r[ZO_RAX] = rng.below(2);
    if (insn->addr32)  // esi, edi and ecx count; rsi, rdi and rcx must not
      for (int r : {ZO_RSI, ZO_RDI, ZO_RCX}) s.r[r] ^= rng.next() << 32;
  }
  // Registers that hold addresses must not be changed by the form's own operands: forms never
  // name rsp, rbx, r13 as data, and strings keep rsi/rdi/rcx to themselves.
}

std::string hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "%#llx", (unsigned long long)v);
  return b;
}

const char *const kRegNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                   "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

}  // namespace

// FNV-1a: xor in a byte, then multiply. Passing an earlier result as h chains several buffers into
// one hash, so their order matters.
uint64_t fnv(const void *p, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t *)p)[i]) * 0x100000001b3ull;
  return h;
}

Rng form_rng(uint64_t start, const std::string &form) { return Rng(start ^ fnv(form.data(), form.size())); }

bool prepare_trial(Trial &t, const ZoInsn *insn, Rng &rng) {
  make_trial(t, insn, rng);
  if (insn->mnemonic != ZYDIS_MNEMONIC_DIV && insn->mnemonic != ZYDIS_MNEMONIC_IDIV) return true;
  int tries = 0;
  // Redraws the whole state up to 64 times.
  while (divide_faults(t, insn) && tries++ < 64) {
    make_trial(t, insn, rng);
    // Makes rdx the zero or sign extension of rax, so that a 64-bit quotient mostly fits; a fully
    // random rdx would overflow often.
    if (rng.below(2)) t.s.r[ZO_RDX] = insn->mnemonic == ZYDIS_MNEMONIC_DIV ? 0 : (uint64_t)((int64_t)t.s.r[ZO_RAX] >> 63);
  }
  // False tells the caller to skip this state, as no draw avoided the fault.
  return !divide_faults(t, insn);
}

// mxcsr is left out; make_trial gives it the same value in every trial.
uint64_t trial_digest(const Trial &t) {
  uint64_t h = fnv(t.s.r, sizeof t.s.r);
  h = fnv(&t.s.flags, sizeof t.s.flags, h);
  h = fnv(t.s.v, sizeof t.s.v, h);
  return fnv(t.memory, sizeof t.memory, h);
}

void take_outcome(Outcome *o, const OracleState &s, const OracleRun &run, const uint8_t *mem) {
  memcpy(o->r, s.r, sizeof o->r);
  o->flags = s.flags;
  o->next = run.next;
  // One hash covers the vector registers and mxcsr, so compare can tell that they differ but not
  // where.
  o->vector_digest = fnv(&s.mxcsr, sizeof s.mxcsr, fnv(s.v, sizeof s.v));
  memcpy(o->memory, mem, kOracleMemorySize);
}

std::string compare(const Trial &in, const Outcome &hw, const Outcome &zo, uint32_t flag_mask) {
  std::string d;
  for (int i = 0; i < 16; i++)
    if (hw.r[i] != zo.r[i])
      d += std::string(" ") + kRegNames[i] + ": in " + hex(in.s.r[i]) + " cpu " + hex(hw.r[i]) + " zo " + hex(zo.r[i]);
  if (hw.next != zo.next) d += " next: cpu " + hex(hw.next) + " zo " + hex(zo.next);
  // The xor leaves the differing bits and the mask drops those that don't count: 0x246 against
  // 0x242 differs in bit 2 only, and passes if that bit is masked out.
  if ((hw.flags ^ zo.flags) & flag_mask)
    d += " flags: in " + hex(in.s.flags) + " cpu " + hex(hw.flags & flag_mask) + " zo " + hex(zo.flags & flag_mask);
  if (hw.vector_digest != zo.vector_digest) d += " vector state differs";
  for (size_t i = 0; i < kOracleMemorySize; i++)
    if (hw.memory[i] != zo.memory[i]) {
      d += " memory at +" + hex(i) + ": in " + hex(in.memory[i]) + " cpu " + hex(hw.memory[i]) + " zo " + hex(zo.memory[i]);
      // The first differing byte is enough for a report.
      break;
    }
  return d;
}

uint32_t checked_flags(const uint8_t *bytes, size_t n) {
  // 0x3000 is IOPL. It and IF are compared so that a popf which changes them differently from the
  // CPU is noticed.
  return (F_ARITH | F_DF | F_IF | 0x3000) & ~oracle_undefined_flags(bytes, n);
}

std::set<std::string> deliberate_forms() {
  std::set<std::string> names;
  for (const DeliberateCase &c : kDeliberateCases) names.insert(c.form);
  return names;
}

// The last field narrows the flag mask per route. With flags dead the arithmetic ones need not be
// computed, so DF alone is compared.
const RouteCheck kRoutes[3] = {
    {OracleRoute::Generic, "generic", ~0u},
    {OracleRoute::PlannedWithFlags, "planned", ~0u},
    {OracleRoute::PlannedWithoutFlags, "planned, flags dead", F_DF},
};

std::string check_routes(const Trial &t, const Outcome &hw, uint32_t flag_mask) {
  static Outcome zo;
  std::string d;
  for (const RouteCheck &route : kRoutes) {
    // Each route starts from a fresh copy of the registers and memory, or the writes of the route
    // before would leak into it.
    OracleState s = t.s;
    memcpy(oracle_memory(), t.memory, kOracleMemorySize);
    OracleRun run = oracle_run_interp(&s, route.route);
    take_outcome(&zo, s, run, oracle_memory());
    std::string r = compare(t, hw, zo, flag_mask & route.flags);
    if (!r.empty()) d += std::string(" [") + route.name + "]" + r;
  }
  // Empty when all routes agree with the hardware; otherwise each differing route adds its tagged
  // part.
  return d;
}
