// Operand evaluation and the ordered, locked guest memory primitives.
#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "zocpu.h"

namespace {

// Builds operand records by hand and passes them to zocpu_read, zocpu_write and zocpu_addr, then
// drives the locked primitives on host buffers, whose addresses serve directly as guest addresses.
// The operand builders start from a zeroed record; a register operand has its base and index
// marked absent. Operand tests take their ZoCpu and ZoInsn from a fixture that is new for every
// test, while the locked tests make a ZoCpu of their own. Unsupported cases must end the process
// with status 30, so they run in a child.
ZoOperand reg_op(int r, int size, int high8 = 0, int cls = ZO_RC_GPR) {
  ZoOperand o{};
  o.kind = ZO_OP_REG;
  o.reg_class = (uint8_t)cls;
  o.reg = (uint8_t)r;
  o.size = (uint8_t)size;
  o.high8 = (uint8_t)high8;
  o.base = o.index = ZO_REG_NONE;
  return o;
}

// With the defaults this is a plain [base]. ZO_REG_NONE as base or index leaves that part out of
// the sum, and a negative displacement is passed as its 64-bit two's complement.
ZoOperand mem_op(int size, int base, int index = ZO_REG_NONE, int scale = 1, uint64_t disp = 0, int seg = 0) {
  ZoOperand o{};
  o.kind = ZO_OP_MEM;
  o.size = (uint8_t)size;
  o.base = (uint8_t)base;
  o.index = (uint8_t)index;
  o.scale = (uint8_t)scale;
  o.value = disp;
  o.segment = (uint8_t)seg;
  return o;
}

ZoOperand imm_op(uint64_t v, int size) {
  ZoOperand o{};
  o.kind = ZO_OP_IMM;
  o.size = (uint8_t)size;
  o.value = v;
  return o;
}

struct Fixture : ::testing::Test {
  ZoCpu cpu{};
  ZoInsn insn{};
  void SetUp() override {
    // Bit 1 of the x86 flags register always reads as 1, so 2 is the value with no flag set.
    cpu.flags = 2;
    // Operands relative to rip count from the next instruction, so address evaluation needs a
    // length.
    insn.length = 7;
  }
};

using Operands = Fixture;

TEST_F(Operands, EffectiveAddressCombinesEveryPart) {
  cpu.r[ZO_RBX] = 0x1000;
  cpu.r[ZO_RCX] = 0x10;
  cpu.fs_base = 0x700000;
  cpu.gs_base = 0x800000;
  cpu.rip = 0x1000;
  struct Case {
    ZoOperand op;
    uint64_t address;
  } cases[] = {
      {mem_op(4, ZO_RBX, ZO_RCX, 4, 0x8), 0x1048},
      {mem_op(4, ZO_RBX, ZO_REG_NONE, 1, (uint64_t)-0x10), 0xFF0},
      {mem_op(8, ZO_BASE_RIP, ZO_REG_NONE, 1, 0x10), 0x1017},  // 7-byte instruction at 0x1000
      {mem_op(8, ZO_REG_NONE, ZO_REG_NONE, 1, 0x28, ZO_SEG_FS), 0x700028},
      {mem_op(8, ZO_RBX, ZO_REG_NONE, 1, 0, ZO_SEG_GS), 0x801000},
      {mem_op(8, ZO_REG_NONE, ZO_RCX, 8, 0), 0x80},
  };
  // First case: 0x1000 + 0x10 * 4 + 8 = 0x1048. A segment base is added on top, as in 0x800000 +
  // 0x1000.
  for (const Case &c : cases) EXPECT_EQ(zocpu_addr(&cpu, &insn, &c.op), c.address);
  ZoOperand lea = mem_op(8, ZO_RBX, ZO_RCX, 2, 1);
  lea.kind = ZO_OP_ADDR;
  // Reading a ZO_OP_ADDR operand returns the address, 0x1000 + 0x10 * 2 + 1, and must not load
  // from it: nothing is set up there.
  EXPECT_EQ(zocpu_read(&cpu, &insn, &lea), 0x1021u);
}

TEST_F(Operands, MisalignedLoadsEqualAlignedOnesAndZeroExtend) {
  alignas(16) uint8_t buf[32];
  for (int i = 0; i < 32; i++) buf[i] = (uint8_t)(0xA0 + i);
  for (int size : {1, 2, 4, 8})
    for (int offset = 0; offset < 9; offset++) {
      cpu.r[ZO_RBX] = (uint64_t)(buf + offset);
      ZoOperand m = mem_op(size, ZO_RBX);
      uint64_t expect = 0;
      // Copies into the low bytes of a zeroed word, which gives the zero-extended little-endian
      // value: size 2 at offset 1 takes A1 A2 and expects 0xA2A1.
      memcpy(&expect, buf + offset, (size_t)size);
      EXPECT_EQ(zocpu_read(&cpu, &insn, &m), expect) << size << "@" << offset;
      EXPECT_EQ(zo_load((uint64_t)(buf + offset), size), expect);
    }
}

TEST_F(Operands, StoresWriteExactlyTheirBytes) {
  for (int size : {1, 2, 4, 8})
    for (int offset = 0; offset < 9; offset++) {
      alignas(16) uint8_t buf[32];
      memset(buf, 0xEE, sizeof buf);
      cpu.r[ZO_RDI] = (uint64_t)(buf + offset);
      ZoOperand m = mem_op(size, ZO_RDI);
      zocpu_write(&cpu, &insn, &m, 0x0102030405060708ull);
      uint64_t v = 0x0102030405060708ull;
      for (int i = 0; i < 32; i++) {
        // Inside the written unit the low bytes of the value are expected, lowest first, so size 2
        // stores 08 07; every other byte must keep the 0xEE fill.
        uint8_t want = (i >= offset && i < offset + size) ? ((uint8_t *)&v)[i - offset] : 0xEE;
        ASSERT_EQ(buf[i], want) << size << "@" << offset << " byte " << i;
      }
    }
}

TEST_F(Operands, RegisterWritesFollowTheWidthRules) {
  struct Case {
    ZoOperand op;
    uint64_t after;
  } cases[] = {
      {reg_op(ZO_RAX, 8), 0x1122334455667788ull},
      {reg_op(ZO_RAX, 4), 0x55667788ull},
      {reg_op(ZO_RAX, 2), 0xFFFFFFFFFFFF7788ull},
      {reg_op(ZO_RAX, 1), 0xFFFFFFFFFFFFFF88ull},
      {reg_op(ZO_RAX, 1, 1), 0xFFFFFFFFFFFF88FFull},
  };
  for (const Case &c : cases) {
    // Starting from all ones shows which bits a write keeps: 4 bytes clear the upper half of the
    // register, while 2 and 1 bytes leave the rest alone.
    cpu.r[ZO_RAX] = ~0ull;
    zocpu_write(&cpu, &insn, &c.op, 0x1122334455667788ull);
    EXPECT_EQ(cpu.r[ZO_RAX], c.after);
  }
  cpu.r[ZO_RCX] = 0x1234;
  // ch is bits 8 to 15 of rcx, so 0x1234 reads as 0x12.
  ZoOperand ch = reg_op(ZO_RCX, 1, 1);
  EXPECT_EQ(zocpu_read(&cpu, &insn, &ch), 0x12u);
  ZoOperand cx = reg_op(ZO_RCX, 2);
  EXPECT_EQ(zocpu_read(&cpu, &insn, &cx), 0x1234u);
  cpu.v[3].q[0] = 0xAABBCCDDEEFF0011ull;
  ZoOperand x3 = reg_op(3, 4, 0, ZO_RC_VEC);
  EXPECT_EQ(zocpu_read(&cpu, &insn, &x3), 0xEEFF0011u);
  // An immediate is cut to its size, so -1 in one byte reads as 0xFF; with size 0, below, the full
  // 64 bits come back.
  ZoOperand imm = imm_op((uint64_t)-1, 1);
  EXPECT_EQ(zocpu_read(&cpu, &insn, &imm), 0xFFu);
  ZoOperand imm0 = imm_op((uint64_t)-2, 0);
  EXPECT_EQ(zocpu_read(&cpu, &insn, &imm0), (uint64_t)-2);
}

TEST_F(Operands, SegmentLoadsReachTheThreadPointerAndTheTcbField) {
  // A thread of its own has its own CPU record, so the test does not work on the main thread's.
  std::thread([] {
    alignas(8) static uint64_t tcb_block[4] = {0x5151515151515151ull, 2, 3, 4};
    zocpu_set_tls_displacement(0x28);
    zocpu_set_thread_pointer((uint64_t)tcb_block);
    ZoCpu *cpu = zocpu_current_cpu();
    ZoInsn insn{};
    insn.length = 9;
    ZoOperand fs0 = mem_op(8, ZO_REG_NONE, ZO_REG_NONE, 1, 0, ZO_SEG_FS);
    ZoOperand gs = mem_op(8, ZO_REG_NONE, ZO_REG_NONE, 1, 0x28, ZO_SEG_GS);
    EXPECT_EQ(zocpu_read(cpu, &insn, &fs0), 0x5151515151515151ull);
    // gs:[0x28] yields the thread pointer itself. It is not a load from tcb_block, whose 32 bytes
    // end before offset 0x28.
    EXPECT_EQ(zocpu_read(cpu, &insn, &gs), (uint64_t)tcb_block);
    // Reset, so that the displacement set above does not outlast the test.
    zocpu_set_tls_displacement(0);
  }).join();
}

using OperandsDeathTest = Fixture;

TEST_F(OperandsDeathTest, UnsupportedOperandsStopWithTheReport) {
  struct Case {
    bool write;
    ZoOperand op;
    const char *message;
  } cases[] = {
      {false, reg_op(1, 10, 0, ZO_RC_X87), "read of an unsupported register kind"},
      {false, reg_op(0x5f, 2, 0, ZO_RC_OTHER), "read of an unsupported register kind"},
      {false, ZoOperand{}, "read of an empty operand"},
      {true, imm_op(1, 4), "write to an unsupported operand"},
      {true, reg_op(2, 16, 0, ZO_RC_VEC), "write to an unsupported operand"},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          if (c.write)
            zocpu_write(&cpu, &insn, &c.op, 1);
          else
            zocpu_read(&cpu, &insn, &c.op);
        },
        ::testing::ExitedWithCode(30), std::string("STOP: zocpu: ") + c.message);
  }
}

