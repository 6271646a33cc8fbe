// The instruction tracer: runs one guest function through the interpreter and reports every
// instruction, every memory range it touches, and every call it makes, without entering calls.
#include <Zydis/Zydis.h>
#include <stdlib.h>
#include <string.h>

#include "decode.h"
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
  // An FS or GS override (kept in ops[0] of a string instruction) moves the source only.
  uint64_t src = segment_address(t->cpu, insn->ops[0].segment, before.rsi + back), dst = before.rdi + back;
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

// What the tracer needs of an instruction, chosen once from its form: the interpreter's handler
// (with every flag computed) and, for the common forms, where its memory operands are. Block
// records are never freed, so an instruction's address names it for the process's life.
enum class Form : uint8_t {
  Direct,  // only visible memory operands (or none): reported and run here
  Walked,  // calls, jumps, returns, strings, stack slots, undescribable accesses: trace_one
};

struct InsnTrace {
  const ZoInsn *insn;
  StepHandler run;
  Form form;
  uint8_t nmem;
  uint8_t mem[2];  // operand indices
};

struct InsnTraceCache {
  InsnTrace slot[1024];
};
thread_local InsnTraceCache insn_cache;

bool walked(const ZoInsn *insn) {
  switch (insn->mnemonic) {
    case ZYDIS_MNEMONIC_CALL: case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_PUSH: case ZYDIS_MNEMONIC_PUSHFQ: case ZYDIS_MNEMONIC_POP: case ZYDIS_MNEMONIC_POPFQ:
    case ZYDIS_MNEMONIC_LEAVE: case ZYDIS_MNEMONIC_ENTER: case ZYDIS_MNEMONIC_MASKMOVDQU:
    case ZYDIS_MNEMONIC_VMASKMOVDQU:
      return true;
    default:
      return string_op(insn).kind != NOT_STRING;
  }
}

void make_insn_trace(const ZoInsn *insn, InsnTrace *p) {
  p->run = select_handler(insn, true);
  p->form = walked(insn) ? Form::Walked : Form::Direct;
  p->nmem = 0;
  if (p->form == Form::Direct && !has_no_accesses(insn->mnemonic))
    for (int i = 0; i < insn->nops; i++) {
      const ZoOperand &op = insn->ops[i];
      if (op.kind != ZO_OP_MEM) continue;
      if (op.size == 0 || op.size > 64 || p->nmem == 2) {
        p->form = Form::Walked;  // trace_one reports it as undescribable
        break;
      }
      p->mem[p->nmem++] = (uint8_t)i;
    }
  p->insn = insn;
}

inline const InsnTrace &insn_trace(const ZoInsn *insn) {
  InsnTrace &p = insn_cache.slot[((uintptr_t)insn / sizeof(ZoInsn)) & 1023];
  if (__builtin_expect(p.insn != insn, 0)) make_insn_trace(insn, &p);
  return p;
}

inline uint64_t run_plain(ZoCpu *cpu, const ZoInsn *insn) { return insn_trace(insn).run(cpu, insn); }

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

// A block in which no hook can act, made ready once per thread: per instruction its handler and
// its one memory operand's address parts, so that tracing it costs little more than running it.
enum class StepForm : uint8_t { NoMemory, OneMemory, Other };

struct PlanRun;

struct Step {
  StepHandler run;
  const ZoInsn *insn;
  uint64_t falls_to;  // the next instruction's address; 0 when the instruction ends the block
  uint64_t disp;      // with rip already added for a rip-relative operand
  PlanRun *plan_run;  // the block's, for its plan's entries
  StepForm form;
  uint8_t base, index, scale, segment, size, position;
};

inline uint64_t step_address(const ZoCpu *cpu, const Step &s) {
  uint64_t a = s.disp;
  if (s.base != ZO_REG_NONE) a += cpu->r[s.base];
  if (s.index != ZO_REG_NONE) a += cpu->r[s.index] * s.scale;
  return s.segment == ZO_SEG_NONE ? a : segment_address(cpu, s.segment, a);
}

// A block of such instructions only is also given a plan of its own, run as the run loop runs
// the block's: the interpreter's entries for instructions without memory operands, and entries
// that report the operand around the handler for the others. Beside the plan's entries lie
// their steps' addresses, and each step names the block's PlanRun: whom to report to.
constexpr size_t kStepOfEntry = ZO_BLOCK_MAX_INSNS + 1;  // plan[i + kStepOfEntry] is step i

struct PlanRun {
  ZoTrace *t;
  uint64_t count;  // t->count when the block began
};

