// Hand-checked edge cases of the vector interpreter, on every host: upper-lane rules of legacy
// and VEX forms, scalar moves, NaN and zero rules of min, conversion limits, exact reciprocals,
// shift counts, half precision, flags, masked accesses, the AMD-only members and the declines.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "guest_arena.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(vec_units)

namespace {

const ZoInsn *unit(const char *name) {
  static uint64_t base = place_guest(vec_units_image, vec_units_image_size, vec_units_mem_size);
  return &zocpu_block(guest_symbol(base, vec_units_syms, vec_units_sym_count, name))->insns[0];
}

struct VecUnit : ::testing::Test {
  ZoCpu cpu{};
  alignas(32) uint8_t mem[64]{};
  void SetUp() override {
    cpu.mxcsr = 0x1F80;
    cpu.flags = 2;
    cpu.r[ZO_RSI] = (uint64_t)mem;
    for (int i = 0; i < 16; i++)
      for (int b = 0; b < 32; b++) cpu.v[i].b[b] = (uint8_t)(0xA0 + i + b);
  }
  void exec(const char *name) { ASSERT_EQ(zocpu_exec_vec(&cpu, unit(name)), 1) << name; }
  static uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
  }
  static float fl(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
  }
};

TEST_F(VecUnit, LegacyScalarKeepsUpperBytesAndVexClearsThem) {
  ZoVec before = cpu.v[0];
  cpu.v[0].f[0] = 1.5f;
  cpu.v[1].f[0] = 2.0f;
  exec("u_addss");
  EXPECT_EQ(cpu.v[0].f[0], 3.5f);
  EXPECT_EQ(memcmp(cpu.v[0].b + 4, before.b + 4, 28), 0);

  cpu.v[1].f[0] = 1.0f;
  cpu.v[2].f[0] = 0.25f;
  ZoVec src1 = cpu.v[1];
  exec("u_vaddss");
  EXPECT_EQ(cpu.v[0].f[0], 1.25f);
  EXPECT_EQ(memcmp(cpu.v[0].b + 4, src1.b + 4, 12), 0);
  for (int b = 16; b < 32; b++) EXPECT_EQ(cpu.v[0].b[b], 0) << b;
}

TEST_F(VecUnit, FullLoadsPreserveOrClearTheUpperHalf) {
  for (int i = 0; i < 16; i++) mem[i] = (uint8_t)i;
  ZoVec before = cpu.v[2];
  exec("u_movaps_load");
  EXPECT_EQ(memcmp(cpu.v[2].b, mem, 16), 0);
  EXPECT_EQ(memcmp(cpu.v[2].b + 16, before.b + 16, 16), 0);
  exec("u_vmovaps_load");
  for (int b = 16; b < 32; b++) EXPECT_EQ(cpu.v[2].b[b], 0);
}

TEST_F(VecUnit, ScalarMovesByForm) {
  uint32_t x = 0x11223344;
  memcpy(mem, &x, 4);
  ZoVec before = cpu.v[0];
  exec("u_movss_load");  // legacy load: bytes 4-15 zero, 16-31 kept
  EXPECT_EQ(cpu.v[0].d[0], x);
  for (int b = 4; b < 16; b++) EXPECT_EQ(cpu.v[0].b[b], 0);
  EXPECT_EQ(memcmp(cpu.v[0].b + 16, before.b + 16, 16), 0);
  exec("u_vmovss_load");
  for (int b = 4; b < 32; b++) EXPECT_EQ(cpu.v[0].b[b], 0);

  before = cpu.v[0];
  exec("u_movss_reg");  // legacy register form: only the low 4 bytes change
  EXPECT_EQ(cpu.v[0].d[0], cpu.v[1].d[0]);
  EXPECT_EQ(memcmp(cpu.v[0].b + 4, before.b + 4, 28), 0);
  exec("u_vmovss_reg");  // xmm1 with its low 4 bytes from xmm2, upper half cleared
  EXPECT_EQ(cpu.v[0].d[0], cpu.v[2].d[0]);
  EXPECT_EQ(memcmp(cpu.v[0].b + 4, cpu.v[1].b + 4, 12), 0);
  for (int b = 16; b < 32; b++) EXPECT_EQ(cpu.v[0].b[b], 0);
}

