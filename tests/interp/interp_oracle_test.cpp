// Every integer instruction form, natively on this CPU and through the interpreter, from many
// random register, flag and memory states: registers, next address, defined flags, vector
// state and memory must agree. The few deliberate differences are checked in their own table.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <set>
#include <string>

#include "deliberate.h"
#include "forms.h"
#include "interp_ops.h"
#include "oracle.h"

#ifndef ORACLE_STATES_PER_FORM
#define ORACLE_STATES_PER_FORM 200
#endif

namespace {

constexpr size_t kDataHalf = kOracleMemorySize / 2;

struct Rng {
  std::mt19937_64 g;
  explicit Rng(uint64_t rng_start) : g(rng_start) {}
  uint64_t next() { return g(); }
  uint64_t below(uint64_t n) { return g() % n; }
  int64_t between(int64_t lo, int64_t hi) { return lo + (int64_t)below((uint64_t)(hi - lo + 1)); }
};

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
    default: return rng.next();
  }
}

// Shift and rotate counts in cl: the interesting ones are around 0, the width and the mask.
uint64_t shift_count(Rng &rng) {
  static const uint64_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255};
  uint64_t high = rng.next() & ~0xFFull;
  return high | (rng.below(2) ? counts[rng.below(16)] : rng.below(256));
}

struct Trial {
  OracleState s;
  alignas(64) uint8_t memory[kOracleMemorySize];
};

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
    case ZYDIS_MNEMONIC_XCHG: case ZYDIS_MNEMONIC_XADD: case ZYDIS_MNEMONIC_CMPXCHG: case ZYDIS_MNEMONIC_CMPXCHG16B:
      return true;
    default:
      return insn->lock;
  }
}

uint64_t address_in(const OracleState &s, const ZoInsn *insn, const ZoOperand *op) {
  uint64_t a = op->value;
  if (op->base != ZO_REG_NONE && op->base != ZO_BASE_RIP) a += s.r[op->base];
  if (op->index != ZO_REG_NONE) a += s.r[op->index] * op->scale;
  return a;
}

uint64_t masked(uint64_t v, int w) { return w >= 8 ? v : v & ((1ull << (8 * w)) - 1); }
int64_t sext(uint64_t v, int w) { return w >= 8 ? (int64_t)v : (int64_t)(v << (64 - 8 * w)) >> (64 - 8 * w); }

// Whether div/idiv would fault on this state (the hardware raises #DE; the interpreter stops).
bool divide_faults(const Trial &t, const ZoInsn *insn) {
  const ZoOperand *o = &insn->ops[0];
  int w = o->size, bits = 8 * w;
  uint64_t divisor;
  if (o->kind == ZO_OP_MEM) {
    divisor = 0;
    memcpy(&divisor, t.memory + (address_in(t.s, insn, o) - (uint64_t)oracle_memory()), w);
  } else {
    divisor = o->high8 ? (t.s.r[o->reg] >> 8) & 0xFF : masked(t.s.r[o->reg], w);
  }
  if (divisor == 0) return true;
  uint64_t rax = t.s.r[ZO_RAX], rdx = t.s.r[ZO_RDX];
  if (insn->mnemonic == ZYDIS_MNEMONIC_DIV) {
    unsigned __int128 n = w == 1 ? rax & 0xFFFF : ((unsigned __int128)masked(rdx, w) << bits) | masked(rax, w);
    return n / divisor > (w >= 8 ? ~0ull : (1ull << bits) - 1);
  }
  __int128 n = w == 1 ? (__int128)(int16_t)rax
                      : (w == 8 ? (__int128)(((unsigned __int128)rdx << 64) | rax)
                                : (__int128)sext(rdx, w) * ((__int128)1 << bits) + (__int128)masked(rax, w));
  __int128 d = sext(divisor, w), limit = (__int128)1 << (bits - 1);
  if (d == -1) return n < -(limit - 1) || n > limit;  // the quotient -n must fit
  __int128 q = n / d;
  return q < -limit || q >= limit;
}

