// Translation of one function: discovery, labels, then the C of every instruction. Registers live
// in the local array r, flags in the lazy-flag locals; the function leaves through its ret, a tail
// call, a call that returns to it, or a hand-over to the translator.
#include <Zydis/Zydis.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

#include "discover.h"

namespace recomp {

// Writes the C text of one function. generate() discovers the instructions, makes labels, marks
// polling loops and then offers each instruction to the translators in turn; what none accepts
// becomes a call of the interpreter's step. In the generated code known targets are reached by
// goto, while computed ones pass through the switch at L_dispatch, which also leaves the function
// when no label matches. The look-ups use bisection, so the instruction list, labels, imports and
// recompiled offsets must be sorted before they are searched.
std::string str(const char *fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < (int)sizeof small) return std::string(small, n > 0 ? (size_t)n : 0);
  std::string s((size_t)n, '\0');
  va_start(ap, fmt);
  vsnprintf(s.data(), (size_t)n + 1, fmt, ap);
  va_end(ap);
  return s;
}

void emit(Context &ctx, const char *fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length without the terminator, so a result of 512 no longer fits and is
  // formatted again at its exact size. The argument list is restarted for that, since the first
  // pass consumed it. A negative result appends nothing.
  if (n < (int)sizeof small) {
    ctx.out->append(small, n > 0 ? (size_t)n : 0);
    return;
  }
  std::string s((size_t)n, '\0');
  va_start(ap, fmt);
  vsnprintf(s.data(), (size_t)n + 1, fmt, ap);
  va_end(ap);
  ctx.out->append(s);
}

bool is_recompiled(const Context &ctx, uint64_t offset) {
  return std::binary_search(ctx.recompiled.begin(), ctx.recompiled.end(), offset);
}

// Returns a pointer into ctx.imports, valid only while that vector is unchanged, or null. With
// several imports at one address it is the first.
const Import *import_at(const Context &ctx, uint64_t address) {
  auto it = std::lower_bound(ctx.imports.begin(), ctx.imports.end(), address,
                             [](const Import &i, uint64_t a) { return i.address < a; });
  return it != ctx.imports.end() && it->address == address ? &*it : nullptr;
}

