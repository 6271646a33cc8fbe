// Every integer instruction form of the interpreter's harness, recompiled as a snippet by
// tarv-aot-recomp and built with gcc and clang, from many random register, flag and memory
// states: the C must leave what the interpreter leaves (registers, flags, vector state, memory,
// the next address), and on x86-64 what this CPU leaves (its defined flags).
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "deliberate.h"
#include "divide_faults.h"
#include "forms.h"
#include "rng.h"
#include "snippet_runs.h"
#include "zocpu.h"

extern "C" {
// The same interface from two builds of the generated C, under different names so that both can be
// linked into one program.
const RcFunction *rc_forms_gcc(const RcApi *api, size_t *count);
#ifdef RC_FORMS_CLANG
const RcFunction *rc_forms_clang(const RcApi *api, size_t *count);
#endif
}

#ifndef RECOMP_STATES_PER_FORM
// The build can define another number, trading run time for coverage.
#define RECOMP_STATES_PER_FORM 100
#endif

using namespace snippet;

namespace {

Library load(const char *compiler, const RcFunction *(*init)(const RcApi *, size_t *), RcApi *api) {
  return {compiler, functions_of(init, api)};
}

// ---- Random states in which the form can run ---------------------------------------------------
uint64_t interesting(Rng &rng) {
  // Edge values sit at the sign and carry limits of 8, 16, 32 and 64 bits, which plain random
  // numbers would rarely hit. Four of the eight choices are special kinds of value and the other
  // four give a full random number.
  static const uint64_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                   0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, ~0ull, 0x100000000};
  switch (rng.below(8)) {
    case 0: return edges[rng.below(sizeof edges / sizeof *edges)];
    case 1: return rng.below(64);
    case 2: return 1ull << rng.below(64);
    case 3: return (uint64_t)rng.between(-300, 300);
    default: return rng.next();
  }
}

// The base is not added for a rip-relative operand, so value must already be the absolute address
// there. Arithmetic wraps at 64 bits, which makes negative indexes work: index -8 with scale 4
// subtracts 32.
uint64_t address_in(const State &s, const ZoOperand &o) {
  uint64_t a = o.value;
  if (o.base != ZO_REG_NONE && o.base != ZO_BASE_RIP) a += s.r[o.base];
  if (o.index != ZO_REG_NONE) a += s.r[o.index] * o.scale;
  return a;
}

// Goes by name: four known letters plus one for the size, as in movsb. movsx also has five letters
// and is excluded by name, while movsxd fails the length test.
bool is_string(uint16_t m) {
  const char *n = zocpu_mnemonic_name(m);
  return (!strncmp(n, "movs", 4) || !strncmp(n, "stos", 4) || !strncmp(n, "lods", 4) || !strncmp(n, "cmps", 4) ||
          !strncmp(n, "scas", 4)) && strlen(n) == 5 && strcmp(n, "movsx") != 0;
}

// Tells whether dividing in this state would overflow. A memory divisor is read from mem, the
// image of the block at memory(), so the guest address is first turned into an index. For a
// high-byte register the divisor is bits 8 to 15.
bool divide_faults(const State &s, const uint8_t *mem, const ZoInsn *insn) {
  const ZoOperand &o = insn->ops[0];
  const int w = o.size;
  uint64_t divisor = 0;
  if (o.kind == ZO_OP_MEM) memcpy(&divisor, mem + (address_in(s, o) - (uint64_t)memory()), w);
  else divisor = o.high8 ? (s.r[o.reg] >> 8) & 0xFF : masked(s.r[o.reg], w);
  return divide_overflows(insn->mnemonic == ZYDIS_MNEMONIC_IDIV, w, divisor, s.r[ZO_RAX], s.r[ZO_RDX]);
}

