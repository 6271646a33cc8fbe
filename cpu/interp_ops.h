// The interpreter's dense operation numbers and the per-mnemonic tables that map decoder
// mnemonics onto them (one byte load and one dense switch per instruction).
#pragma once
#include <Zydis/Zydis.h>

#include "zocpu.h"

namespace zo {

// X(mnemonic): every mnemonic the integer interpreter executes itself. Conditional
// jumps, sets and moves come from the condition-code table instead.
#define ZO_INTERP_MNEMONICS(X)                                                                   \
  X(ADD) X(ADC) X(SUB) X(SBB) X(CMP) X(AND) X(OR) X(XOR)  \
  X(TEST) X(INC) X(DEC) X(NEG) X(NOT)                                  \
  X(SHL) X(SHR) X(SAR) X(ROL) X(ROR) X(RCL) X(RCR)            \
  X(SHLD) X(SHRD)                                                                    \
  X(MUL) X(IMUL) X(DIV) X(IDIV)                                            \
  X(BT) X(BTS) X(BTR) X(BTC)                                                  \
  X(BSF) X(BSR) X(LZCNT) X(TZCNT) X(POPCNT)                      \
  X(ANDN) X(BEXTR) X(BLSI) X(BLSMSK) X(BLSR)                    \
  X(XADD) X(XCHG) X(CMPXCHG) X(CMPXCHG8B) X(CMPXCHG16B)                   \
  X(MOV) X(MOVZX) X(MOVSX) X(MOVSXD) X(MOVBE) X(BSWAP)   \
  X(LEA) X(CBW) X(CWDE) X(CDQE) X(CWD) X(CDQ) X(CQO)        \
  X(PUSH) X(POP) X(PUSHFQ) X(POPFQ) X(PUSHF) X(POPF) X(LEAVE)                 \
  X(LAHF) X(SAHF) X(CLC) X(STC) X(CMC) X(CLD) X(STD)        \
  X(JMP) X(CALL) X(RET) X(LOOP) X(LOOPE) X(LOOPNE)          \
  X(JRCXZ) X(JECXZ)                                                                \
  X(CPUID) X(RDTSC) X(RDTSCP) X(XGETBV) X(MFENCE)          \
  X(NOP) X(PAUSE) X(ENDBR64) X(LFENCE) X(SFENCE) X(CLFLUSH)        \
  X(CLDEMOTE) X(PREFETCH) X(PREFETCHNTA) X(PREFETCHT0) X(PREFETCHT1)    \
  X(PREFETCHT2) X(PREFETCHW) X(INT3)                                             \
  X(MOVSB) X(MOVSW) X(MOVSD) X(MOVSQ)                                \
  X(LODSB) X(LODSW) X(LODSD) X(LODSQ)                                \
  X(STOSB) X(STOSW) X(STOSD) X(STOSQ)                                \
  X(CMPSB) X(CMPSW) X(CMPSD) X(CMPSQ)                                \
  X(SCASB) X(SCASW) X(SCASD) X(SCASQ)

enum Op : uint8_t {
  OP_OTHER = 0,  // not an integer mnemonic: offered to the vector and x87 interpreters
  OP_JCC,
  OP_SETCC,
  OP_CMOVCC,
#define ZO_OP_ENUM(mnemonic) OP_##mnemonic,
  ZO_INTERP_MNEMONICS(ZO_OP_ENUM)
#undef ZO_OP_ENUM
  OP_COUNT
};
static_assert(OP_COUNT < 256, "operation numbers fit a byte");

constexpr uint32_t kMnemonicCount = ZYDIS_MNEMONIC_MAX_VALUE + 1;

// Condition code per mnemonic (0xFF: none) and kind (1 jump, 2 set, 3 move, 0 none).
extern uint8_t cc_table[kMnemonicCount];
extern uint8_t kind_table[kMnemonicCount];
// Operation per mnemonic; all zero (OP_OTHER) until the tables are built.
extern uint8_t op_table[kMnemonicCount];

bool condition_tables_ready();
// Points every mnemonic at the handler of its operation (part of building the tables).
void install_handlers();

}  // namespace zo