namespace {

using ull = unsigned long long;

bool is_label(const Function &fn, uint64_t off) {
  return std::binary_search(fn.labels.begin(), fn.labels.end(), off);
}

bool has_insn_at(const Function &fn, uint64_t off) {
  auto it = std::lower_bound(fn.list.begin(), fn.list.end(), off, [](const Entry &e, uint64_t o) { return e.off < o; });
  return it != fn.list.end() && it->off == off;
}

// Labels are the entry, the jump table targets, the targets of relative jumps, and the places
// where execution continues somewhere other than at the next list entry.
void make_labels(Function &fn, const Discovery &d) {
  std::vector<uint64_t> &l = fn.labels;
  l.push_back(fn.start);
  l.insert(l.end(), d.table_targets.begin(), d.table_targets.end());
  for (size_t k = 0; k < fn.list.size(); k++) {
    const Entry &e = fn.list[k];
    if (is_jump_relative(e)) {
      uint64_t t = relative_target(e);
      if (t >= fn.start && t < fn.end) l.push_back(t);
    }
    const uint64_t end = e.off + e.insn.length;
    // Decoded instructions can overlap or leave gaps. If one at 0x10 is 5 bytes long and the next
    // entry starts at 0x12, execution goes on at 0x15, and generate() needs a label there for its
    // goto.
    const bool successor_elsewhere = k + 1 >= fn.list.size() || fn.list[k + 1].off != end;
    if (successor_elsewhere && has_insn_at(fn, end)) l.push_back(end);
  }
  std::sort(l.begin(), l.end());
  l.erase(std::unique(l.begin(), l.end()), l.end());
  // A target that no decoded instruction starts at gets no label; transfers there dispatch.
  l.erase(std::remove_if(l.begin(), l.end(), [&](uint64_t o) { return !has_insn_at(fn, o); }), l.end());
}

// A conditional jump 1-64 bytes back to the start of a loop of nop/pause and one memory test.
bool pure_poll_backedge(const Function &fn, size_t k) {
  const Entry &j = fn.list[k];
  if (!is_jump_relative(j) || condition_of(j.insn.mnemonic) < 0) return false;
  const uint64_t t = relative_target(j);
  if (t >= j.off || j.off - t > 64) return false;
  size_t s = k;
  while (s > 0 && fn.list[s].off > t) s--;
  // The jump may lead into the middle of a listed instruction; then there is no loop to recognise.
  if (fn.list[s].off != t) return false;
  int tests = 0;
  for (size_t i = s; i < k; i++) {
    const Entry &e = fn.list[i];
    // Each instruction must run straight into the next entry, up to the jump itself, or the list
    // would not be the path that is executed.
    if (e.off + e.insn.length != fn.list[i + 1].off || e.insn.lock) return false;
    const uint16_t m = e.insn.mnemonic;
    if (m == ZYDIS_MNEMONIC_NOP || m == ZYDIS_MNEMONIC_PAUSE) continue;
    if ((m != ZYDIS_MNEMONIC_TEST && m != ZYDIS_MNEMONIC_CMP) || e.insn.rep || e.insn.repne || e.insn.nops < 2) return false;
    const ZoOperand &a = e.insn.ops[0], &b = e.insn.ops[1];
    const bool mem_reg = (a.kind == ZO_OP_MEM && (b.kind == ZO_OP_REG || b.kind == ZO_OP_IMM)) ||
                         (b.kind == ZO_OP_MEM && a.kind == ZO_OP_REG);
    if (!mem_reg) return false;
    tests++;
  }
  // With exactly one test and nothing that writes a register or memory, the loop can end only when
  // something else changes the tested memory. That makes it a place to wait.
  return tests == 1;
}

// rc->step returns the address to go on at. Anything but the next instruction goes to L_dispatch;
// r is reloaded first, because the step worked on the registers in c.
std::string step_call(const Entry &e) {
  return str("/* %s */ { %s c->rip = B + 0x%llxull; const uint64_t n = rc->step(c); memcpy(r, c->r, sizeof(r)); "
             "if (n != B + 0x%llxull) { dn = n; goto L_dispatch; } }\n",
             zocpu_mnemonic_name(e.insn.mnemonic), kFlush, (ull)e.off, (ull)(e.off + e.insn.length));
}

// Translates jumps, calls and returns. On false nothing has been appended and the instruction goes
// to the other translators or to the step.
bool transfer(Function &fn, const Entry &e, size_t k, std::string &out) {
  Context &ctx = fn.ctx;
  const ZoInsn &i = e.insn;
  const uint64_t next = e.off + i.length;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_JMP: {
      if (i.nops < 1) return false;
      if (i.ops[0].kind == ZO_OP_IMM) {
        out += jump(fn, relative_target(e)) + "\n";
        return true;
      }
      if (i.ops[0].size != 8) return false;
      std::string t = read_op(e, i.ops[0], 8);
      if (t.empty()) return false;
      out += str("{ dn = %s; goto L_dispatch; }\n", t.c_str());
      ctx.stats.dispatched++;
      return true;
    }
    case ZYDIS_MNEMONIC_CALL: {
      if (i.nops < 1 || i.width != 8) return false;
      if (i.ops[0].kind == ZO_OP_IMM) {
        const uint64_t t = relative_target(e);
        // A recompiled callee is called through its d_ pointer if that is set. The generated code
        // then pushes the return address itself, as the call instruction would; otherwise rc->call
        // gets target and return address. After either, r is reloaded and fk = FK_CPU drops the
        // lazy flags from before the call.
        if (is_recompiled(ctx, t)) {
          out += str("{ extern RcFn d_%llx; memcpy(c->r, r, sizeof(r)); if (d_%llx) { c->r[RSP] -= 8; rc_st(c->r[RSP], 8, B + 0x%llxull); "
                     "c->rip = B + 0x%llxull; d_%llx(c); } else rc->call(c, B + 0x%llxull, B + 0x%llxull); memcpy(r, c->r, sizeof(r)); fk = FK_CPU; }\n",
                     (ull)t, (ull)t, (ull)next, (ull)t, (ull)t, (ull)t, (ull)next);
          return true;
        }
        if (const Import *imp = import_at(ctx, t)) out += str("/* %s */ ", imp->name.c_str());
        out += str("{ const uint64_t t = B + 0x%llxull; memcpy(c->r, r, sizeof(r)); rc->call(c, t, B + 0x%llxull); memcpy(r, c->r, sizeof(r)); fk = FK_CPU; }\n",
                   (ull)t, (ull)next);
        return true;
      }
      if (i.ops[0].size != 8) return false;
      std::string t = read_op(e, i.ops[0], 8);
      if (t.empty()) return false;
      out += str("{ const uint64_t t = %s; memcpy(c->r, r, sizeof(r)); rc->call(c, t, B + 0x%llxull); memcpy(r, c->r, sizeof(r)); fk = FK_CPU; }\n",
                 t.c_str(), (ull)next);
      return true;
    }
    case ZYDIS_MNEMONIC_RET: {
      if (i.width != 8) return false;
      // "ret 8" removes the return address and 8 more bytes, so RSP grows by 16.
      const uint64_t extra = i.nops >= 1 && i.ops[0].kind == ZO_OP_IMM ? i.ops[0].value & 0xffff : 0;
      out += str("{ const uint64_t t = rc_lds(r[RSP], 8); r[RSP] += %llu; memcpy(c->r, r, sizeof(r)); c->rip = t; return; }\n",
                 (ull)(8 + extra));
      return true;
    }
    default:
      break;
  }
  if (is_jump_relative(e) && condition_of(i.mnemonic) >= 0) {
    // In a polling loop the taken jump waits before it repeats, and leaving the loop resets the
    // counter, so the next wait starts afresh.
    const bool poll = fn.poll_backedge[k];
    out += str("if (rc_cond(%d, fk, fa, fb, fr, fz, fcf, c->flags)) %s", condition_of(i.mnemonic),
               poll ? "{ rc_poll_wait(&poll_spins); " : "");
    out += jump(fn, relative_target(e));
    if (poll) out += " } else { poll_spins = 0; }";
    out += "\n";
    return true;
  }
  return false;
}