// A random state in which the form can run natively without faulting, with memory operands,
// stack, string pointers and branch targets inside the oracle's memory and pads.
void make_trial(Trial &t, const ZoInsn *insn, Rng &rng) {
  ZydisMnemonic m = (ZydisMnemonic)insn->mnemonic;
  OracleState &s = t.s;
  memset(&s, 0, sizeof s);
  for (uint64_t &r : s.r) r = interesting(rng);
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
  s.r[ZO_RSP] = (uint64_t)oracle_stack_middle() + 8 * rng.between(-32, 32);

  for (int i = 0; i < insn->nops; i++) {
    const ZoOperand *o = &insn->ops[i];
    if (o->kind != ZO_OP_MEM || o->base == ZO_RSP) continue;
    if (o->index != ZO_REG_NONE) s.r[o->index] = (uint64_t)rng.between(-8, 8);
    if (o->base != ZO_REG_NONE && o->base != ZO_BASE_RIP) s.r[o->base] = data_address(rng);
    if (is_atomic(insn)) {  // locked units stay aligned: split locks are not a guest concern
      uint64_t unit = o->size >= 16 ? 16 : o->size;
      s.r[o->base] -= address_in(s, insn, o) % unit;
    }
  }

  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size;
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
        uint64_t off = (uint64_t)rng.between(-512, 512);
        uint64_t &r = s.r[insn->ops[1].reg];
        r = (r & ~(w >= 8 ? ~0ull : (1ull << (8 * w)) - 1)) | masked(off, w);
      }
      break;
    case ZYDIS_MNEMONIC_LEAVE:
      s.r[ZO_RBP] = (uint64_t)oracle_stack_middle() + 8 * rng.between(-32, 32);
      break;
    case ZYDIS_MNEMONIC_POPFQ: {
      uint64_t f = (rng.next() & (F_ARITH | F_DF)) | 0x202;
      memcpy(t.memory + (s.r[ZO_RSP] - (uint64_t)oracle_memory()), &f, 8);
      break;
    }
    case ZYDIS_MNEMONIC_RET: {
      uint64_t target = oracle_landing_address();
      memcpy(t.memory + (s.r[ZO_RSP] - (uint64_t)oracle_memory()), &target, 8);
      break;
    }
    case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_CALL:
      if (o0->kind == ZO_OP_REG) s.r[o0->reg] = oracle_landing_address();
      if (o0->kind == ZO_OP_MEM) {
        uint64_t target = oracle_landing_address();
        memcpy(t.memory + (address_in(s, insn, o0) - (uint64_t)oracle_memory()), &target, 8);
      }
      break;
    case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_JRCXZ: case ZYDIS_MNEMONIC_JECXZ:
      if (rng.below(2)) s.r[ZO_RCX] = (rng.below(2) ? rng.next() << 32 : 0) | rng.below(3);
      break;
    case ZYDIS_MNEMONIC_CMPXCHG:
      if (rng.below(2)) {
        uint64_t cur = o0->kind == ZO_OP_MEM ? 0 : s.r[o0->reg];
        if (o0->kind == ZO_OP_MEM) memcpy(&cur, t.memory + (address_in(s, insn, o0) - (uint64_t)oracle_memory()), 8);
        s.r[ZO_RAX] = (s.r[ZO_RAX] & ~(w >= 8 ? ~0ull : (1ull << (8 * w)) - 1)) | masked(cur, w);
      }
      break;
    case ZYDIS_MNEMONIC_CMPXCHG16B:
      if (rng.below(2)) {
        uint8_t *p = t.memory + (address_in(s, insn, o0) - (uint64_t)oracle_memory());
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
    s.r[ZO_RCX] = (insn->rep || insn->repne) ? rng.below(41) : interesting(rng);
    if (rng.below(4) == 0) s.r[ZO_RAX] = rng.below(2);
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

// Differences between the two outcomes, empty when they agree.
std::string compare(const Trial &in, const OracleState &hw, const OracleRun &hw_run, const uint8_t *hw_mem,
                    const OracleState &zo, const OracleRun &zo_run, const uint8_t *zo_mem, uint32_t flag_mask) {
  std::string d;
  for (int i = 0; i < 16; i++)
    if (hw.r[i] != zo.r[i])
      d += std::string(" ") + kRegNames[i] + ": in " + hex(in.s.r[i]) + " cpu " + hex(hw.r[i]) + " zo " + hex(zo.r[i]);
  if (hw_run.next != zo_run.next) d += " next: cpu " + hex(hw_run.next) + " zo " + hex(zo_run.next);
  if ((hw.flags ^ zo.flags) & flag_mask)
    d += " flags: in " + hex(in.s.flags) + " cpu " + hex(hw.flags & flag_mask) + " zo " + hex(zo.flags & flag_mask);
  if (memcmp(hw.v, zo.v, sizeof hw.v) || hw.mxcsr != zo.mxcsr) d += " vector state differs";
  for (size_t i = 0; i < kOracleMemorySize; i++)
    if (hw_mem[i] != zo_mem[i]) {
      d += " memory at +" + hex(i) + ": in " + hex(in.memory[i]) + " cpu " + hex(hw_mem[i]) + " zo " + hex(zo_mem[i]);
      break;
    }
  return d;
}

// Forms whose results differ from this CPU on purpose are checked against their intended
// values in deliberate.h (interp_edge_test), not against the hardware.
std::set<std::string> deliberate_forms() {
  std::set<std::string> names;
  for (const DeliberateCase &c : kDeliberateCases) names.insert(c.form);
  return names;
}

// Every form goes through the generic handler and through the handlers a block plan can pick.
struct RouteCheck {
  OracleRoute route;
  const char *name;
  uint32_t flags;  // the flags that must match on this route
};
const RouteCheck kRoutes[] = {
    {OracleRoute::Generic, "generic", ~0u},
    {OracleRoute::PlannedWithFlags, "planned", ~0u},
    {OracleRoute::PlannedWithoutFlags, "planned, flags dead", F_DF},
};

}  // namespace