TEST_F(VecUnit, MinGivesTheSecondSourceForNaNAndZeros) {
  cpu.v[0].f[0] = NAN;
  cpu.v[1].f[0] = 7.0f;
  cpu.v[0].f[1] = -0.0f;
  cpu.v[1].f[1] = 0.0f;
  cpu.v[0].f[2] = 0.0f;
  cpu.v[1].f[2] = -0.0f;
  cpu.v[0].f[3] = 1.0f;
  cpu.v[1].f[3] = fl(0x7FC00001);
  exec("u_minps");
  EXPECT_EQ(cpu.v[0].f[0], 7.0f);
  EXPECT_EQ(bits(cpu.v[0].f[1]), 0u);
  EXPECT_EQ(bits(cpu.v[0].f[2]), 0x80000000u);
  EXPECT_EQ(bits(cpu.v[0].f[3]), 0x7FC00001u);
}

TEST_F(VecUnit, FloatToIntegerLimitsAndRounding) {
  const float in[4] = {3.0e9f, 2.5f, -2147483648.0f, NAN};
  memcpy(cpu.v[1].f, in, 16);
  exec("u_cvttps2dq");
  EXPECT_EQ(cpu.v[0].d[0], 0x80000000u);
  EXPECT_EQ(cpu.v[0].sd[1], 2);
  EXPECT_EQ(cpu.v[0].sd[2], INT32_MIN);
  EXPECT_EQ(cpu.v[0].d[3], 0x80000000u);
  struct {
    uint32_t rc;
    int32_t want;
  } modes[] = {{0, 2}, {1, 2}, {2, 3}, {3, 2}};
  for (auto m : modes) {
    cpu.mxcsr = 0x1F80 | m.rc << 13;
    exec("u_cvtps2dq");
    EXPECT_EQ(cpu.v[0].sd[1], m.want) << "rc " << m.rc;
  }
  cpu.v[1].f[1] = -2.5f;
  cpu.mxcsr = 0x1F80 | 1u << 13;
  exec("u_cvtps2dq");
  EXPECT_EQ(cpu.v[0].sd[1], -3);
}

TEST_F(VecUnit, RoundingFamilyUsesMxcsrWhenBitTwoIsSet) {
  const float in[4] = {2.5f, -2.5f, 0.5f, -0.0f};
  memcpy(cpu.v[1].f, in, 16);
  cpu.mxcsr = 0x1F80 | 2u << 13;  // up
  exec("u_roundps_mxcsr");
  EXPECT_EQ(cpu.v[0].f[0], 3.0f);
  EXPECT_EQ(cpu.v[0].f[1], -2.0f);
  EXPECT_EQ(cpu.v[0].f[2], 1.0f);
  EXPECT_EQ(bits(cpu.v[0].f[3]), 0x80000000u);
}

TEST_F(VecUnit, ReciprocalIsExact) {
  const float in[4] = {3.0f, -0.0f, INFINITY, 1e-40f};
  memcpy(cpu.v[1].f, in, 16);
  exec("u_rcpps");
  EXPECT_EQ(bits(cpu.v[0].f[0]), 0x3EAAAAABu);  // the float nearest 1/3
  EXPECT_EQ(bits(cpu.v[0].f[1]), 0xFF800000u);
  EXPECT_EQ(bits(cpu.v[0].f[2]), 0u);
  EXPECT_EQ(cpu.v[0].f[3], 1.0f / 1e-40f);  // a denormal input is not flushed
}

TEST_F(VecUnit, ShiftCountsAtAndBeyondTheLaneWidth) {
  for (int i = 0; i < 8; i++) cpu.v[0].w[i] = (uint16_t)(0x8001 + i);
  exec("u_psllw_16");
  for (int i = 0; i < 8; i++) EXPECT_EQ(cpu.v[0].w[i], 0);
  cpu.v[0].q[0] = 0x80007FFF12348000ull;
  cpu.v[1].q[0] = 40;
  cpu.v[1].q[1] = 0;
  exec("u_psraw_xmm");
  EXPECT_EQ(cpu.v[0].q[0], 0xFFFF00000000FFFFull);
}