bool has_memory_operand(const ZoInsn &i) {
  for (int n = 0; n < i.nops; n++)
    if (i.ops[n].kind == ZO_OP_MEM) return true;
  return false;
}

// The C of one instruction, in the order of decision of the translator.
bool instruction(Function &fn, const Entry &e, size_t k, std::string &out) {
  const ZoInsn &i = e.insn;
  if (i.mnemonic == 0) return false;
  // 32-bit addressing (0x67) wraps addresses and counts with ecx: the interpreter's step does it.
  if (i.addr32 && (!is_branch(i.mnemonic) || has_memory_operand(i))) return false;
  // String instructions come before the prefix test below, because F2 and F3 have a meaning for
  // them and the test would reject them.
  if (is_string_insn(e)) return translate_integer(fn, e, out);
  // An F2/F3 prefix that the processor ignores on a branch (repz ret, bnd jmp) changes nothing.
  if ((i.rep || i.repne) && !is_branch(i.mnemonic)) return false;
  if (transfer(fn, e, k, out)) return true;
  if (translate_integer(fn, e, out)) return true;
  return translate_x87(fn, e, out) || translate_vector(fn, e, out);
}

}  // namespace

// Returns C for a jump to a fixed offset. Inside the function it is a goto, or a dispatch if the
// target has no label. Outside, it is a tail call if RSP is what it was at entry, directly through
// the d_ pointer for a recompiled target; with any other RSP the frame is still open and rc->bail
// takes over.
std::string jump(const Function &fn, uint64_t target) {
  if (target >= fn.start && target < fn.end) {
    if (is_label(fn, target)) return str("goto L_%llx;", (ull)target);
    return str("{ dn = B + 0x%llxull; goto L_dispatch; }", (ull)target);
  }
  if (!fn.ctx.snippet && is_recompiled(fn.ctx, target))
    return str("{ extern RcFn d_%llx; %s c->rip = B + 0x%llxull; if (r[RSP] == entry_rsp) { if (d_%llx) d_%llx(c); else rc->tail(c); } "
               "else rc->bail(c, entry_rsp); return; }",
               (ull)target, kFlush, (ull)target, (ull)target, (ull)target);
  return str("{ %s c->rip = B + 0x%llxull; if (r[RSP] == entry_rsp) rc->tail(c); else rc->bail(c, entry_rsp); return; }", kFlush,
             (ull)target);
}