TEST(RealCpuOracle, EveryIntegerFormMatchesTheHardware) {
  oracle_init();
  Rng rng(0x5eed1234abcdull);
  static Trial in;
  static uint8_t hw_mem[kOracleMemorySize];
  int forms = 0, failing = 0;
  const std::set<std::string> deliberate = deliberate_forms();
  for (const Form &f : all_forms()) {
    if (deliberate.count(f.name)) continue;
    const ZoInsn *insn = oracle_place(f.bytes, f.size);
    ASSERT_NE(insn->mnemonic, 0) << f.name << " does not decode";
    uint32_t flag_mask = (F_ARITH | F_DF) & ~oracle_undefined_flags(f.bytes, f.size);
    forms++;
    int reported = 0;
    for (int n = 0; n < ORACLE_STATES_PER_FORM; n++) {
      make_trial(in, insn, rng);
      if ((insn->mnemonic == ZYDIS_MNEMONIC_DIV || insn->mnemonic == ZYDIS_MNEMONIC_IDIV)) {
        int tries = 0;
        while (divide_faults(in, insn) && tries++ < 64) {
          make_trial(in, insn, rng);
          if (rng.below(2)) in.s.r[ZO_RDX] = insn->mnemonic == ZYDIS_MNEMONIC_DIV ? 0 : (uint64_t)((int64_t)in.s.r[ZO_RAX] >> 63);
        }
        if (divide_faults(in, insn)) continue;
      }
      OracleState hw = in.s;
      memcpy(oracle_memory(), in.memory, kOracleMemorySize);
      OracleRun hw_run = oracle_run_native(&hw);
      memcpy(hw_mem, oracle_memory(), kOracleMemorySize);
      if (hw_run.signal) {
        ADD_FAILURE() << f.name << ": the native run faulted with signal " << hw_run.signal;
        break;
      }
      std::string d;
      for (const RouteCheck &route : kRoutes) {
        OracleState zo = in.s;
        memcpy(oracle_memory(), in.memory, kOracleMemorySize);
        OracleRun zo_run = oracle_run_interp(&zo, route.route);
        std::string r = compare(in, hw, hw_run, hw_mem, zo, zo_run, oracle_memory(), flag_mask & route.flags);
        if (!r.empty()) d += std::string(" [") + route.name + "]" + r;
      }
      if (!d.empty()) {
        if (reported++ == 0) failing++;
        if (reported <= 3) ADD_FAILURE() << f.name << ":" << d;
      }
    }
  }
  printf("real-CPU oracle: %d integer forms, %d random states each, %d forms differ\n", forms,
         ORACLE_STATES_PER_FORM, failing);
  EXPECT_GT(forms, 900);
}

// Every mnemonic the integer interpreter executes itself has at least one form above (or a row
// of the deliberate table), so a new mnemonic cannot go into the tables unchecked.
TEST(RealCpuOracle, EveryInterpreterMnemonicHasAForm) {
  oracle_init();
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  std::vector<int> forms_of(zo::kMnemonicCount), deliberate_of(zo::kMnemonicCount);
  const std::set<std::string> deliberate = deliberate_forms();
  int locked = 0, repeated = 0;
  for (const Form &f : all_forms()) {
    ZydisDecodedInstruction d;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, f.bytes, f.size, &d))) << f.name;
    (deliberate.count(f.name) ? deliberate_of : forms_of)[d.mnemonic]++;
    locked += (d.attributes & ZYDIS_ATTRIB_HAS_LOCK) != 0;
    repeated += (d.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0;
  }
  int mnemonics = 0;
  std::string missing;
  for (uint32_t m = 1; m < zo::kMnemonicCount; m++) {
    if (zo::op_table[m] == zo::OP_OTHER) continue;
    mnemonics++;
    if (forms_of[m] == 0 && deliberate_of[m] == 0) missing += std::string(" ") + zocpu_mnemonic_name((uint16_t)m);
  }
  printf("real-CPU oracle: %d interpreter mnemonics, forms for all but:%s; %d locked and %d repeated forms\n",
         mnemonics, missing.empty() ? " none" : missing.c_str(), locked, repeated);
  EXPECT_EQ(missing, "");
}