TEST_F(VecUnit, HalfConversionRoundsToNearestWhateverTheImmediate) {
  const float in[4] = {65520.0f, 65504.0f, 1.0f, -NAN};
  memcpy(cpu.v[1].f, in, 16);
  exec("u_vcvtps2ph");  // immediate 3 would truncate 65520 to 0x7BFF
  EXPECT_EQ(cpu.v[0].w[0], 0x7C00);
  EXPECT_EQ(cpu.v[0].w[1], 0x7BFF);
  EXPECT_EQ(cpu.v[0].w[2], 0x3C00);
  EXPECT_EQ(cpu.v[0].w[3], 0xFE00);
  for (int b = 8; b < 32; b++) EXPECT_EQ(cpu.v[0].b[b], 0);
}

TEST_F(VecUnit, PtestFlags) {
  cpu.flags = 2 | F_ARITH;
  cpu.v[0].q[0] = 0xF0;
  cpu.v[0].q[1] = 0;
  cpu.v[1].q[0] = 0x0F;
  cpu.v[1].q[1] = 0;
  exec("u_ptest");  // disjoint: ZF; b has bits outside a: no CF; the other four cleared
  EXPECT_EQ(cpu.flags, 2u | F_ZF);
  cpu.v[1].q[0] = 0x30;
  exec("u_ptest");
  EXPECT_EQ(cpu.flags, 2u | F_CF);
}

TEST_F(VecUnit, Sse4aBitFields) {
  cpu.v[0].q[0] = 0x123456789ABCDEF0ull;
  cpu.v[0].q[1] = 0x5555;
  exec("u_extrq_imm");  // 8 bits from bit 4
  EXPECT_EQ(cpu.v[0].q[0], 0xEFull);
  EXPECT_EQ(cpu.v[0].q[1], 0u);  // undefined by the architecture; cleared as the hardware does

  cpu.v[0].q[0] = 0x123456789ABCDEF0ull;
  cpu.v[1].q[0] = (16u << 8) | 0;  // length 0 = 64 bits from bit 16
  exec("u_extrq_reg");
  EXPECT_EQ(cpu.v[0].q[0], 0x0000123456789ABCull);

  cpu.v[0].q[0] = 0xFFFFFFFFFFFFFFFFull;
  cpu.v[1].q[0] = 0x12;
  exec("u_insertq_imm");  // 8 bits of 0x12 at bit 4
  EXPECT_EQ(cpu.v[0].q[0], 0xFFFFFFFFFFFFF12Full);

  cpu.v[0].q[0] = 0;
  cpu.v[1].q[0] = 0xABCD;
  cpu.v[1].q[1] = (32u << 8) | 16;  // 16 bits at bit 32
  exec("u_insertq_reg");
  EXPECT_EQ(cpu.v[0].q[0], 0x0000ABCD00000000ull);
}

TEST_F(VecUnit, ScalarNonTemporalStores) {
  memset(mem, 0xEE, 16);
  cpu.v[0].q[0] = 0x1122334455667788ull;
  exec("u_movntss");
  EXPECT_EQ(mem[0], 0x88);
  EXPECT_EQ(mem[3], 0x55);
  EXPECT_EQ(mem[4], 0xEE);
  exec("u_movntsd");
  uint64_t q;
  memcpy(&q, mem, 8);
  EXPECT_EQ(q, 0x1122334455667788ull);
  EXPECT_EQ(mem[8], 0xEE);
}

TEST_F(VecUnit, CarrylessMultiply) {
  cpu.v[0].q[1] = 0x8000000000000003ull;
  cpu.v[1].q[1] = 0x8000000000000003ull;
  exec("u_pclmul");  // high halves: (x^63 + x + 1)^2 = x^126 + x^2 + 1
  EXPECT_EQ(cpu.v[0].q[0], 0x5ull);
  EXPECT_EQ(cpu.v[0].q[1], 0x4000000000000000ull);
}