// Locked primitives at every alignment a unit of 1-8 bytes can have inside 16 bytes.
TEST(LockedAccess, CompareAndSwapAtEveryAlignmentWithinSixteenBytes) {
  ZoCpu cpu{};
  for (int n : {1, 2, 4, 8})
    for (int offset = 0; offset + n <= 16; offset++) {
      alignas(16) uint8_t buf[32];
      memset(buf, 0x11, sizeof buf);
      uint64_t a = (uint64_t)buf + offset;
      // A shift by 64 bits would be undefined, so 8 bytes get their mask separately; n = 2 gives
      // 0xFFFF.
      uint64_t mask = n == 8 ? ~0ull : (1ull << (8 * n)) - 1;
      uint64_t start = 0x1111111111111111ull & mask, old;
      // The expected value differs in one bit, so the exchange must fail, leave memory as it was
      // and report the current value in old.
      EXPECT_FALSE(zocpu_cas(&cpu, nullptr, a, n, start ^ 1, 0x42, &old)) << n << "@" << offset;
      EXPECT_EQ(old, start);
      EXPECT_TRUE(zocpu_cas(&cpu, nullptr, a, n, start, 0x8877665544332211ull & mask, &old));
      EXPECT_EQ(zo_load(a, n), 0x8877665544332211ull & mask);
      EXPECT_EQ(zocpu_swap(&cpu, nullptr, a, n, 5), 0x8877665544332211ull & mask);
      // Adding the mask is adding -1 in n bytes: for n = 1, 5 + 0xFF = 0x104, of which 4 stays.
      // The loop below would show a carry that spilled into the neighbouring byte.
      EXPECT_EQ(zocpu_fetch_add(&cpu, nullptr, a, n, mask), 5u);  // wraps to 4
      EXPECT_EQ(zo_load(a, n), 4u);
      for (int i = 0; i < 32; i++) {
        if (i < offset || i >= offset + n) {
          ASSERT_EQ(buf[i], 0x11) << n << "@" << offset << " byte " << i;
        }
      }
    }
}

