// The instruction tracer: runs one guest function through the interpreter and reports every
// instruction, every memory range it touches, and every call it makes, without entering calls.
#include <Zydis/Zydis.h>
#include <string.h>

#include "interp.h"
#include "native.h"
#include "operand.h"
#include "record/record_claim.h"
#include "record/record_filter.h"
#include "zocpu.h"

namespace zo {
namespace {

struct Range {
  uint64_t address, size;
};

// At most five visible operands plus one implicit slot.
struct Ranges {
  Range r[6];
  int n = 0;
  bool unsupported = false;
  void add(uint64_t a, uint64_t size) { r[n++] = {a, size}; }
};

bool has_no_accesses(uint16_t m) {
  switch (m) {
    case ZYDIS_MNEMONIC_NOP:
    case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_CLFLUSH:
    case ZYDIS_MNEMONIC_CLDEMOTE:
    case ZYDIS_MNEMONIC_PREFETCH:
    case ZYDIS_MNEMONIC_PREFETCHNTA:
    case ZYDIS_MNEMONIC_PREFETCHT0:
    case ZYDIS_MNEMONIC_PREFETCHT1:
    case ZYDIS_MNEMONIC_PREFETCHT2:
    case ZYDIS_MNEMONIC_PREFETCHW:
      return true;
    default:
      return false;
  }
}

// Stack slots and fixed ranges that no visible operand describes.
void add_implicit(const ZoCpu *cpu, const ZoInsn *insn, Ranges *out) {
  uint64_t rsp = cpu->r[ZO_RSP];
  switch (insn->mnemonic) {
    case ZYDIS_MNEMONIC_PUSH: {
      uint64_t w = insn->width == 2 ? 2 : 8;
      out->add(rsp - w, w);
      break;
    }
    case ZYDIS_MNEMONIC_PUSHFQ:
      out->add(rsp - 8, 8);
      break;
    case ZYDIS_MNEMONIC_POP:
      if (insn->ops[0].kind == ZO_OP_MEM)
        out->unsupported = true;
      else
        out->add(rsp, insn->width == 2 ? 2 : 8);
      break;
    case ZYDIS_MNEMONIC_POPFQ:
    case ZYDIS_MNEMONIC_RET:
      out->add(rsp, 8);
      break;
    case ZYDIS_MNEMONIC_LEAVE:
      out->add(cpu->r[ZO_RBP], 8);
      break;
    case ZYDIS_MNEMONIC_MASKMOVDQU:
    case ZYDIS_MNEMONIC_VMASKMOVDQU:
      out->add(cpu->r[ZO_RDI], 16);
      break;
    case ZYDIS_MNEMONIC_ENTER:
      out->unsupported = true;
      break;
    default:
      break;
  }
}

void collect(ZoCpu *cpu, const ZoInsn *insn, Ranges *out) {
  if (has_no_accesses(insn->mnemonic)) return;
  for (int i = 0; i < insn->nops; i++) {
    const ZoOperand &op = insn->ops[i];
    if (op.kind != ZO_OP_MEM) continue;
    if (op.size == 0 || op.size > 64) {
      out->unsupported = true;
      return;
    }
    out->add(effective_address(cpu, insn, &op), op.size);
  }
  add_implicit(cpu, insn, out);
}

enum StringKind { NOT_STRING, MOVS, LODS, STOS, CMPS, SCAS };

struct StringOp {
  StringKind kind;
  int element;
};

StringOp string_op(const ZoInsn *insn) {
  switch (insn->mnemonic) {
    case ZYDIS_MNEMONIC_MOVSB: return {MOVS, 1};
    case ZYDIS_MNEMONIC_MOVSW: return {MOVS, 2};
    case ZYDIS_MNEMONIC_MOVSQ: return {MOVS, 8};
    case ZYDIS_MNEMONIC_LODSB: return {LODS, 1};
    case ZYDIS_MNEMONIC_LODSW: return {LODS, 2};
    case ZYDIS_MNEMONIC_LODSD: return {LODS, 4};
    case ZYDIS_MNEMONIC_LODSQ: return {LODS, 8};
    case ZYDIS_MNEMONIC_STOSB: return {STOS, 1};
    case ZYDIS_MNEMONIC_STOSW: return {STOS, 2};
    case ZYDIS_MNEMONIC_STOSD: return {STOS, 4};
    case ZYDIS_MNEMONIC_STOSQ: return {STOS, 8};
    case ZYDIS_MNEMONIC_CMPSB: return {CMPS, 1};
    case ZYDIS_MNEMONIC_CMPSW: return {CMPS, 2};
    case ZYDIS_MNEMONIC_CMPSQ: return {CMPS, 8};
    case ZYDIS_MNEMONIC_SCASB: return {SCAS, 1};
    case ZYDIS_MNEMONIC_SCASW: return {SCAS, 2};
    case ZYDIS_MNEMONIC_SCASD: return {SCAS, 4};
    case ZYDIS_MNEMONIC_SCASQ: return {SCAS, 8};
    case ZYDIS_MNEMONIC_MOVSD:
    case ZYDIS_MNEMONIC_CMPSD: {
      // With a vector register first these are the SSE scalar move and compare.
      bool sse = insn->nops > 0 && insn->ops[0].kind == ZO_OP_REG && insn->ops[0].reg_class == ZO_RC_VEC;
      if (sse) return {NOT_STRING, 0};
      return {insn->mnemonic == ZYDIS_MNEMONIC_MOVSD ? MOVS : CMPS, 4};
    }
    default:
      return {NOT_STRING, 0};
  }
}

struct StringBefore {
  uint64_t rcx, rsi, rdi;
  bool down;
};

void report_chunks(ZoTrace *t, uint64_t a, uint64_t bytes, int kind_a, uint64_t b, int kind_b) {
  for (uint64_t off = 0; off < bytes; off += 64) {
    uint64_t n = bytes - off < 64 ? bytes - off : 64;
    t->on_access(t, kind_a, a + off, n);
    if (kind_b >= 0) t->on_access(t, kind_b, b + off, n);
  }
}

void report_string(ZoTrace *t, const ZoInsn *insn, StringOp s, const StringBefore &before) {
  uint64_t n = (insn->rep || insn->repne) ? before.rcx - t->cpu->r[ZO_RCX] : 1;
  if (n == 0) return;
  uint64_t bytes = n * (uint64_t)s.element;
  uint64_t back = before.down ? (uint64_t)s.element - bytes : 0;  // start below the pointer when DF = 1
  uint64_t src = before.rsi + back, dst = before.rdi + back;
  switch (s.kind) {
    case MOVS: report_chunks(t, src, bytes, 2, dst, 3); break;
    case LODS: report_chunks(t, src, bytes, 2, 0, -1); break;
    case STOS: report_chunks(t, dst, bytes, 3, 0, -1); break;
    case CMPS: report_chunks(t, src, bytes, 2, dst, 2); break;
    case SCAS: report_chunks(t, dst, bytes, 2, 0, -1); break;
    default: break;
  }
}

uint64_t branch_target(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand &op = insn->ops[0];
  if (op.kind == ZO_OP_IMM) return cpu->rip + op.value;
  return read_operand(cpu, insn, &op);
}

// The interpreter's handler for each traced instruction (with every flag computed), chosen once:
// block records are never freed, so an instruction's address names it for the process's life.
struct HandlerCache {
  struct {
    const ZoInsn *insn;
    StepHandler run;
  } slot[4096];
};
thread_local HandlerCache handler_cache;

inline uint64_t run_plain(ZoCpu *cpu, const ZoInsn *insn) {
  auto &s = handler_cache.slot[((uintptr_t)insn / sizeof(ZoInsn)) & 4095];
  if (__builtin_expect(s.insn != insn, 0)) {
    s.run = select_handler(insn, true);
    s.insn = insn;
  }
  return s.run(cpu, insn);
}

// Whether no instruction-boundary hook can act in the block at start, so that an instruction
// may run on its handler directly instead of through zocpu_step (same result, fewer checks).
bool hooks_quiet(uint64_t start) {
  if (zocpu_recomp_count && block_pages_marked(recomp_pages, start)) return false;
  if (zocpu_probe_count && block_pages_marked(probe_pages, start)) return false;
  if (zocpu_native_count && block_pages_marked(native_pages, start)) return false;
  return !(zocpu_record_armed && !thread_recording && record_block_may_target(start));
}

enum class Next { Continue, NewBlock, Stop };

// One instruction at cpu->rip; says where the walk goes on.
Next trace_one(ZoTrace *t, const ZoInsn *insn, bool quiet) {
  ZoCpu *cpu = t->cpu;
  uint64_t at = cpu->rip;
  if (t->on_insn) t->on_insn(t, at);
  Ranges ranges;
  collect(cpu, insn, &ranges);
  if (ranges.unsupported) {
    t->on_unsupported(t, insn);
    ranges.n = 0;
  }
  for (int i = 0; i < ranges.n; i++) t->on_access(t, 0, ranges.r[i].address, ranges.r[i].size);
  t->count += 1;
  if (t->limit && t->count > t->limit) {
    t->stopped = 1;
    return Next::Stop;
  }

  switch (insn->mnemonic) {
    case ZYDIS_MNEMONIC_CALL: {
      uint64_t target = branch_target(cpu, insn);
      cpu->rip = at + insn->length;
      t->on_call(t, insn, target, 0);
      return Next::NewBlock;
    }
    case ZYDIS_MNEMONIC_JMP: {
      uint64_t target = branch_target(cpu, insn);
      bool guest = zocpu_is_guest(target);
      bool inside = target >= t->lo && target < t->hi && guest;
      bool at_entry_level = cpu->r[ZO_RSP] == t->entry_rsp;
      if (inside || (!at_entry_level && guest)) {
        cpu->rip = target;
        return Next::NewBlock;
      }
      t->on_call(t, insn, target, 1);
      return Next::Stop;
    }
    case ZYDIS_MNEMONIC_INT3:
      t->on_call(t, insn, at, 2);
      return Next::NewBlock;
    default:
      break;
  }

  bool returns = insn->mnemonic == ZYDIS_MNEMONIC_RET && cpu->r[ZO_RSP] == t->entry_rsp;
  StringOp s = string_op(insn);
  StringBefore before{cpu->r[ZO_RCX], cpu->r[ZO_RSI], cpu->r[ZO_RDI], (cpu->flags & F_DF) != 0};
  uint64_t next = quiet ? run_plain(cpu, insn) : zocpu_step(cpu, insn);
  for (int i = 0; i < ranges.n; i++) t->on_access(t, 1, ranges.r[i].address, ranges.r[i].size);
  if (s.kind != NOT_STRING) report_string(t, insn, s, before);
  cpu->rip = next;
  if (returns) return Next::Stop;
  return insn->ends || next != at + insn->length ? Next::NewBlock : Next::Continue;
}

}  // namespace
}  // namespace zo