TEST_F(VecUnit, MaskedMovesNeverTouchMaskedOffLanes) {
  long page = sysconf(_SC_PAGESIZE);
  uint8_t *p = (uint8_t *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(mprotect(p + page, page, PROT_NONE), 0);
  float *last = (float *)(p + page - 16);  // four readable lanes, then the guard page
  for (int i = 0; i < 4; i++) last[i] = 1.0f + i;
  cpu.r[ZO_RSI] = (uint64_t)last;
  for (int i = 0; i < 8; i++) cpu.v[1].d[i] = (i == 0 || i == 2) ? 0x80000000u : 0x7FFFFFFFu;
  exec("u_vmaskmovps_load");
  EXPECT_EQ(cpu.v[0].f[0], 1.0f);
  EXPECT_EQ(cpu.v[0].d[1], 0u);
  EXPECT_EQ(cpu.v[0].f[2], 3.0f);
  for (int i = 3; i < 8; i++) EXPECT_EQ(cpu.v[0].d[i], 0u);
  for (int i = 0; i < 8; i++) cpu.v[2].f[i] = 10.0f + i;
  exec("u_vmaskmovps_store");
  EXPECT_EQ(last[0], 10.0f);
  EXPECT_EQ(last[1], 2.0f);
  EXPECT_EQ(last[2], 12.0f);
  munmap(p, 2 * page);

  memset(mem, 0, 32);
  cpu.r[ZO_RDI] = (uint64_t)mem + 8;
  for (int i = 0; i < 16; i++) {
    cpu.v[0].b[i] = (uint8_t)(i + 1);
    cpu.v[1].b[i] = (i % 3 == 0) ? 0x80 : 0x7F;
  }
  exec("u_maskmovdqu");
  for (int i = 0; i < 16; i++) EXPECT_EQ(mem[8 + i], i % 3 == 0 ? i + 1 : 0) << i;
  EXPECT_EQ(mem[7], 0);
}

// String forms that share a mnemonic with SSE members, and families the interpreter does not
// execute, are declined so the next interpreter (or the stop) sees them.
TEST_F(VecUnit, NonMembersAreDeclined) {
  for (const char *name : {"u_movsd_string", "u_cmpsd_string", "u_aesenc",
                           "u_sha256rnds2", "u_vfmadd132pd", "u_vaddps_zmm", "u_vpermd"}) {
    ZoCpu before = cpu;
    EXPECT_EQ(zocpu_exec_vec(&cpu, unit(name)), 0) << name;
    EXPECT_EQ(memcmp(&before, &cpu, sizeof cpu), 0) << name;
  }
}

using VecUnitDeathTest = VecUnit;

TEST_F(VecUnitDeathTest, OperandsOfAnotherKindStop) {
  ZoInsn bad_source = *unit("u_addss");
  bad_source.ops[1].reg_class = ZO_RC_X87;
  EXPECT_EXIT(zocpu_exec_vec(&cpu, &bad_source), ::testing::ExitedWithCode(30), "vector operand");
  ZoInsn bad_destination = *unit("u_movntss");
  bad_destination.ops[0].kind = ZO_OP_IMM;
  EXPECT_EXIT(zocpu_exec_vec(&cpu, &bad_destination), ::testing::ExitedWithCode(30), "vector destination");
}

// The integer interpreter's step reaches vector members directly; a form the vector interpreter
// declines (a 512-bit EVEX form of a member's mnemonic) still goes on to x87 and then the stop.
TEST_F(VecUnitDeathTest, SteppingExecutesMembersAndStopsOnDeclinedForms) {
  const ZoInsn *add = unit("u_addss");
  cpu.v[0].f[0] = 1.5f;
  cpu.v[1].f[0] = 2.0f;
  cpu.rip = 0x1000;
  EXPECT_EQ(zocpu_step(&cpu, add), 0x1000u + add->length);
  EXPECT_EQ(cpu.v[0].f[0], 3.5f);
  EXPECT_EXIT(zocpu_step(&cpu, unit("u_vaddps_zmm")), ::testing::ExitedWithCode(30), "unsupported instruction");
}

}  // namespace
