// Every assembled instruction form through the JIT and through the interpreter (stepped, in the
// same process) from many random states: registers, rip, the defined flags and memory must agree,
// with the flags dead after the form, with them all live (pushfq after it) and with only some of
// them read (setcc after it), which lets the translation drop the rest.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <random>
#include <set>
#include <string>

#include "forms.h"
#include "zocpu.h"

#ifndef JIT_DIFF_STATES
#define JIT_DIFF_STATES 24
#endif

namespace {

// The runs under a switch repeat the default run on fewer states (CTest sets JIT_TEST_STATES).
int diff_states() {
  const char *s = getenv("JIT_TEST_STATES");
  return s && atoi(s) > 0 ? atoi(s) : JIT_DIFF_STATES;
}

constexpr uint64_t kStop = ZO_RETURN_MARKER + 16 * 200;  // no call of this test is that deep
constexpr size_t kFormAt = 0x400, kLandingAt = 0xC00;

struct Arena {
  uint8_t *code;   // 4 KiB of guest code
  uint8_t *data;   // 3 pages: memory operands, some across the page boundary at data + 4096
  uint8_t *stack;  // 8 KiB
  uint64_t stop_slot;
};

Arena &arena() {
  static Arena a = [] {
    Arena r;
    r.code = (uint8_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Below 4 GiB, so that forms with 32-bit addresses (0x67) reach it too.
    r.data = (uint8_t *)mmap((void *)0x30000000, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    r.stack = (uint8_t *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    zocpu_add_guest_code((uint64_t)r.code, 4096);
    r.stop_slot = (uint64_t)r.stack + 7000;
    return r;
  }();
  return a;
}

// What the code after the form reads of the flags: nothing, all of them (pushfq), or some of them
// through setcc into the stack, so that the translation of the form sees only those live.
enum class Reads { kNone, kAll, kConditions, kZeroFlag };
constexpr Reads kReads[] = {Reads::kNone, Reads::kAll, Reads::kConditions, Reads::kZeroFlag};
const char *reads_name(Reads r) {
  return r == Reads::kNone ? "flags dead" : r == Reads::kAll ? "flags live" : r == Reads::kConditions ? "CF ZF SF OF read" : "ZF read";
}

// After the form: r15 = rsp, the flags it reads stored below it, then a return to the stop marker
// through a slot of its own, so pushes and pops of the form leave the ending alone. Flags the
// form leaves undefined are not read.
size_t put_tail(uint8_t *p, Reads reads, uint32_t undefined) {
  size_t n = 0;
  const uint8_t save_rsp[] = {0x49, 0x89, 0xE7};  // mov r15, rsp
  memcpy(p + n, save_rsp, 3), n += 3;
  if (reads == Reads::kAll) p[n++] = 0x9C;  // pushfq
  struct { uint32_t flag; uint8_t cc; } conditions[] = {{F_CF, 2}, {F_ZF, 4}, {F_SF, 8}, {F_OF, 0}};
  for (int k = 0; k < 4 && (reads == Reads::kConditions || reads == Reads::kZeroFlag); k++) {
    if (conditions[k].flag & undefined) continue;
    if (reads == Reads::kZeroFlag && conditions[k].flag != F_ZF) continue;
    const uint8_t setcc[] = {0x41, 0x0F, (uint8_t)(0x90 + conditions[k].cc), 0x47, (uint8_t)(0xF0 + k)};  // setcc [r15 - 16 + k]
    memcpy(p + n, setcc, sizeof setcc), n += sizeof setcc;
  }
  p[n++] = 0x48, p[n++] = 0xBC;  // movabs rsp, stop_slot
  uint64_t slot = arena().stop_slot;
  memcpy(p + n, &slot, 8), n += 8;
  p[n++] = 0xC3;
  return n;
}

struct Placed {
  const ZoInsn *insn;
  uint32_t undefined;  // flags the architecture leaves undefined
};

Placed place(const Form &f, Reads live) {
  ZydisDecoder dec;
  ZydisDecoderInit(&dec, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  ZydisDecodedInstruction di;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  uint32_t undefined = 0;
  if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&dec, f.bytes, f.size, &di, ops)) && di.cpu_flags)
    undefined = di.cpu_flags->undefined & F_ARITH;
  Arena &a = arena();
  memset(a.code, 0xCC, 4096);
  memcpy(a.code + kFormAt, f.bytes, f.size);
  put_tail(a.code + kFormAt + f.size, live, undefined);
  put_tail(a.code + kLandingAt, live, undefined);
  zocpu_invalidate((uint64_t)a.code, 4096);
  ZoBlock *b = zocpu_block((uint64_t)a.code + kFormAt);
  const ZoInsn *insn = &b->insns[0];
  for (int i = 0; i < insn->nops; i++)
    if (insn->ops[i].kind == ZO_OP_IMM && (insn->ends && insn->mnemonic != ZYDIS_MNEMONIC_RET)) {
      uint64_t target = kFormAt + insn->ops[i].value;
      if (target + 40 < 4096) put_tail(a.code + target, live, undefined);
    }
  zocpu_invalidate((uint64_t)a.code, 4096);
  b = zocpu_block((uint64_t)a.code + kFormAt);
  static std::vector<ZoBlock *> keep;  // unlinked blocks stay reachable
  keep.push_back(b);
  return {&b->insns[0], undefined};
}

struct Rng {
  std::mt19937_64 g;
  uint64_t next() { return g(); }
  uint64_t below(uint64_t n) { return g() % n; }
};

uint64_t interesting(Rng &r) {
  static const uint64_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                   0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, ~0ull, ~0ull - 1, 0x100000000};
  switch (r.below(6)) {
    case 0: return edges[r.below(sizeof edges / sizeof *edges)];
    case 1: return r.below(64);
    case 2: return 1ull << r.below(64);
    default: return r.next();
  }
}

uint64_t masked(uint64_t v, int w) { return w >= 8 ? v : v & ((1ull << (8 * w)) - 1); }

uint64_t address_of(const ZoCpu &c, const ZoOperand *o) {
  uint64_t a = o->value;
  if (o->base != ZO_REG_NONE && o->base != ZO_BASE_RIP) a += c.r[o->base];
  if (o->index != ZO_REG_NONE) a += c.r[o->index] * o->scale;
  return (o->segment & ZO_SEG_ADDR32) ? (uint32_t)a : a;
}

uint64_t operand_value(const ZoCpu &c, const ZoOperand *o) {
  if (o->kind == ZO_OP_MEM) {
    uint64_t v = 0;
    memcpy(&v, (void *)address_of(c, o), o->size);
    return v;
  }
  return o->high8 ? (c.r[o->reg] >> 8) & 0xFF : masked(c.r[o->reg], o->size);
}

// A divisor that is never 0 and a dividend whose quotient fits (the interpreter stops otherwise).
void tame_divide(ZoCpu &c, const ZoInsn *insn, Rng &r) {
  const ZoOperand *o = &insn->ops[0];
  int w = o->size;
  bool sign = insn->mnemonic == ZYDIS_MNEMONIC_IDIV;
  uint64_t d = operand_value(c, o);
  if (d == 0 || r.below(4) == 0) {
    uint64_t nd = r.below(2) ? masked(~0ull, w) : 1 + r.below(1000);  // -1 or a small one
    if (o->kind == ZO_OP_MEM) memcpy((void *)address_of(c, o), &nd, w);
    else if (o->high8) c.r[o->reg] = (c.r[o->reg] & ~0xFF00ull) | (nd & 0xFF) << 8;
    else c.r[o->reg] = (c.r[o->reg] & ~masked(~0ull, w)) | nd;
  }
  uint64_t low = masked(c.r[ZO_RAX], w);
  uint64_t top = 1ull << (8 * w - 1);
  if (sign && low == top) c.r[ZO_RAX] ^= 1;  // never the most negative value over -1
  bool neg = sign && (masked(c.r[ZO_RAX], w) & top);
  uint64_t high = neg ? masked(~0ull, w) : 0;
  if (w == 1) c.r[ZO_RAX] = (c.r[ZO_RAX] & ~0xFF00ull) | (high & 0xFF) << 8;
  else c.r[ZO_RDX] = (c.r[ZO_RDX] & ~masked(~0ull, w)) | high;
}

// Whether a register addresses memory in the instruction (changing it would move the access).
bool addresses(const ZoInsn *insn, uint8_t reg) {
  for (int i = 0; i < insn->nops; i++)
    if (insn->ops[i].kind == ZO_OP_MEM && (insn->ops[i].base == reg || insn->ops[i].index == reg)) return true;
  return reg == ZO_RSP;
}

// A compare of equal operands, a register's bits above the operand's width left random, so that
// an equality test of the low bits alone shows.
void make_operands_equal(ZoCpu &c, const ZoInsn *insn, Rng &r) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int w = o0->size;
  if (o0->base == ZO_BASE_RIP || o1->base == ZO_BASE_RIP) return;  // code, not data
  uint64_t v = o1->kind == ZO_OP_IMM ? masked(o1->value, w) : operand_value(c, o1);
  if (o0->kind == ZO_OP_MEM) {
    memcpy((void *)address_of(c, o0), &v, w);
  } else if (o0->kind == ZO_OP_REG && !addresses(insn, o0->reg)) {
    if (o0->high8) c.r[o0->reg] = (c.r[o0->reg] & ~0xFF00ull) | (v & 0xFF) << 8;
    else c.r[o0->reg] = (r.next() & ~masked(~0ull, w)) | v;
  }
}