extern "C" {

void zocpu_trace(ZoTrace *t) {
  ZoCpu *cpu = t->cpu;
  if (t->entry_rsp == 0) t->entry_rsp = cpu->r[ZO_RSP];
  zo::init_condition_tables();
  for (;;) {
    const ZoBlock *b = zocpu_block(cpu->rip);
    bool quiet = zo::hooks_quiet(b->start);
    zo::Next next = zo::Next::Continue;
    for (uint32_t i = 0; i < b->count && next == zo::Next::Continue; i++) next = zo::trace_one(t, &b->insns[i], quiet);
    if (next == zo::Next::Stop) return;
  }
}

void zocpu_trace_regs(const ZoCpu *cpu, ZoTraceRegs *s) {
  memset(s, 0, sizeof *s);
  memcpy(s->r, cpu->r, sizeof s->r);
  s->rip = cpu->rip;
  s->flags = cpu->flags;
  s->fs_base = cpu->fs_base;
  s->gs_base = cpu->gs_base;
  s->tcb = cpu->tcb;
  s->mxcsr = cpu->mxcsr;
  memcpy(s->v, cpu->v, sizeof s->v);
}

void zocpu_trace_set_regs(ZoCpu *cpu, const ZoTraceRegs *s) {
  memcpy(cpu->r, s->r, sizeof cpu->r);
  cpu->rip = s->rip;
  cpu->flags = s->flags;
  cpu->mxcsr = s->mxcsr;
  memcpy(cpu->v, s->v, sizeof cpu->v);
}

}  // extern "C"