// The order matters. All registers get random values first, then those used as addresses are
// pointed into the memory block, and last come the values particular instructions need, because
// some are read from or written to the addresses just chosen.
void make_state(State &s, uint8_t *mem, const ZoInsn *insn, Rng &rng) {
  memset(&s, 0, sizeof s);
  for (uint64_t &r : s.r) r = interesting(rng);
  // The direction flag is random too, so string instructions run both upwards and downwards.
  s.flags = (rng.next() & (F_ARITH | F_DF)) | 0x202;
  for (ZoVec &v : s.v)
    for (uint64_t &q : v.q) q = rng.next();
  s.mxcsr = 0x1F80;
  const bool string = is_string(insn->mnemonic);
  for (size_t i = 0; i < kMemory; i += 8) {
    uint64_t x = rng.next();
    // Leaves bytes of 0 or 1, so neighbouring elements are often equal and repeated compares and
    // scans get past the first element.
    if (string && rng.below(2)) x &= 0x0101010101010101;
    memcpy(mem + i, &x, 8);
  }
  s.r[ZO_RSP] = (uint64_t)stack_middle() + 8 * rng.between(-32, 32);
  const bool atomic = insn->lock || insn->mnemonic == ZYDIS_MNEMONIC_XCHG || insn->mnemonic == ZYDIS_MNEMONIC_XADD ||
                      insn->mnemonic == ZYDIS_MNEMONIC_CMPXCHG || insn->mnemonic == ZYDIS_MNEMONIC_CMPXCHG16B;
  for (int i = 0; i < insn->nops; i++) {
    const ZoOperand &o = insn->ops[i];
    // An operand based on rsp keeps the stack address set above; moving rsp into the data area
    // would break that placement.
    if (o.kind != ZO_OP_MEM || o.base == ZO_RSP) continue;
    // Small indexes keep the address near its base: at scale 8 they move it by at most 64 bytes.
    if (o.index != ZO_REG_NONE) s.r[o.index] = (uint64_t)rng.between(-8, 8);
    if (o.base != ZO_REG_NONE && o.base != ZO_BASE_RIP) s.r[o.base] = (uint64_t)memory() + 1024 + rng.below(2048);
    if (atomic) {
      const uint64_t unit = o.size >= 16 ? 16 : o.size;
      // Aligns the operand by lowering the base: a 4-byte operand whose address ends in 7 has
      // remainder 3 and moves down by 3. A locked access then does not cross a 16-byte unit.
      s.r[o.base] -= address_in(s, o) % unit;
    }
  }
  const ZoOperand &o0 = insn->ops[0];
  const int w = o0.size;
  switch (insn->mnemonic) {
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD: {
      static const uint64_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255};
      // The upper bits of rcx stay random, which shows whether the code looks beyond cl. The
      // listed counts surround the operand widths.
      s.r[ZO_RCX] = (rng.next() & ~0xFFull) | (rng.below(2) ? counts[rng.below(16)] : rng.below(256));
      // For 16-bit double shifts the result is undefined when the count exceeds 16, so there would
      // be nothing to compare.
      if (w == 2 && (insn->mnemonic == ZYDIS_MNEMONIC_SHLD || insn->mnemonic == ZYDIS_MNEMONIC_SHRD))
        s.r[ZO_RCX] = (s.r[ZO_RCX] & ~0xFFull) | rng.below(17);
      break;
    }
    case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC:
      // With a register as bit offset, the instruction can reach memory outside the operand.
      // Limiting it to 512 bits either way keeps the access within about 64 bytes; the register's
      // bits above the operand size stay random.
      if (o0.kind == ZO_OP_MEM && insn->ops[1].kind == ZO_OP_REG) {
        uint64_t &r = s.r[insn->ops[1].reg];
        r = (r & ~(w >= 8 ? ~0ull : (1ull << (8 * w)) - 1)) | masked((uint64_t)rng.between(-512, 512), w);
      }
      break;
    case ZYDIS_MNEMONIC_LEAVE:
      // leave takes the stack pointer from rbp and then pops, so rbp must point into the stack.
      s.r[ZO_RBP] = (uint64_t)stack_middle() + 8 * rng.between(-32, 32);
      break;
    case ZYDIS_MNEMONIC_POPFQ: {
      // The popped value varies the arithmetic and direction flags alone, so that the instruction
      // loads no other random flag.
      uint64_t f = (rng.next() & (F_ARITH | F_DF)) | 0x202;
      memcpy(mem + (s.r[ZO_RSP] - (uint64_t)memory()), &f, 8);
      break;
    }
    case ZYDIS_MNEMONIC_RET: {
      // The return address must be the landing address, or the real processor would jump to a
      // random place.
      uint64_t t = landing_address();
      memcpy(mem + (s.r[ZO_RSP] - (uint64_t)memory()), &t, 8);
      break;
    }
    case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_CALL:
      if (o0.kind == ZO_OP_REG) s.r[o0.reg] = landing_address();
      if (o0.kind == ZO_OP_MEM) {
        uint64_t t = landing_address();
        memcpy(mem + (address_in(s, o0) - (uint64_t)memory()), &t, 8);
      }
      break;
    case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_JRCXZ: case ZYDIS_MNEMONIC_JECXZ:
      // Counts of 0, 1 and 2 lie around the point where the branch changes. Random upper bits over
      // a small low half separate jecxz, which tests ecx, from jrcxz.
      if (rng.below(2)) s.r[ZO_RCX] = (rng.below(2) ? rng.next() << 32 : 0) | rng.below(3);
      break;
    case ZYDIS_MNEMONIC_CMPXCHG:
      // Random values would almost never be equal, so about half the states copy the destination
      // into the accumulator to reach the successful exchange. The bits of rax above the operand
      // size stay random.
      if (rng.below(2)) {
        uint64_t cur = o0.kind == ZO_OP_MEM ? 0 : s.r[o0.reg];
        if (o0.kind == ZO_OP_MEM) memcpy(&cur, mem + (address_in(s, o0) - (uint64_t)memory()), 8);
        s.r[ZO_RAX] = (s.r[ZO_RAX] & ~(w >= 8 ? ~0ull : (1ull << (8 * w)) - 1)) | masked(cur, w);
      }
      break;
    case ZYDIS_MNEMONIC_CMPXCHG16B:
      if (rng.below(2)) {
        const uint8_t *p = mem + (address_in(s, o0) - (uint64_t)memory());
        memcpy(&s.r[ZO_RAX], p, 8);
        memcpy(&s.r[ZO_RDX], p + 8, 8);
      }
      break;
    default:
      break;
  }
  if (string) {
    s.r[ZO_RSI] = (uint64_t)memory() + 1024 + rng.below(2048);
    // One time in three the destination starts less than 24 bytes above the source, so the areas
    // can overlap and the order of the element copies shows in memory.
    s.r[ZO_RDI] = rng.below(3) ? (uint64_t)memory() + 1024 + rng.below(2048) : s.r[ZO_RSI] + rng.below(24);
    // Up to 40 repeats of 8 bytes cover 320 bytes, which stays clear of the 1024 bytes below the
    // lowest start when running downwards. Without a prefix rcx is no count and may be anything.
    s.r[ZO_RCX] = (insn->rep || insn->repne) ? rng.below(41) : interesting(rng);
    if (rng.below(4) == 0) s.r[ZO_RAX] = rng.below(2);
  }
}