struct Trial {
  ZoCpu cpu;
  uint8_t data[3 * 4096];
  uint8_t stack[8192];
};

ZoCpu random_state(Rng &r, const ZoInsn *insn) {
  Arena &a = arena();
  ZoCpu c;
  memset(&c, 0, sizeof c);
  c.mxcsr = 0x1F80;
  c.fcw = 0x037F;
  for (uint64_t &v : c.r) v = interesting(r);
  c.flags = 2 | (r.next() & F_ARITH);
  static const uint64_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64};
  if (r.below(2)) c.r[ZO_RCX] = (r.next() & ~0xFFull) | counts[r.below(14)];
  c.r[ZO_RBX] = (uint64_t)a.data + 2048 + r.below(4096);  // misaligned and across the page boundary
  c.r[ZO_R13] = (uint64_t)a.data + 2048 + r.below(4096);
  c.r[ZO_RSI] = r.below(64);
  c.r[ZO_RDI] = r.below(64);
  // A 32-bit address ignores the upper halves of its registers.
  for (int i = 0; insn->addr32 && i < insn->nops; i++)
    if (insn->ops[i].kind == ZO_OP_MEM && insn->ops[i].base < 16 && insn->ops[i].base != ZO_RSP)
      c.r[insn->ops[i].base] = r.next() << 32 | (uint32_t)c.r[insn->ops[i].base];
  uint64_t s = (uint64_t)a.stack + 4096;
  c.r[ZO_RSP] = s;
  c.r[ZO_RBP] = s - 64 - 8 * r.below(8);
  for (int i = 0; i < 3 * 4096; i += 8) {
    uint64_t v = interesting(r);
    memcpy(a.data + i, &v, 8);
  }
  for (int i = 0; i < 8192; i += 8) {
    uint64_t v = r.next();
    memcpy(a.stack + i, &v, 8);
  }
  uint64_t stop = kStop, landing = (uint64_t)a.code + kLandingAt;
  memcpy((void *)a.stop_slot, &stop, 8);
  memcpy((void *)s, insn->mnemonic == ZYDIS_MNEMONIC_RET ? &landing : &stop, 8);
  // Indirect jumps and calls land on the landing pad.
  if ((insn->mnemonic == ZYDIS_MNEMONIC_JMP || insn->mnemonic == ZYDIS_MNEMONIC_CALL) && insn->ops[0].kind != ZO_OP_IMM) {
    const ZoOperand *o = &insn->ops[0];
    if (o->kind == ZO_OP_REG) c.r[o->reg] = landing;
    else memcpy((void *)address_of(c, o), &landing, 8);
  }
  // Bit tests on memory move the address by the bit offset: keep it within the data.
  bool bit_test = insn->mnemonic == ZYDIS_MNEMONIC_BT || insn->mnemonic == ZYDIS_MNEMONIC_BTS ||
                  insn->mnemonic == ZYDIS_MNEMONIC_BTR || insn->mnemonic == ZYDIS_MNEMONIC_BTC;
  if (bit_test && insn->ops[0].kind == ZO_OP_MEM && insn->ops[1].kind == ZO_OP_REG)
    c.r[insn->ops[1].reg] = insn->lock ? r.below(8 * insn->ops[0].size) : (uint64_t)((int64_t)r.below(2048) - 1024);
  // Locked accesses stay within 16 bytes (the interpreter stops on the others), often misaligned.
  bool atomic = insn->lock || insn->mnemonic == ZYDIS_MNEMONIC_XCHG || insn->mnemonic == ZYDIS_MNEMONIC_XADD ||
                insn->mnemonic == ZYDIS_MNEMONIC_CMPXCHG || insn->mnemonic == ZYDIS_MNEMONIC_CMPXCHG8B;
  for (int i = 0; atomic && i < insn->nops; i++) {
    const ZoOperand *o = &insn->ops[i];
    if (o->kind != ZO_OP_MEM || o->base == ZO_REG_NONE || o->base == ZO_BASE_RIP) continue;
    uint64_t at = address_of(c, o), want = (at & ~15ull) + r.below(17 - o->size);
    c.r[o->base] += want - at;
  }
  if (insn->mnemonic == ZYDIS_MNEMONIC_DIV || insn->mnemonic == ZYDIS_MNEMONIC_IDIV) tame_divide(c, insn, r);
  if (insn->mnemonic == ZYDIS_MNEMONIC_CMPXCHG && r.below(2)) {  // the exchange succeeds
    uint64_t v = operand_value(c, &insn->ops[0]);
    int w = insn->ops[0].size;
    c.r[ZO_RAX] = (c.r[ZO_RAX] & ~masked(~0ull, w)) | v;
  }
  if ((insn->mnemonic == ZYDIS_MNEMONIC_CMP || insn->mnemonic == ZYDIS_MNEMONIC_SUB) && r.below(3) == 0)
    make_operands_equal(c, insn, r);
  c.rip = (uint64_t)a.code + kFormAt;
  return c;
}