inline const Step &reported(ZoCpu *cpu, const uintptr_t *plan, uint64_t *address) {
  const Step &s = *(const Step *)plan[kStepOfEntry];
  ZoTrace *t = s.plan_run->t;
  *address = step_address(cpu, s);
  t->count = s.plan_run->count + s.position;
  t->on_access(t, 0, *address, s.size);
  t->count += 1;
  return s;
}

uint64_t traced_inner(ZoCpu *cpu, const ZoInsn *insn, const uintptr_t *plan, uint64_t rip) {
  uint64_t a;
  const Step &s = reported(cpu, plan, &a);
  s.run(cpu, insn);  // its result is rip + length: only a block's last instruction may branch
  s.plan_run->t->on_access(s.plan_run->t, 1, a, s.size);
  rip += insn->length;
  cpu->rip = rip;
  return ((PlanHandler)plan[1])(cpu, insn + 1, plan + 1, rip);
}

uint64_t traced_last(ZoCpu *cpu, const ZoInsn *insn, const uintptr_t *plan, uint64_t) {
  uint64_t a;
  const Step &s = reported(cpu, plan, &a);
  uint64_t next = s.run(cpu, insn);
  s.plan_run->t->on_access(s.plan_run->t, 1, a, s.size);
  return next;
}

// Flags that the block overwrites before reading are left uncomputed, as the run loop does.
// Returns whether the block has a plan.
bool make_steps(const ZoBlock *b, Step *steps, uintptr_t *plan, PlanRun *plan_run) {
  bool wanted[ZO_BLOCK_MAX_INSNS];
  block_flags_wanted(b, wanted);
  uint64_t at = b->start;
  for (uint32_t i = 0; i < b->count; i++) {
    const ZoInsn *insn = &b->insns[i];
    const InsnTrace &p = insn_trace(insn);
    Step &s = steps[i];
    StepHandler run = wanted[i] ? p.run : select_handler(insn, false);
    uint64_t falls_to = insn->ends ? 0 : at + insn->length;
    s = Step{run, insn, falls_to, 0, plan_run, StepForm::Other, ZO_REG_NONE, ZO_REG_NONE, 0, ZO_SEG_NONE, 0,
             (uint8_t)i};
    if (p.form == Form::Direct && p.nmem == 0) s.form = StepForm::NoMemory;
    if (p.form == Form::Direct && p.nmem == 1) {
      const ZoOperand &op = insn->ops[p.mem[0]];
      s.form = StepForm::OneMemory;
      s.disp = op.value + (op.base == ZO_BASE_RIP ? at + insn->length : 0);
      s.base = op.base == ZO_BASE_RIP ? (uint8_t)ZO_REG_NONE : op.base;
      s.index = op.index;
      s.scale = op.scale;
      s.segment = op.segment;
      s.size = op.size;
    }
    at += insn->length;
  }
  for (uint32_t i = 0; i < b->count; i++) {
    bool last = i + 1 == b->count;
    plan[i + kStepOfEntry] = (uintptr_t)&steps[i];
    switch (steps[i].form) {
      case StepForm::NoMemory: plan[i] = (uintptr_t)plan_entry(&b->insns[i], wanted[i], last); break;
      case StepForm::OneMemory: plan[i] = (uintptr_t)(last ? traced_last : traced_inner); break;
      default: return false;
    }
  }
  return true;
}

// The blocks this thread traced recently, by start address, with their steps (made when first
// needed); the code epoch vouches for a cached block as it does in the run loop.
struct BlockSteps {
  uint64_t start, epoch;
  const ZoBlock *block;
  Step *steps;      // room for a whole block, kept when the slot is reused
  uintptr_t *plan;  // likewise, in the same allocation: entries, then their steps' addresses
  PlanRun plan_run;
  bool made, planned;
};

struct StepCache {
  BlockSteps slot[1024];
  ~StepCache() {
    for (BlockSteps &b : slot) free(b.steps);
  }
};
thread_local StepCache step_cache;

BlockSteps &block_at(uint64_t rip) {
  uint64_t epoch = __atomic_load_n(&code_epoch, __ATOMIC_ACQUIRE);  // before the lookup it vouches for
  BlockSteps &slot = step_cache.slot[(rip ^ (rip >> 10)) & 1023];
  if (__builtin_expect(slot.start == rip && slot.epoch == epoch && slot.block, 1)) return slot;
  slot.block = zocpu_block(rip);
  slot.start = rip;
  slot.epoch = epoch;
  slot.made = false;
  return slot;
}