TEST(LockedAccess, SixteenByteCompareExchange) {
  ZoCpu cpu{};
  alignas(16) uint64_t pair[2] = {1, 2};
  uint64_t lo, hi;
  // The low half matches and the high half does not (3 against 2), which must be enough to refuse;
  // lo and hi then return the pair found in memory.
  EXPECT_FALSE(zocpu_cas16(&cpu, nullptr, (uint64_t)pair, 1, 3, 7, 8, &lo, &hi));
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, 2u);
  EXPECT_TRUE(zocpu_cas16(&cpu, nullptr, (uint64_t)pair, 1, 2, 7, 8, &lo, &hi));
  EXPECT_EQ(pair[0], 7u);
  EXPECT_EQ(pair[1], 8u);
}

// Eight threads add to one word at each kind of address: aligned, misaligned inside 8 bytes,
// and misaligned across an 8-byte line inside 16 bytes. No increment may be lost.
TEST(LockedAccess, ConcurrentAddsAreNeverLost) {
  constexpr int kThreads = 8;
  const int iterations = 20000;
  // At offset 6 the word covers bytes 6 to 9 and so spans two 8-byte units.
  for (int offset : {0, 2, 6}) {
    alignas(16) static uint8_t buf[32];
    memset(buf, 0, sizeof buf);
    uint64_t a = (uint64_t)buf + offset;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([=] {
        ZoCpu cpu{};
        for (int i = 0; i < iterations; i++) {
          // Odd rounds use the direct add and even rounds a compare-and-swap loop, so both kinds
          // compete for the same word and must be atomic towards each other.
          if (i & 1) {
            zocpu_fetch_add(&cpu, nullptr, a, 4, 1);
          } else {
            // The first load is just a guess. A failed exchange hands back the value it saw, which
            // becomes the next guess without another load.
            uint64_t old = zo_load(a, 4), seen;
            while (!zocpu_cas(&cpu, nullptr, a, 4, old, old + 1, &seen)) old = seen;
          }
        }
      });
    for (auto &th : threads) th.join();
    // 8 * 20000 = 160000; a lost increment would leave less.
    EXPECT_EQ(zo_load(a, 4), (uint64_t)kThreads * iterations) << "offset " << offset;
  }
}

#if defined(__aarch64__)
// Four bytes at offset 14 reach to byte 17, over the 16-byte boundary; on arm64 this must stop
// with a report instead of going on without atomicity.
TEST(LockedAccessDeathTest, UnitCrossingSixteenBytesStops) {
  alignas(16) static uint8_t buf[32];
  ZoCpu cpu{};
  uint64_t old;
  EXPECT_EXIT(zocpu_cas(&cpu, nullptr, (uint64_t)buf + 14, 4, 0, 1, &old), ::testing::ExitedWithCode(30),
              "STOP: zocpu: misaligned locked access crosses a 16-byte boundary");
}
#else
// On x86 the same access goes through, and bytes 14 to 17 then hold 04 03 02 01.
TEST(LockedAccess, UnitCrossingSixteenBytesIsAtomicOnX86) {
  alignas(16) static uint8_t buf[32];
  ZoCpu cpu{};
  uint64_t old;
  EXPECT_TRUE(zocpu_cas(&cpu, nullptr, (uint64_t)buf + 14, 4, 0, 0x01020304, &old));
  EXPECT_EQ(zo_load((uint64_t)buf + 14, 4), 0x01020304u);
}
#endif

}  // namespace
