// One decoded instruction as the scanner sees it. The decoder runs in its minimal mode (no
// operand decoding, about twice as fast); the one operand fact each rule needs is read from
// the instruction's raw fields, which the tests hold against a full operand decode.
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
  uint8_t length;
  uint8_t kind;
  bool has_rel;  // call, jmp, conditional branch: the first operand is a relative immediate
  bool has_rip;  // call, jmp, lea: the memory operand is RIP-relative (no index register)
  int64_t rel;   // target = next + rel
  int64_t disp;  // address = next + disp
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

// In 64-bit mode ModRM mod 0, r/m 5 with a 64-bit address is [rip + disp32]; with a 0x67
// prefix it is [eip + disp32], which is not RIP-relative.
inline bool scan_raw_rip_relative(const ZydisDecodedInstruction& zi) {
  return zi.raw.modrm.offset != 0 && zi.raw.modrm.mod == 0 && zi.raw.modrm.rm == 5 &&
         zi.address_width == 64;
}

// Decodes one instruction from at most len bytes; false when the bytes do not decode.
inline bool scan_decode(const ZydisDecoder* dec, const uint8_t* bytes, uint64_t len,
                        ScanInsn* in) {
  ZydisDecodedInstruction zi;
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(dec, nullptr, bytes, len, &zi))) return false;
  in->length = zi.length;
  in->kind = scan_kind_of(zi);
  in->has_rel = false;
  in->has_rip = false;
  in->rel = 0;
  in->disp = 0;
  switch (in->kind) {
    case SCAN_KIND_COND_BRANCH:
      // The mask branches of the Knights Corner set take a mask register first.
      if (zi.mnemonic == ZYDIS_MNEMONIC_JKZD || zi.mnemonic == ZYDIS_MNEMONIC_JKNZD) break;
      [[fallthrough]];
    case SCAN_KIND_CALL:
    case SCAN_KIND_JMP:
      if (zi.raw.imm[0].is_relative) {
        in->has_rel = true;
        in->rel = zi.raw.imm[0].value.s;
        break;
      }
      if (in->kind == SCAN_KIND_COND_BRANCH) break;
      [[fallthrough]];
    case SCAN_KIND_LEA:
      if (scan_raw_rip_relative(zi)) {
        in->has_rip = true;
        in->disp = zi.raw.disp.value;
      }
      break;
    default: break;
  }
  return true;
}

// Rule C: call/jmp relative targets and lea RIP-relative addresses.
template <typename Add>
inline void scan_collect_targets(const ScanInsn& in, uint64_t next, Add&& add) {
  if (in.kind == SCAN_KIND_CALL || in.kind == SCAN_KIND_JMP) {
    if (in.has_rel) add(next + uint64_t(in.rel));
  } else if (in.kind == SCAN_KIND_LEA) {
    if (in.has_rip) add(next + uint64_t(in.disp));
  }
}
