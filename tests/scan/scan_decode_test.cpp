// The scanner decodes in the decoder's minimal mode and reads branch targets and RIP-relative
// displacements from raw fields; a full decode of the operands is the oracle for that.
#include <gtest/gtest.h>

#include <random>

#include "insn.h"
#include "scan.h"
#include "scan_harness.h"

namespace {

bool is_rel_imm(const ZydisDecodedOperand& op) {
  return op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative;
}

bool is_rip_rel(const ZydisDecodedOperand& op) {
  return op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP &&
         op.mem.index == ZYDIS_REGISTER_NONE;
}

// The rules' own wording: the first visible operand for call, jmp and conditional branches,
// every visible operand for lea (and for call/jmp in the candidate rule).
bool reference_decode(const ZydisDecoder* full, const uint8_t* b, uint64_t len, ScanInsn* in) {
  ZydisDecodedInstruction zi;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(full, b, len, &zi, ops))) return false;
  *in = ScanInsn{zi.length, uint8_t(scan_kind_of(zi)), false, false, 0, 0};
  uint8_t n = zi.operand_count_visible;
  switch (in->kind) {
    case SCAN_KIND_CALL:
    case SCAN_KIND_JMP:
      for (uint8_t i = 1; i < n; i++) EXPECT_FALSE(is_rel_imm(ops[i]) || is_rip_rel(ops[i]));
      [[fallthrough]];
    case SCAN_KIND_COND_BRANCH:
      if (n > 0 && is_rel_imm(ops[0])) {
        in->has_rel = true;
        in->rel = ops[0].imm.value.s;
      } else if (n > 0 && in->kind != SCAN_KIND_COND_BRANCH && is_rip_rel(ops[0])) {
        in->has_rip = true;
        in->disp = ops[0].mem.disp.value;
      }
      break;
    case SCAN_KIND_LEA:
      for (uint8_t i = 0; i < n; i++) {
        if (is_rip_rel(ops[i])) {
          in->has_rip = true;
          in->disp = ops[i].mem.disp.value;
        }
      }
      break;
    default: break;
  }
  return true;
}

// Decodes at every offset of bytes both ways; returns how many offsets decoded.
size_t compare_everywhere(const std::vector<uint8_t>& bytes) {
  ZydisDecoder fast, full;
  scan_init_decoder(&fast);
  ZydisDecoderInit(&full, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  size_t decoded = 0;
  for (size_t p = 0; p < bytes.size(); p++) {
    uint64_t len = std::min<uint64_t>(15, bytes.size() - p);
    ScanInsn a{}, b{};
    bool ok_fast = scan_decode(&fast, bytes.data() + p, len, &a);
    bool ok_full = reference_decode(&full, bytes.data() + p, len, &b);
    EXPECT_EQ(ok_fast, ok_full) << "offset " << p;
    if (!ok_fast || !ok_full) continue;
    decoded++;
    bool same = a.length == b.length && a.kind == b.kind && a.has_rel == b.has_rel &&
                a.has_rip == b.has_rip && a.rel == b.rel && a.disp == b.disp;
    EXPECT_TRUE(same) << "offset " << p << " length " << int(a.length) << "/" << int(b.length)
                      << " kind " << int(a.kind) << "/" << int(b.kind);
    if (!same) break;
  }
  return decoded;
}

TEST(ScanDecode, MinimalModeAgreesWithFullOperandDecodeOnRealCode) {
  std::vector<uint8_t> zlib = read_file_bytes("/usr/lib/x86_64-linux-gnu/libz.so.1");
  if (zlib.empty()) GTEST_SKIP() << "no libz.so.1 on this machine";
  EXPECT_GT(compare_everywhere(zlib), zlib.size() / 2);
}

TEST(ScanDecode, MinimalModeAgreesWithFullOperandDecodeOnRandomBytes) {
  std::mt19937_64 rng(4242);  // fixed random start value
  std::vector<uint8_t> bytes(200000);
  // Favour prefixes and branch, lea and ModRM opcodes so that the interesting forms are common.
  const uint8_t hot[] = {0x66, 0x67, 0xf2, 0xf3, 0x48, 0x41, 0x8d, 0xff, 0xe8, 0xe9, 0xeb,
                         0x0f, 0x80, 0x84, 0x70, 0x05, 0x15, 0x25, 0x3d, 0xe3, 0xe2, 0xc4, 0x62};
  for (uint8_t& b : bytes) b = rng() % 2 ? hot[rng() % sizeof hot] : uint8_t(rng());
  EXPECT_GT(compare_everywhere(bytes), 1000u);
}

TEST(ScanDecode, FixtureCodeAgrees) {
  std::vector<uint8_t> elf = read_file_bytes(fixture_path("scan_rules.elf"));
  EXPECT_GT(compare_everywhere(elf), 100u);
}

}  // namespace

namespace {

// A longer check on request: SCAN_DECODE_FILE names any file to compare at every offset.
TEST(ScanDecode, AgreesOnTheFileNamedBySCAN_DECODE_FILE) {
  const char* path = getenv("SCAN_DECODE_FILE");
  if (!path) GTEST_SKIP() << "SCAN_DECODE_FILE not set";
  std::vector<uint8_t> bytes = read_file_bytes(path);
  EXPECT_GT(compare_everywhere(bytes), bytes.size() / 4);
}

}  // namespace