void generate(Context &ctx, uint64_t offset, uint64_t size) {
  Function fn{ctx, offset, offset + size, {}, {}, {}, false};
  Discovery d(fn);
  discover(d);
  make_labels(fn, d);
  fn.poll_backedge.assign(fn.list.size(), 0);
  for (size_t k = 0; k < fn.list.size(); k++)
    if (pure_poll_backedge(fn, k)) fn.poll_backedge[k] = 1, fn.has_poll = true;

  emit(ctx, "\n/* 0x%llx, %llu bytes, %zu instructions */\n", (ull)offset, (ull)size, fn.list.size());
  if (ctx.snippet) emit(ctx, "static void s_%llx(ZoCpu *c) {\n", (ull)ctx.snippet_line);
  else emit(ctx, "__attribute__((visibility(\"hidden\"))) void f_%llx(ZoCpu *c) {\n", (ull)offset);
  // The position just after the opening brace, kept for vector_locals, which runs once the whole
  // body has been written.
  const size_t body = ctx.out->size();
  emit(ctx, "    const uint64_t B = rc->image_base;\n");
  emit(ctx, "    uint64_t r[16];\n    memcpy(r, c->r, sizeof(r));\n");
  // At entry the flags are those in c, which is what FK_CPU stands for.
  emit(ctx, "    int fk = FK_CPU, fz = 8, fcf = 0;\n    uint64_t fa = 0, fb = 0, fr = 0, dn = 0;\n");
  emit(ctx, "    const uint64_t entry_rsp = r[RSP];\n");
  if (fn.has_poll) emit(ctx, "    unsigned poll_spins = 0;\n");
  // Not every function uses all these locals; the casts prevent warnings about unused ones.
  emit(ctx, "    (void)fa; (void)fb; (void)fr; (void)fz; (void)fcf; (void)entry_rsp; (void)dn;\n");

  std::string &out = *ctx.out;
  for (size_t k = 0; k < fn.list.size(); k++) {
    const Entry &e = fn.list[k];
    ctx.stats.seen++;
    if (is_label(fn, e.off)) emit(ctx, "L_%llx: ", (ull)e.off);
    // The bound check stands after the label, so jumps straight to the table read pass it too. The
    // comparison is unsigned over 64 bits: with 5 entries an index of 5 leaves through rc->bail,
    // and so does -1.
    for (const TableGuard &g : d.guards)
      if (g.movsxd == e.off)
        emit(ctx, "if (r[%d] >= %lluull) { %s c->rip = B + 0x%llxull; rc->bail(c, entry_rsp); return; } /* full-width table bound */\n",
             g.reg, (ull)g.count, kFlush, (ull)g.movsxd);
    if (ctx.trace) emit(ctx, "rc->trace(0x%llx, r, c); ", (ull)e.off);
    // A translator may have written part of its text before it gives up; cutting back to the mark
    // removes that.
    const size_t mark = out.size();
    if (instruction(fn, e, k, out)) {
      ctx.stats.in_c++;
    } else {
      out.resize(mark);
      out += step_call(e);
      ctx.stats.stepped[zocpu_mnemonic_name(e.insn.mnemonic)]++;
    }
    if (!ctx.snippet) {
      const uint64_t end = e.off + e.insn.length;
      const bool last = k + 1 == fn.list.size();
      // Falling through in C leads to the next list entry, which is wrong where the instruction's
      // end is elsewhere. A last instruction that ends exactly at fn.end needs no jump, since the
      // code after the loop handles it.
      if ((!last && fn.list[k + 1].off != end) || (last && end != fn.end)) {
        if (has_insn_at(fn, end)) emit(ctx, "goto L_%llx; /* exact instruction successor */\n", (ull)end);
        else emit(ctx, "dn=B+0x%llxull; goto L_dispatch; /* undecoded successor */\n", (ull)end);
      }
    }
  }
  if (ctx.snippet)
    emit(ctx, "    %s c->rip = B + 0x%llxull; return;\n", kFlush, (ull)fn.end);
  emit(ctx, "    dn = B + 0x%llxull; /* past the end */\n", (ull)fn.end);
  // An address below the image base wraps to a huge unsigned value and matches no case.
  emit(ctx, "L_dispatch:\n    switch (dn - B) {\n");
  for (uint64_t l : fn.labels) emit(ctx, "    case 0x%llx: goto L_%llx;\n", (ull)l, (ull)l);
  emit(ctx, "    default: break;\n    }\n");
  emit(ctx, "    %s\n    c->rip = dn;\n", kFlush);
  // A target inside the function without a label, or a changed RSP, goes to rc->bail. For a
  // function at 0x1000 of 0x40 bytes, 0x1040 with RSP as at entry is outside and becomes a tail
  // call.
  emit(ctx, "    if ((dn - B >= 0x%llxull && dn - B < 0x%llxull) || r[RSP] != entry_rsp) rc->bail(c, entry_rsp); /* the translator */\n",
       (ull)fn.start, (ull)fn.end);
  emit(ctx, "    else rc->tail(c); /* out of the function, the stack as at its entry: a tail call */\n}\n");
  vector_locals(fn, *ctx.out, body);
}

}  // namespace recomp