// The interpreter: one zocpu_step at a time until the stop.
void interpret(ZoCpu *c) {
  int guard = 0;
  while (c->rip != kStop && guard++ < 100) {
    ASSERT_TRUE(zocpu_is_guest(c->rip)) << std::hex << c->rip;
    ZoBlock *b = zocpu_block(c->rip);
    c->rip = zocpu_step(c, &b->insns[0]);
  }
}

void snapshot(Trial *t, const ZoCpu &c) {
  t->cpu = c;
  memcpy(t->data, arena().data, sizeof t->data);
  memcpy(t->stack, arena().stack, sizeof t->stack);
}
void restore(const Trial &t) {
  memcpy(arena().data, t.data, sizeof t.data);
  memcpy(arena().stack, t.stack, sizeof t.stack);
}

bool rdtsc_or_unsupported(const Form &f, const ZoInsn *insn) {
  switch (insn->mnemonic) {
    case 0: case ZYDIS_MNEMONIC_RDTSC: case ZYDIS_MNEMONIC_RDTSCP: case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD2: case ZYDIS_MNEMONIC_HLT: case ZYDIS_MNEMONIC_SYSCALL: case ZYDIS_MNEMONIC_INT:
    case ZYDIS_MNEMONIC_CPUID: case ZYDIS_MNEMONIC_XGETBV: case ZYDIS_MNEMONIC_POPFQ:
    case ZYDIS_MNEMONIC_CMPXCHG16B: case ZYDIS_MNEMONIC_CMPXCHG8B: case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE: case ZYDIS_MNEMONIC_JRCXZ: case ZYDIS_MNEMONIC_STD:
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_MOVSQ:
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD: case ZYDIS_MNEMONIC_LODSQ:
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_STOSQ:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_CMPSQ:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD: case ZYDIS_MNEMONIC_SCASQ:
      return true;  // string forms address memory through rsi and rdi (the interpreter's own tests cover them)
    default:
      return insn->rep || insn->repne || f.name.find("string") != std::string::npos ||
             (insn->addr32 && ((uint64_t)arena().data >> 32));  // 32-bit addresses cannot reach the data
  }
}

