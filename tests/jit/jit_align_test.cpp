// With the inline alignment test off (ZO_JIT_ALIGN_CHECK=0), a misaligned ordered access of
// translated code faults and zocpu_handle_alignment_fault emulates it. Stores fault for real under
// qemu (which writes no syndrome: this handler, standing in for the host program, adds one); loads
// do not, so they are checked on constructed contexts.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <random>
#include <vector>

#include "jit/jit_records.h"
#include "platform.h"
#include "zocpu.h"

namespace {

constexpr uint64_t kStop = ZO_RETURN_MARKER + 16 * 200;
constexpr uint32_t kEsrMagic = 0x45535201, kAlignmentEsr = 0x96000021, kTranslationEsr = 0x96000004;

// Appends a syndrome record to the frame's record chain (before its terminator) when it has none;
// returns where it went (-1: not added).
long add_syndrome(ucontext_t *uc, uint64_t esr) {
  uint8_t *p = (uint8_t *)uc->uc_mcontext.__reserved;
  size_t at = 0, room = sizeof uc->uc_mcontext.__reserved;
  for (;;) {
    uint32_t head[2];
    memcpy(head, p + at, 8);
    if (head[0] == kEsrMagic) return -1;
    if (head[0] == 0) break;
    at += head[1];
    if (head[1] < 8 || at + 24 > room) return -1;
  }
  uint32_t record[4] = {kEsrMagic, 16, 0, 0};
  memcpy(p + at, record, 8);
  memcpy(p + at + 8, &esr, 8);
  memset(p + at + 16, 0, 8);
  return (long)at;
}

// qemu's sigreturn refuses records it did not write: the terminator goes back where it was.
void remove_syndrome(ucontext_t *uc, long at) {
  if (at >= 0) memset((uint8_t *)uc->uc_mcontext.__reserved + at, 0, 8);
}

int repaired, unrepaired;

void on_bus(int, siginfo_t *info, void *ctx) {
  auto *uc = (ucontext_t *)ctx;
  long added = info->si_code == BUS_ADRALN ? add_syndrome(uc, kAlignmentEsr) : -1;
  int done = zocpu_handle_alignment_fault(uc);
  remove_syndrome(uc, added);
  if (done) {
    repaired++;
    return;
  }
  unrepaired++;
  signal(SIGBUS, SIG_DFL);
}

uint8_t *code_page() {
  static uint8_t *p = [] {
    auto *m = (uint8_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    zocpu_add_guest_code((uint64_t)m, 4096);
    return m;
  }();
  return p;
}

alignas(64) uint8_t data[256], stack_area[4096];

TEST(JitAlignmentRepair, MisalignedStoresFaultAndEndAsTheInterpretersDo) {
  const char *check = getenv("ZO_JIT_ALIGN_CHECK");
  ASSERT_TRUE(check && check[0] == '0') << "the test command sets ZO_JIT_ALIGN_CHECK=0";
  struct sigaction sa = {};
  sa.sa_sigaction = on_bus;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
  // mov [rbx+1], ax; mov [rbx+3], ecx; mov [rbx+9], rdx; mov [rbx+21], esi; mov [rbx+31], di;
  // mov [rbx+37], r8; mov rax, [rbx+9]; ret
  const uint8_t code[] = {0x66, 0x89, 0x43, 0x01, 0x89, 0x4B, 0x03, 0x48, 0x89, 0x53, 0x09, 0x89, 0x73, 0x15,
                          0x66, 0x89, 0x7B, 0x1F, 0x4C, 0x89, 0x43, 0x25, 0x48, 0x8B, 0x43, 0x09, 0xC3};
  memcpy(code_page(), code, sizeof code);
  zocpu_invalidate((uint64_t)code_page(), sizeof code);
  std::mt19937_64 rng(3);
  for (int trial = 0; trial < 4; trial++) {
    ZoCpu start;
    memset(&start, 0, sizeof start);
    start.mxcsr = 0x1F80;
    start.fcw = 0x037F;
    for (uint64_t &r : start.r) r = rng();
    start.flags = 2;
    start.r[ZO_RBX] = (uint64_t)data + 16 * (rng() % 8);
    start.r[ZO_RSP] = (uint64_t)stack_area + 2048;
    uint64_t stop = kStop;
    memcpy(stack_area + 2048, &stop, 8);
    start.rip = (uint64_t)code_page();
    for (uint8_t &b : data) b = (uint8_t)rng();
    std::vector<uint8_t> before(data, data + sizeof data);

    ZoCpu interp = start;
    while (interp.rip != kStop) interp.rip = zocpu_step(&interp, &zocpu_block(interp.rip)->insns[0]);
    std::vector<uint8_t> want(data, data + sizeof data);

    memcpy(data, before.data(), sizeof data);
    memcpy(stack_area + 2048, &stop, 8);
    int faults = repaired;
    ZoCpu jit = start;
    zocpu_run(&jit, kStop);
    EXPECT_EQ(unrepaired, 0);
    if (trial == 0) printf("%d misaligned stores repaired in the first run\n", repaired - faults);
    EXPECT_EQ(repaired - faults, 6) << "every misaligned store faulted once";
    for (int r = 0; r < 16; r++) EXPECT_EQ(jit.r[r], interp.r[r]) << "register " << r;
    EXPECT_EQ(jit.rip, interp.rip);
    EXPECT_EQ(memcmp(data, want.data(), sizeof data), 0);
  }
}

// ---- loads, on constructed contexts ---------------------------------------------------------
// The first word of a family in the block's translated code.
uint32_t *find_word(uint64_t block, uint32_t mask, uint32_t value) {
  const zo::JitRange *r = zo::jit_find_range((uint64_t)zocpu_block(block)->code);
  if (!r) return nullptr;
  for (uint64_t a = r->host_start; a < r->host_end; a += 4)
    if ((*(uint32_t *)a & mask) == value) return (uint32_t *)a;
  return nullptr;
}

ucontext_t context(uint64_t pc, uint64_t esr, bool with_record) {
  ucontext_t uc;
  memset(&uc, 0, sizeof uc);
  uc.uc_mcontext.pc = pc;
  for (int i = 0; i < 31; i++) uc.uc_mcontext.regs[i] = 0xAAAA000000000000ull + i;
  if (with_record) add_syndrome(&uc, esr);
  return uc;
}

TEST(JitAlignmentRepair, LoadAcquireWordsAreEmulatedAndEverythingElseIsLeftAlone) {
  // mov eax, [rbx]; mov cx, [rbx]; mov rdx, [rbx]; ret   (each a bare load-acquire)
  uint8_t *at = code_page() + 0x400;
  const uint8_t code[] = {0x8B, 0x03, 0x66, 0x8B, 0x0B, 0x48, 0x8B, 0x13, 0xC3};
  memcpy(at, code, sizeof code);
  zocpu_invalidate((uint64_t)at, sizeof code);
  uint64_t arg = 0;
  uint64_t aligned = (uint64_t)data;
  (void)arg;
  // Translate it by running it on aligned data.
  ZoCpu c;
  memset(&c, 0, sizeof c);
  c.mxcsr = 0x1F80;
  c.fcw = 0x037F;
  c.flags = 2;
  c.r[ZO_RBX] = aligned;
  c.r[ZO_RSP] = (uint64_t)stack_area + 2048;
  uint64_t stop = kStop;
  memcpy(stack_area + 2048, &stop, 8);
  c.rip = (uint64_t)at;
  zocpu_run(&c, kStop);
  for (int i = 0; i < 16; i++) data[i] = (uint8_t)(0xF0 + i);
  struct { int size; } sizes[] = {{2}, {4}, {8}};
  for (auto s : sizes) {
    int code_size = s.size == 2 ? 1 : s.size == 4 ? 2 : 3;
    uint32_t *w = find_word((uint64_t)at, 0xFFFFFC00, (uint32_t)code_size << 30 | 0x38BFC000);
    ASSERT_NE(w, nullptr) << s.size;
    int base = (*w >> 5) & 31, t = *w & 31;
    ucontext_t uc = context((uint64_t)w, kAlignmentEsr, true);
    uc.uc_mcontext.regs[base] = (uint64_t)data + 2;
    ucontext_t before = uc;
    ASSERT_EQ(zocpu_handle_alignment_fault(&uc), 1) << s.size;
    uint64_t want = 0;
    memcpy(&want, data + 2, s.size);
    EXPECT_EQ(uc.uc_mcontext.regs[t], want) << s.size << "-byte load, zero-extended";
    EXPECT_EQ(uc.uc_mcontext.pc, (uint64_t)w + 4);
    for (int i = 0; i < 31; i++)
      if (i != t) EXPECT_EQ(uc.uc_mcontext.regs[i], before.uc_mcontext.regs[i]) << "x" << i;
    // Another fault kind, no syndrome, a pc outside the buffer: nothing happens.
    for (int variant = 0; variant < 3; variant++) {
      ucontext_t v = variant == 0 ? context((uint64_t)w, kTranslationEsr, true)
                   : variant == 1 ? context((uint64_t)w, 0, false)
                                  : context((uint64_t)&find_word, kAlignmentEsr, true);
      v.uc_mcontext.regs[base] = (uint64_t)data + 2;
      ucontext_t same = v;
      EXPECT_EQ(zocpu_handle_alignment_fault(&v), 0) << "variant " << variant;
      EXPECT_EQ(memcmp(&v, &same, sizeof v), 0) << "variant " << variant;
    }
  }
  // Other words at a pc in the buffer: written over this block, which never runs again.
  uint32_t *w = find_word((uint64_t)at, 0xFFFFFC00, 2u << 30 | 0x38BFC000);
  ASSERT_NE(w, nullptr);
  const uint32_t others[] = {0xC8DFFC20,   // ldar x0, [x1]
                             0x88E0FC41,   // casal w0, w1, [x2]
                             0xF9400020,   // ldr x0, [x1]
                             0xB8BFC3E0};  // ldapr w0, [sp]: base 31 is never emulated
  for (uint32_t word : others) {
    zo::code_buffer_write(w, &word, 4);
    ucontext_t v = context((uint64_t)w, kAlignmentEsr, true);
    v.uc_mcontext.regs[1] = v.uc_mcontext.regs[2] = (uint64_t)data + 2;
    ucontext_t same = v;
    EXPECT_EQ(zocpu_handle_alignment_fault(&v), 0) << std::hex << word;
    EXPECT_EQ(memcmp(&v, &same, sizeof v), 0) << std::hex << word;
  }
}

}  // namespace