void make_block_steps(BlockSteps &slot) {
  if (!slot.steps) {
    void *room = malloc(sizeof(Step) * ZO_BLOCK_MAX_INSNS + sizeof(uintptr_t) * 2 * kStepOfEntry);
    if (!room) abort();
    slot.steps = (Step *)room;
    slot.plan = (uintptr_t *)(slot.steps + ZO_BLOCK_MAX_INSNS);
  }
  slot.planned = make_steps(slot.block, slot.steps, slot.plan, &slot.plan_run);
  slot.made = true;
}

// An instruction of the Direct form with any number of memory operands.
Next trace_direct(ZoTrace *t, const ZoInsn *insn, const InsnTrace &p) {
  ZoCpu *cpu = t->cpu;
  uint64_t at = cpu->rip;
  uint64_t a[2];
  for (int i = 0; i < p.nmem; i++) {
    const ZoOperand *op = &insn->ops[p.mem[i]];
    a[i] = effective_address(cpu, insn, op);
    t->on_access(t, 0, a[i], op->size);
  }
  t->count += 1;
  if (t->limit && t->count > t->limit) {
    t->stopped = 1;
    return Next::Stop;
  }
  uint64_t next = p.run(cpu, insn);
  for (int i = 0; i < p.nmem; i++) t->on_access(t, 1, a[i], insn->ops[p.mem[i]].size);
  cpu->rip = next;
  return insn->ends || next != at + insn->length ? Next::NewBlock : Next::Continue;
}

Next trace_planned_block(ZoTrace *t, BlockSteps &slot) {
  ZoCpu *cpu = t->cpu;
  const ZoBlock *b = slot.block;
  uint64_t count = t->count;
  slot.plan_run = PlanRun{t, count};
  cpu->rip = ((PlanHandler)slot.plan[0])(cpu, b->insns, slot.plan, cpu->rip);
  t->count = count + b->count;
  return Next::NewBlock;
}

// Otherwise the steps one by one; the count lives in a register and reaches t->count before
// every callback.
Next trace_quiet_block(ZoTrace *t, BlockSteps &slot) {
  ZoCpu *cpu = t->cpu;
  const ZoBlock *b = slot.block;
  if (__builtin_expect(!slot.made, 0)) make_block_steps(slot);
  if (slot.planned) return trace_planned_block(t, slot);
  const Step *steps = slot.steps;
  uint64_t count = t->count;
  for (const Step *s = steps, *end = steps + b->count; s != end; s++) {
    if (s->form == StepForm::Other) {
      t->count = count;
      const InsnTrace &p = insn_trace(s->insn);
      Next n = p.form == Form::Direct ? trace_direct(t, s->insn, p) : trace_one(t, s->insn, true);
      if (n != Next::Continue) return n;
      count = t->count;
      continue;
    }
    uint64_t next;
    if (s->form == StepForm::OneMemory) {
      uint64_t a = step_address(cpu, *s);
      t->count = count;
      t->on_access(t, 0, a, s->size);
      t->count = ++count;
      next = s->run(cpu, s->insn);
      t->on_access(t, 1, a, s->size);
    } else {
      count += 1;
      next = s->run(cpu, s->insn);
    }
    cpu->rip = next;
    if (next != s->falls_to) {
      t->count = count;
      return Next::NewBlock;
    }
  }
  t->count = count;
  return Next::Continue;
}

// Traces running on this thread: one started from a callback walks one instruction at a time,
// so that it never remakes the steps of a block the outer trace is still running.
thread_local int trace_depth;

Next trace_block(ZoTrace *t, BlockSteps &slot) {
  const ZoBlock *b = slot.block;
  bool quiet = hooks_quiet(b->start);
  // A limit may stop the walk inside a block, where every flag must be as the instruction left it.
  if (quiet && !t->on_insn && !t->limit && trace_depth == 1) return trace_quiet_block(t, slot);
  Next next = Next::Continue;
  for (uint32_t i = 0; i < b->count && next == Next::Continue; i++) next = trace_one(t, &b->insns[i], quiet);
  return next;
}

}  // namespace
}  // namespace zo

extern "C" {

void zocpu_trace(ZoTrace *t) {
  ZoCpu *cpu = t->cpu;
  if (t->entry_rsp == 0) t->entry_rsp = cpu->r[ZO_RSP];
  zo::init_condition_tables();
  zo::trace_depth += 1;
  while (zo::trace_block(t, zo::block_at(cpu->rip)) != zo::Next::Stop) {
  }
  zo::trace_depth -= 1;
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