const char *const kRegs[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                               "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};

// Returns an empty string for equal outcomes. Otherwise values print as a/b, so the reference
// passed first stands on the left. Flags outside flag_mask are neither compared nor printed.
std::string differences(const Outcome &a, const Outcome &b, uint32_t flag_mask) {
  std::string d;
  char buf[160];
  for (int i = 0; i < 16; i++)
    if (a.s.r[i] != b.s.r[i]) {
      snprintf(buf, sizeof buf, " %s %#llx/%#llx", kRegs[i], (unsigned long long)a.s.r[i], (unsigned long long)b.s.r[i]);
      d += buf;
    }
  if (a.next != b.next) {
    snprintf(buf, sizeof buf, " next %#llx/%#llx", (unsigned long long)a.next, (unsigned long long)b.next);
    d += buf;
  }
  if ((a.s.flags ^ b.s.flags) & flag_mask) {
    snprintf(buf, sizeof buf, " flags %#llx/%#llx", (unsigned long long)(a.s.flags & flag_mask),
             (unsigned long long)(b.s.flags & flag_mask));
    d += buf;
  }
  if (memcmp(a.s.v, b.s.v, sizeof a.s.v) || a.s.mxcsr != b.s.mxcsr) d += " vector state";
  if (memcmp(a.mem, b.mem, kMemory)) d += " memory";
  return d;
}

uint32_t undefined_flags(const Form &f) {
  ZydisDecoder dec;
  ZydisDecoderInit(&dec, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  ZydisDecodedInstruction d;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  // Returning 0 on a decoding failure or missing flag data means no flag is excused, so the
  // comparison becomes stricter.
  if (ZYAN_FAILED(ZydisDecoderDecodeFull(&dec, f.bytes, f.size, &d, ops)) || !d.cpu_flags) return 0;
  return d.cpu_flags->undefined & F_ARITH;
}

// A shift, rotate or double shift whose count is cl.
bool counts_by_cl(const ZoInsn *insn) {
  switch (insn->mnemonic) {
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD:
      break;
    default:
      return false;
  }
  // Starts at operand 1 because operand 0 is the destination: shl cl, 1 shifts cl but does not
  // take its count from it.
  for (int i = 1; i < insn->nops; i++)
    if (insn->ops[i].kind == ZO_OP_REG && insn->ops[i].reg == ZO_RCX && insn->ops[i].size == 1) return true;
  return false;
}

}  // namespace

TEST(RecompiledForms, EveryFormInCMatchesTheInterpreterAndTheCpu) {
  sandbox_init();
  RcApi api = make_api();
  std::vector<Library> libs;
  libs.push_back(load("gcc", rc_forms_gcc, &api));
#ifdef RC_FORMS_CLANG
  libs.push_back(load("clang", rc_forms_clang, &api));
#endif
  std::set<std::string> deliberate;
  for (const DeliberateCase &c : kDeliberateCases) deliberate.insert(c.form);

  // The fixed seed makes the sequence of states repeatable for the same forms and number of
  // states.
  Rng rng(0x7ec0de5eedull);
  static State in;
  static uint8_t mem[kMemory];
  static Outcome interp, cpu, rc;
  int forms = 0, in_c = 0, stepped = 0, failing = 0;
  uint64_t states = 0;
  std::map<std::string, int> stepped_names;
  const std::vector<Form> all = all_forms();
  for (size_t line0 = 0; line0 < all.size(); line0++) {
    const Form &f = all[line0];
    const uint64_t line = line0 + 1;
    if (deliberate.count(f.name)) continue;
    forms++;
    // The first library decides for all of them: a form with no row there counts as stepped. A
    // later library must have the same rows, since at() below throws for a missing one.
    if (!libs[0].by_line.count(line)) {
      stepped++;
      stepped_names[zocpu_mnemonic_name(place(f.bytes, f.size)->mnemonic)]++;
      continue;
    }
    in_c++;
    const ZoInsn *insn = place(f.bytes, f.size);
    // The direction flag always stays in the mask, because undefined_flags returns arithmetic
    // flags alone.
    const uint32_t defined = (F_ARITH | F_DF) & ~undefined_flags(f);
    int reported = 0;
    for (int n = 0; n < RECOMP_STATES_PER_FORM; n++) {
      make_state(in, mem, insn, rng);
      // Counts in cl whose masked value is 0 come first: a 32-bit destination is still
      // zero-extended then, and the flags stay as they were.
      static const uint64_t kZeroCounts[] = {0, 32, 64, 0xffffffffffffff00ull};
      // The last value has cl = 0 under set upper bits. 32 masks to 0 for operands up to 32 bits
      // but is an ordinary count for 64-bit ones.
      if (n < 4 && counts_by_cl(insn)) in.r[ZO_RCX] = kZeroCounts[n];
      if (insn->mnemonic == ZYDIS_MNEMONIC_DIV || insn->mnemonic == ZYDIS_MNEMONIC_IDIV) {
        int tries = 0;
        // A random rdx makes the quotient overflow in most states. Half the retries therefore set
        // rdx to 0 for div, or to the sign of rax for idiv, and the loop tests the new state again
        // because rdx may also be the divisor.
        while (divide_faults(in, mem, insn) && tries++ < 64) {
          make_state(in, mem, insn, rng);
          if (rng.below(2))
            in.r[ZO_RDX] = insn->mnemonic == ZYDIS_MNEMONIC_DIV ? 0 : (uint64_t)((int64_t)in.r[ZO_RAX] >> 63);
        }
        // If 64 retries still give an overflow, the state is skipped and not counted, since a
        // divide error would leave no outcome to compare.
        if (divide_faults(in, mem, insn)) continue;
      }
      run_interp(in, mem, insn, interp);
#if !defined(__aarch64__)
      const bool have_cpu = run_cpu(in, mem, in.mxcsr, cpu);
#else
      const bool have_cpu = false;
#endif
      states++;
      std::string d;
      for (const Library &lib : libs) {
        run_c(lib.by_line.at(line), in, mem, rc);
        // Against the interpreter all arithmetic flags must agree, even those the processor leaves
        // undefined; the comparison with the CPU uses the narrower mask.
        std::string x = differences(interp, rc, F_ARITH | F_DF);
        if (!x.empty()) d += std::string(" [") + lib.compiler + " vs interpreter]" + x;
        if (have_cpu) {
          x = differences(cpu, rc, defined);
          if (!x.empty()) d += std::string(" [") + lib.compiler + " vs cpu]" + x;
        }
      }
      if (!d.empty()) {
        // failing counts forms, so it rises at a form's first bad state. At most two states per
        // form are reported, which keeps a broken form from flooding the log.
        if (reported++ == 0) failing++;
        if (reported <= 2) ADD_FAILURE() << f.name << " (line " << line << "):" << d;
      }
    }
  }
  std::string names;
  for (const auto &[name, count] : stepped_names) names += " " + name;
  printf("recompiled forms: %d forms, %d in C (%zu compilers, %llu states%s), %d stepped:%s; %d differ\n", forms, in_c,
         libs.size(), (unsigned long long)states, kHaveCpu ? ", CPU compared" : "", stepped, names.c_str(), failing);
  // Stepped forms are skipped without a failure, so this lower bound catches a translator that
  // stops producing C for many of them.
  EXPECT_GT(in_c, 700);
}
