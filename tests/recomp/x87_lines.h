// Every instruction of the x87 harness's snippets (tests/guest/x87_snippets.S) but their ret, one
// per snippet line, in a fixed order shared by the line writer and the test.
#pragma once
#include <Zydis/Zydis.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "guest_image.h"

TARV_GUEST_DECLARE(x87_snippets)

struct X87Line {
  std::string name;  // snippet name and the instruction's index in it
  std::vector<uint8_t> bytes;
};

inline std::vector<X87Line> x87_lines() {
  ZydisDecoder dec;
  ZydisDecoderInit(&dec, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  std::vector<X87Line> out;
  for (unsigned long i = 0; i < x87_snippets_sym_count; i++) {
    const TarvGuestSym &s = x87_snippets_syms[i];
    for (unsigned long p = s.offset, k = 0; p < s.offset + s.size; k++) {
      ZydisDecodedInstruction d;
      if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&dec, nullptr, x87_snippets_image + p, s.offset + s.size - p, &d))) break;
      if (d.mnemonic == ZYDIS_MNEMONIC_RET) break;
      out.push_back({std::string(s.name) + "." + std::to_string(k),
                     std::vector<uint8_t>(x87_snippets_image + p, x87_snippets_image + p + d.length)});
      p += d.length;
    }
  }
  return out;
}