std::string hex(uint64_t v) {
  char s[24];
  snprintf(s, sizeof s, "%#llx", (unsigned long long)v);
  return s;
}

// Differences between the interpreted and the translated run, as text (empty: none).
std::string compare(const Trial &want, const Trial &got, uint32_t flag_mask) {
  std::string d;
  static const char *names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                  "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
  for (int i = 0; i < 16; i++)
    if (want.cpu.r[i] != got.cpu.r[i]) d += std::string(" ") + names[i] + " " + hex(want.cpu.r[i]) + "/" + hex(got.cpu.r[i]);
  if (want.cpu.rip != got.cpu.rip) d += " rip";
  if ((want.cpu.flags ^ got.cpu.flags) & flag_mask)
    d += " flags " + hex(want.cpu.flags & flag_mask) + "/" + hex(got.cpu.flags & flag_mask);
  if (memcmp(want.data, got.data, sizeof want.data)) d += " data";
  if (memcmp(want.stack, got.stack, sizeof want.stack)) d += " stack";
  return d;
}

// Counts that mask to 0 (a 32-bit destination still zero-extends, no flag changes) and push -1.
std::vector<Form> edge_forms() {
  static const uint8_t shl32[] = {0xC1, 0xE0, 0x20}, sar32[] = {0xC1, 0xF9, 0x20}, shr64[] = {0x48, 0xC1, 0xEA, 0x40},
                       shl_m32[] = {0xC1, 0x23, 0x20}, push_m1[] = {0x6A, 0xFF};
  return {{"shl_r32_masked_to_0", shl32, sizeof shl32}, {"sar_r32_masked_to_0", sar32, sizeof sar32},
          {"shr_r64_masked_to_0", shr64, sizeof shr64}, {"shl_m32_masked_to_0", shl_m32, sizeof shl_m32},
          {"push_minus_1", push_m1, sizeof push_m1}};
}

