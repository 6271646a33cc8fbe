// One decoded instruction as the scanner sees it. The decoder runs in its minimal mode (no
// operand decoding, about twice as fast); the one operand fact each rule needs is read from
// the instruction's raw fields, which the tests hold against a full operand decode.
#pragma once

#include <cstdint>

#include <Zydis/Zydis.h>

#include "insn_fast.h"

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

// The fast path: true with *in filled for the forms of insn_fast.h, false for the decoder.
inline bool scan_decode_fast(const uint8_t* b, uint64_t len, ScanInsn* in) {
  if (len == 0) return false;
  unsigned p = 0;
  bool rex = (b[0] & 0xf0) == 0x40;
  bool rex_w = rex && (b[0] & 8);
  if (rex) {
    if (len < 2) return false;
    p = 1;
  }
  uint8_t form = SCAN_FAST.one[b[p]];
  uint8_t op = b[p];
  p++;
  if (form == FAST_ESCAPE) {
    if (len <= p) return false;
    op = b[p];
    form = SCAN_FAST.two[op];
    p++;
  }
  *in = ScanInsn{0, SCAN_KIND_OTHER, false, false, 0, 0};
  unsigned n = 0;
  switch (form) {
    case FAST_PLAIN: n = p; break;
    case FAST_IMM8: n = p + 1; break;
    case FAST_MOV_IMM: n = p + (rex_w ? 8 : 4); break;
    case FAST_RET:
    case FAST_INT3:
      if (rex) return false;
      in->kind = SCAN_KIND_STOP;
      n = p;
      break;
    case FAST_CALL32:
    case FAST_JMP32:
    case FAST_JCC32:
    case FAST_JMP8:
    case FAST_JCC8: {
      if (rex) return false;
      bool wide = form == FAST_CALL32 || form == FAST_JMP32 || form == FAST_JCC32;
      n = p + (wide ? 4 : 1);
      if (n > len) return false;
      in->kind = form == FAST_CALL32 ? SCAN_KIND_CALL
                 : form == FAST_JMP32 || form == FAST_JMP8 ? SCAN_KIND_JMP
                                                            : SCAN_KIND_COND_BRANCH;
      in->has_rel = true;
      in->rel = wide ? scan_load_i32(b + p) : int8_t(b[p]);
      break;
    }
    case FAST_MODRM:
    case FAST_MODRM_IMM8:
    case FAST_MODRM_IMM32:
    case FAST_GROUP3:
    case FAST_MOV_RM_IMM8:
    case FAST_MOV_RM_IMM32:
    case FAST_LEA: {
      if (len <= p) return false;
      uint8_t modrm = b[p];
      unsigned reg = (modrm >> 3) & 7;
      bool rip;
      int32_t disp = 0;
      n = p + scan_modrm_length(b + p, len - p, &rip, &disp);
      switch (form) {
        case FAST_MODRM_IMM8: n += 1; break;
        case FAST_MODRM_IMM32: n += 4; break;
        case FAST_GROUP3: n += reg >= 2 ? 0 : op == 0xf6 ? 1 : 4; break;
        case FAST_MOV_RM_IMM8:
          if (reg != 0) return false;
          n += 1;
          break;
        case FAST_MOV_RM_IMM32:
          if (reg != 0) return false;
          n += 4;
          break;
        case FAST_LEA:
          if ((modrm >> 6) == 3) return false;  // lea needs a memory operand
          in->kind = SCAN_KIND_LEA;
          in->has_rip = rip;
          in->disp = disp;
          break;
        default: break;
      }
      break;
    }
    default: return false;
  }
  if (n > len || n > 15) return false;
  in->length = uint8_t(n);
  return true;
}

// Decodes one instruction from at most len bytes; false when the bytes do not decode.
inline bool scan_decode(const ZydisDecoder* dec, const uint8_t* bytes, uint64_t len,
                        ScanInsn* in) {
  if (scan_decode_fast(bytes, len, in)) return true;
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
