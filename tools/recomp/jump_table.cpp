// Jump tables of the position-independent form
//   lea T, [rip + D]; ...; movsxd E, dword [T + V*4]; add E, T; jmp E
// with the entry count bounded by a compare (or a mask) on the index.
#include <Zydis/Zydis.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "discover.h"

namespace recomp {

namespace {


bool is_gpr64(const ZoOperand &o) { return o.kind == ZO_OP_REG && o.reg_class == ZO_RC_GPR && !o.high8 && o.size == 8; }
bool is_gpr(const ZoOperand &o) { return o.kind == ZO_OP_REG && o.reg_class == ZO_RC_GPR; }

// Whether list entries a and a + 1 run one after the other.
bool contiguous(const std::vector<Entry> &l, size_t a) {
  const Entry &x = l[a], &y = l[a + 1];
  if (x.off + x.insn.length == y.off) return true;
  return x.insn.mnemonic == ZYDIS_MNEMONIC_JMP && x.insn.nops >= 1 && x.insn.ops[0].kind == ZO_OP_IMM &&
         relative_target(x) == y.off;
}

bool is_rip_lea_into(const Entry &e, int w, uint64_t *d) {
  const ZoInsn &i = e.insn;
  if (i.mnemonic != ZYDIS_MNEMONIC_LEA || i.nops < 2 || !is_gpr64(i.ops[0]) || i.ops[0].reg != w) return false;
  const ZoOperand &s = i.ops[1];
  if (s.base != ZO_BASE_RIP || s.index != ZO_REG_NONE) return false;
  *d = e.off + i.length + s.value;
  return true;
}

bool is_mov_into(const Entry &e, int w, int *x) {
  const ZoInsn &i = e.insn;
  if (i.mnemonic != ZYDIS_MNEMONIC_MOV || i.nops < 2 || !is_gpr64(i.ops[0]) || i.ops[0].reg != w || !is_gpr64(i.ops[1]))
    return false;
  *x = i.ops[1].reg;
  return true;
}

struct Bound {
  uint64_t n = 0;
  bool guard = false;
};

// The entry count a conditional jump at position p establishes for index register v.
Bound branch_bound(const std::vector<Entry> &l, size_t p, int v) {
  for (size_t k = p, seen = 0; k > 0 && seen < 16; seen++) {
    if (!contiguous(l, k - 1)) break;
    k--;
    const Entry &e = l[k];
    const ZoInsn &i = e.insn;
    if (i.mnemonic == ZYDIS_MNEMONIC_CALL) return {};
    if (i.mnemonic == ZYDIS_MNEMONIC_CMP && i.nops >= 2 && is_gpr(i.ops[0]) && i.ops[1].kind == ZO_OP_IMM) {
      const ZoOperand &r = i.ops[0];
      const int cw = r.size;
      const uint64_t imm = i.ops[1].value & mask_of(cw);
      if (!r.high8 && r.reg == v) {
        if (cw == 8) return {imm + 1, false};
        for (size_t j = k, s2 = 0; j > 0 && s2 < 16; s2++) {
          if (!contiguous(l, j - 1)) break;
          j--;
          if (!writes(l[j], v)) continue;
          const ZoInsn &w = l[j].insn;
          const bool zx = w.mnemonic == ZYDIS_MNEMONIC_MOVZX && w.nops >= 2 && is_gpr(w.ops[0]) && w.ops[0].reg == v &&
                          w.ops[0].size >= 4 && w.ops[1].size <= cw;
          return {imm + 1, !zx};
        }
        return {imm + 1, true};
      }
      // R != V: V must be a copy of R made before the compare.
      for (size_t j = k, s2 = 0; j > 0 && s2 < 64; s2++) {
        if (!contiguous(l, j - 1)) break;
        j--;
        const ZoInsn &w = l[j].insn;
        const bool copy = (w.mnemonic == ZYDIS_MNEMONIC_MOV || w.mnemonic == ZYDIS_MNEMONIC_MOVZX) && w.nops >= 2 &&
                          is_gpr(w.ops[0]) && !w.ops[0].high8 && w.ops[0].reg == v && w.ops[0].size >= 4 &&
                          is_gpr(w.ops[1]) && w.ops[1].reg == r.reg && w.ops[1].high8 == r.high8 && w.ops[1].size >= cw;
        if (copy) return {imm + 1, true};
        if (writes(l[j], v) || writes(l[j], r.reg)) return {};
      }
      return {};
    }
    if (i.flags_written || writes(e, v)) return {};
  }
  return {};
}

size_t position_of(const std::vector<Entry> &l, uint64_t off) {
  auto it = std::lower_bound(l.begin(), l.end(), off, [](const Entry &e, uint64_t o) { return e.off < o; });
  return it != l.end() && it->off == off ? (size_t)(it - l.begin()) : (size_t)-1;
}

bool falls_through(const Entry &e) {
  switch (e.insn.mnemonic) {
    case 0: case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_UD2: case ZYDIS_MNEMONIC_HLT:
      return false;
    default:
      return true;
  }
}

// The table base through the control-flow graph (sorted list only): every path into the movsxd
// must load the base register from the same RIP-relative lea.
uint64_t table_base_cfg(Discovery &d, size_t movsxd, int t) {
  const std::vector<Entry> &l = d.fn.list;
  if (l.size() > 8192) return 0;
  std::multimap<uint64_t, size_t> into;  // target offset -> branch positions
  for (size_t k = 0; k < l.size(); k++)
    if (is_jump_relative(l[k])) into.emplace(relative_target(l[k]), k);
  for (auto &edge : d.edges) {
    size_t j = position_of(l, edge.first);
    if (j != (size_t)-1) into.emplace(edge.second, j);
  }
  std::set<std::pair<size_t, int>> visited;
  std::vector<std::pair<size_t, int>> todo{{movsxd, t}};
  uint64_t candidate = 0;
  while (!todo.empty()) {
    auto [k, w] = todo.back();
    todo.pop_back();
    if (!visited.insert({k, w}).second) continue;
    if (l[k].off == d.fn.start) return 0;
    std::vector<size_t> preds;
    auto range = into.equal_range(l[k].off);
    for (auto it = range.first; it != range.second; ++it) preds.push_back(it->second);
    if (k > 0 && l[k - 1].off + l[k - 1].insn.length == l[k].off && falls_through(l[k - 1])) preds.push_back(k - 1);
    if (preds.empty()) return 0;
    for (size_t p : preds) {
      const Entry &e = l[p];
      if (e.insn.mnemonic == ZYDIS_MNEMONIC_CALL) {
        if (!(w == ZO_RBX || w == ZO_RBP || w >= ZO_R12)) return 0;
        todo.push_back({p, w});
        continue;
      }
      if (writes(e, w)) {
        uint64_t base;
        int x;
        if (is_rip_lea_into(e, w, &base)) {
          if (candidate && candidate != base) return 0;
          candidate = base;
        } else if (is_mov_into(e, w, &x)) {
          todo.push_back({p, x});
        } else {
          return 0;
        }
        continue;
      }
      todo.push_back({p, w});
    }
  }
  return candidate;
}

int32_t entry_at(const Context &ctx, uint64_t off) {
  int32_t v;
  memcpy(&v, (const void *)(ctx.image_base + off), 4);
  return v;
}

}  // namespace

void jump_table(Discovery &d, size_t pos, int pass) {
  Function &fn = d.fn;
  const Context &ctx = fn.ctx;
  std::vector<Entry> &l = fn.list;
  if (d.worklist_capacity - d.worklist.size() < 4096) return;
  if (pos < 3) return;
  const Entry &jmp = l[pos];
  if (!is_gpr64(jmp.insn.ops[0])) return;
  const int e_reg = jmp.insn.ops[0].reg;

  // add E, T
  size_t add = (size_t)-1;
  for (size_t k = pos, seen = 0; k > 0 && seen < 8; seen++) {
    if (!contiguous(l, k - 1)) return;
    k--;
    if (!writes(l[k], e_reg)) continue;
    const ZoInsn &i = l[k].insn;
    if (i.mnemonic != ZYDIS_MNEMONIC_ADD || i.nops < 2 || !is_gpr64(i.ops[0]) || i.ops[0].reg != e_reg ||
        !is_gpr64(i.ops[1]) || i.ops[1].reg == e_reg)
      return;
    add = k;
    break;
  }
  if (add == (size_t)-1) return;
  const int t_reg = l[add].insn.ops[1].reg;

  // movsxd E, dword [T + V*4]
  size_t mx = (size_t)-1;
  for (size_t k = add, seen = 0; k > 0 && seen < 8; seen++) {
    if (!contiguous(l, k - 1)) return;
    k--;
    if (writes(l[k], e_reg)) {
      const ZoInsn &i = l[k].insn;
      if (i.mnemonic != ZYDIS_MNEMONIC_MOVSXD || i.nops < 2 || !is_gpr64(i.ops[0]) || i.ops[0].reg != e_reg) return;
      const ZoOperand &m = i.ops[1];
      if (m.kind != ZO_OP_MEM || m.size != 4 || m.base != t_reg || m.index == ZO_REG_NONE || m.scale != 4 ||
          m.value != 0 || m.segment != ZO_SEG_NONE)
        return;
      mx = k;
      break;
    }
    if (writes(l[k], t_reg)) return;
  }
  if (mx == (size_t)-1) return;
  const int v_reg = l[mx].insn.ops[1].index;

  // The base D.
  uint64_t base = 0;
  {
    int w = t_reg;
    for (size_t k = mx, seen = 0; k > 0 && seen < 128; seen++) {
      if (!contiguous(l, k - 1)) break;
      k--;
      if (!writes(l[k], w)) continue;
      int x;
      if (is_rip_lea_into(l[k], w, &base)) break;
      if (is_mov_into(l[k], w, &x)) {
        w = x;
        continue;
      }
      break;
    }
    if (!base && pass == 2) base = table_base_cfg(d, mx, t_reg);
  }
  if (!base) return;

  // The entry count N.
  Bound n;
  for (size_t k = mx, seen = 0; k > 0 && seen < 32 && !n.n; seen++) {
    if (!contiguous(l, k - 1)) {
      const uint64_t x = l[k].off;
      for (size_t j = 0; j < l.size(); j++)
        if (l[j].insn.mnemonic == ZYDIS_MNEMONIC_JBE && is_jump_relative(l[j]) && relative_target(l[j]) == x) {
          Bound b = branch_bound(l, j, v_reg);
          if (b.n) {
            n = b;
            break;
          }
        }
      break;
    }
    k--;
    const ZoInsn &i = l[k].insn;
    if (i.mnemonic == ZYDIS_MNEMONIC_JNBE && is_jump_relative(l[k])) {
      Bound b = branch_bound(l, k, v_reg);
      if (b.n) n = b;
      continue;
    }
    if (i.mnemonic == ZYDIS_MNEMONIC_AND && i.nops >= 2 && is_gpr(i.ops[0]) && !i.ops[0].high8 && i.ops[0].reg == v_reg &&
        (i.ops[0].size == 4 || i.ops[0].size == 8) && i.ops[1].kind == ZO_OP_IMM && i.ops[1].value <= 4095) {
      n = {i.ops[1].value + 1, false};
      break;
    }
    if (writes(l[k], v_reg)) break;
  }
  if (!n.n && pass == 2 && ctx.guarded_tables && base >= fn.start && base < fn.end) {
    uint64_t table_end = fn.end;
    for (const Entry &e : l) {
      uint64_t a;
      if (e.insn.mnemonic == ZYDIS_MNEMONIC_LEA && e.insn.nops >= 2 && e.insn.ops[1].base == ZO_BASE_RIP &&
          e.insn.ops[1].index == ZO_REG_NONE) {
        a = e.off + e.insn.length + e.insn.ops[1].value;
        if (a > base && a < table_end) table_end = a;
      }
    }
    if ((table_end - base) % 4 == 0) n = {(table_end - base) / 4, true};
  }
  if (n.n < 1 || n.n > 4096) return;
  if (base + 4 * n.n > ctx.image_size || base + 4 * n.n < base) return;
  for (uint64_t k = 0; k < n.n; k++) {
    const uint64_t t = base + (int64_t)entry_at(ctx, base + 4 * k);
    if (t < fn.start || t >= fn.end) return;
    if (n.guard) {
      if (t >= base && t < base + 4 * n.n) return;
      for (const Entry &e : l)
        if (t > e.off && t < e.off + e.insn.length) return;
    }
  }
  if (n.guard) {
    bool known = false;
    for (const TableGuard &g : d.guards) known |= g.movsxd == l[mx].off;
    if (!known) d.guards.push_back({l[mx].off, n.n, v_reg});
  }
  const uint64_t jmp_off = jmp.off;
  for (uint64_t k = 0; k < n.n; k++) {
    const uint64_t t = base + (int64_t)entry_at(ctx, base + 4 * k);
    if (t < fn.start || t >= fn.end) break;
    d.table_targets.push_back(t);
    if (std::find(d.edges.begin(), d.edges.end(), std::make_pair(jmp_off, t)) == d.edges.end())
      d.edges.push_back({jmp_off, t});
    d.push(t);
  }
}

}  // namespace recomp
