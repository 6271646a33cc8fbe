// One decoded instruction as the scanner sees it: its kind and, for the few kinds whose
// operands matter, its visible operands (decoded only then, which keeps the walk cheap).
#pragma once

#include <cstdint>

#include <Zydis/Zydis.h>

enum ScanKind : uint8_t {
  SCAN_KIND_OTHER,
  SCAN_KIND_CALL,
  SCAN_KIND_JMP,
  SCAN_KIND_LEA,
  SCAN_KIND_COND_BRANCH,
  SCAN_KIND_STOP  // ret, hlt, int3, ud2: the path ends
};

struct ScanInsn {
  ZydisDecodedInstruction zi;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT_VISIBLE];
  uint8_t op_count;  // visible operands decoded into ops (0 for SCAN_KIND_OTHER and STOP)
  uint8_t kind;
};

inline ScanKind scan_kind_of(const ZydisDecodedInstruction& zi) {
  switch (zi.mnemonic) {
    case ZYDIS_MNEMONIC_CALL: return SCAN_KIND_CALL;
    case ZYDIS_MNEMONIC_JMP: return SCAN_KIND_JMP;
    case ZYDIS_MNEMONIC_LEA: return SCAN_KIND_LEA;
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD2: return SCAN_KIND_STOP;
    default: break;
  }
  return zi.meta.category == ZYDIS_CATEGORY_COND_BR ? SCAN_KIND_COND_BRANCH : SCAN_KIND_OTHER;
}

// Decodes one instruction from at most len bytes; false when the bytes do not decode.
inline bool scan_decode(const ZydisDecoder* dec, const uint8_t* bytes, uint64_t len,
                        ScanInsn* in) {
  ZydisDecoderContext ctx;
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(dec, &ctx, bytes, len, &in->zi))) return false;
  in->kind = scan_kind_of(in->zi);
  in->op_count = 0;
  if (in->kind != SCAN_KIND_OTHER && in->kind != SCAN_KIND_STOP) {
    uint8_t n = in->zi.operand_count_visible;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(dec, &ctx, &in->zi, in->ops, n))) return false;
    in->op_count = n;
  }
  return true;
}

inline bool scan_is_rel_imm(const ZydisDecodedOperand& op) {
  return op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative;
}

inline bool scan_is_rip_rel(const ZydisDecodedOperand& op) {
  return op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP &&
         op.mem.index == ZYDIS_REGISTER_NONE;
}

// Rule C: call/jmp relative targets and lea RIP-relative addresses, for every visible operand.
template <typename Add>
inline void scan_collect_targets(const ScanInsn& in, uint64_t next, Add&& add) {
  for (uint8_t i = 0; i < in.op_count; i++) {
    const ZydisDecodedOperand& op = in.ops[i];
    if (in.kind == SCAN_KIND_CALL || in.kind == SCAN_KIND_JMP) {
      if (scan_is_rel_imm(op)) add(next + op.imm.value.u);
    } else if (in.kind == SCAN_KIND_LEA) {
      if (scan_is_rip_rel(op)) add(next + uint64_t(op.mem.disp.value));
    }
  }
}