TEST(JitAgainstInterpreter, EveryFormFromRandomStatesWithFlagsLiveAndDead) {
  std::vector<Form> forms = all_forms();
  for (const Form &f : edge_forms()) forms.push_back(f);
  ASSERT_GT(forms.size(), 500u);
  EXPECT_LT((uint64_t)arena().data, 1ull << 32) << "forms with 32-bit addresses are skipped";
  Rng rng{std::mt19937_64(0x6a6974)};
  int compared = 0, translated_forms = 0;
  std::set<std::string> failing;
  for (const Form &f : forms) {
    for (Reads live : kReads) {
      Placed p = place(f, live);
      if (rdtsc_or_unsupported(f, p.insn)) break;
      if (live == Reads::kNone && zocpu_jit_translates(p.insn, (uint64_t)arena().code + kFormAt)) translated_forms++;
      // Flags the hardware leaves undefined are not compared; with them dead only the rest is
      // (the setcc tails store the flags they read in the stack, which is compared).
      uint32_t mask = live == Reads::kAll ? ~p.undefined : ~(uint32_t)F_ARITH;
      bool partial = live == Reads::kConditions || live == Reads::kZeroFlag;
      for (int n = 0, states = partial ? (diff_states() + 1) / 2 : diff_states(); n < states; n++) {
        ZoCpu start = random_state(rng, p.insn);
        Trial before, interp, jit;
        snapshot(&before, start);
        ZoCpu a = start;
        interpret(&a);
        snapshot(&interp, a);
        restore(before);
        ZoCpu b = start;
        static void *cache;  // one branch cache for every run, as a thread keeps its own
        b.jit_cache = cache;
        zocpu_run(&b, kStop);
        cache = b.jit_cache;
        snapshot(&jit, b);
        restore(before);
        std::string d = compare(interp, jit, mask);
        compared++;
        if (!d.empty() && failing.insert(f.name).second)
          ADD_FAILURE() << f.name << " (" << reads_name(live) << "):" << d;
      }
    }
  }
  printf("%d forms (%d translated by the JIT), %d runs compared\n", (int)forms.size(), translated_forms, compared);
  EXPECT_GT(translated_forms, 400);
}

}  // namespace
