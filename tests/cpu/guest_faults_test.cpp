// What careless or hostile guest code must not do to the library: overflow its stack into the
// library's records, outlive an invalidation with stale bytes, make the decoder read past its
// ranges, leak stacks with its threads, or turn a bad string destination into host undefined
// behaviour.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <random>
#include <thread>
#include <vector>

#include "zocpu.h"

namespace {

using testing::ExitedWithCode;

// One registered read/write page of hand-assembled guest code; each piece gets a 64-byte slot.
uint64_t guest_code(std::initializer_list<uint8_t> bytes, size_t offset = 0) {
  static uint8_t *page;
  static size_t used;
  constexpr size_t kSize = 1 << 16;
  if (!page) {
    page = static_cast<uint8_t *>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (page == MAP_FAILED) abort();
    memset(page, 0xcc, kSize);
    zocpu_add_guest_code((uint64_t)page, kSize);
  }
  uint8_t *at = page + used + offset;
  used += 64;
  memcpy(at, bytes.begin(), bytes.size());
  return (uint64_t)at;
}

// The host program's part, as tarv-run does it: a stack overflow is the library's report, any
// other fault while guest code runs a STOP of its own.
void report_guest_fault(int, siginfo_t *info, void *) {
  zocpu_handle_stack_fault((uint64_t)info->si_addr);
  ZoCpu *cpu = zocpu_thread_cpu();
  if (cpu && cpu->depth > 0) zocpu_fatal(cpu, nullptr, "host fault while running guest code");
}

void install_fault_report() {
  struct sigaction sa = {};
  sa.sa_sigaction = report_guest_fault;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

uint64_t call(uint64_t f, std::initializer_list<uint64_t> args = {}) {
  std::vector<uint64_t> a(args);
  return zocpu_call(f, (int)a.size(), a.data());
}

TEST(GuestStackDeathTest, OverflowsEndInTheGuardWithAStopReport) {
  const uint64_t recursion = guest_code({0x55, 0xe8, 0xfa, 0xff, 0xff, 0xff});  // f: push rbp; call f
  // sub rsp, 0x119000; mov [rsp], rdi; add rsp, 0x119000; ret: a 1.1 MiB frame, fine natively
  const uint64_t large_frame = guest_code({0x48, 0x81, 0xec, 0x00, 0x90, 0x11, 0x00, 0x48, 0x89, 0x3c, 0x24,
                                           0x48, 0x81, 0xc4, 0x00, 0x90, 0x11, 0x00, 0xc3});
  for (uint64_t f : {recursion, large_frame})
    EXPECT_EXIT(
        {
          install_fault_report();
          call(f, {1});
        },
        ExitedWithCode(30), "^STOP: zocpu: guest stack overflow [^\n]*: \\? at guest 0x[0-9a-f]+ \\(bytes [^\n]*\\)\n  rax=");
}

TEST(GuestStack, IsGivenBackWhenItsThreadExits) {
  const uint64_t ret = guest_code({0xc3});
  const long page = sysconf(_SC_PAGESIZE);
  for (int i = 0; i < 16; i++) {
    uint64_t top = 0;
    std::thread([&] {
      call(ret);
      top = zocpu_current_cpu()->stack_top;
      ASSERT_EQ(msync((void *)(top - page), page, MS_ASYNC), 0);  // mapped while the thread lives
    }).join();
    ASSERT_NE(top, 0u);
    const uint64_t low = top - ZO_OUTER_STACK_SIZE - ZO_STACK_GUARD_SIZE;
    for (uint64_t a = low; a < top; a += ZO_STACK_GUARD_SIZE) {
      errno = 0;
      EXPECT_EQ(msync((void *)a, page, MS_ASYNC), -1) << "thread " << i << " stack page " << std::hex << a;
      EXPECT_EQ(errno, ENOMEM);
    }
  }
}

// What a signal handler may ask: the thread's record if it has one, never a new one.
TEST(ThreadRecord, AskingForTheExistingRecordCreatesNone) {
  std::thread([] {
    const uint64_t created = __atomic_load_n(&zocpu_cpus_created, __ATOMIC_RELAXED);
    EXPECT_EQ(zocpu_thread_cpu(), nullptr);
    EXPECT_EQ(__atomic_load_n(&zocpu_cpus_created, __ATOMIC_RELAXED), created);
    ZoCpu *cpu = zocpu_current_cpu();
    EXPECT_EQ(zocpu_thread_cpu(), cpu);
  }).join();
}

TEST(Decoder, AnInstructionPastTheEndOfEveryRangeIsUndecodableAndNeverRead) {
  const long page = sysconf(_SC_PAGESIZE);
  auto *two = static_cast<uint8_t *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  memset(two, 0x90, page);
  ASSERT_EQ(mprotect(two + page, page, PROT_NONE), 0);
  zocpu_add_guest_code((uint64_t)two, page);
  ZoBlock *b = zocpu_block((uint64_t)two + page - 2);  // nop, nop, then the inaccessible page
  ASSERT_EQ(b->count, 3u);
  EXPECT_NE(b->insns[1].mnemonic, 0);
  EXPECT_EQ(b->insns[2].mnemonic, 0);
  EXPECT_EQ(b->insns[2].length, 1);
  EXPECT_EQ(b->insns[2].ends, 1);
}

TEST(DecoderDeathTest, RunningOffTheEndOfTheCodeStops) {
  const long page = sysconf(_SC_PAGESIZE);
  auto *two = static_cast<uint8_t *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  memset(two, 0x90, page);
  ASSERT_EQ(mprotect(two + page, page, PROT_NONE), 0);
  zocpu_add_guest_code((uint64_t)two, page);
  EXPECT_EXIT(call((uint64_t)two + page - 4), ExitedWithCode(30), "^STOP: zocpu: unsupported instruction");
}

// One thread rewrites the immediate of `mov eax, imm32; ret` and invalidates, another calls it all
// the while: once an invalidation has returned, no call may see older bytes, and neither may the
// main thread afterwards.
TEST(BlockCache, NoCallSeesBytesOlderThanTheLastInvalidation) {
  const uint64_t f = guest_code({0xb8, 0, 0, 0, 0, 0xc3}, 3);  // the immediate is 4-byte aligned
  auto *imm = (uint32_t *)(f + 1);
  constexpr uint32_t kRounds = 20000;
  std::atomic<uint32_t> published{0}, calls{0};
  std::atomic<bool> done{false};
  uint32_t stale = 0, first_stale_seen = 0, first_stale_expected = 0;
  std::thread caller([&] {
    while (!done.load(std::memory_order_acquire)) {
      uint32_t expected = published.load(std::memory_order_acquire);
      uint32_t seen = (uint32_t)call(f);
      if (seen < expected && stale++ == 0) first_stale_seen = seen, first_stale_expected = expected;
      calls.fetch_add(1, std::memory_order_release);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::minstd_rand pause(19);
  uint32_t rounds = 0;
  for (uint32_t i = 1; i <= kRounds && std::chrono::steady_clock::now() < deadline; i++, rounds++) {
    __atomic_store_n(imm, i, __ATOMIC_RELAXED);
    zocpu_invalidate(f, 6);
    published.store(i, std::memory_order_release);
    // A pause of varying length: the caller starts decoding the new bytes in some of them and is
    // still at it when the next rewrite and invalidation come; every eighth round it makes two
    // calls that begin after the publication, in which a stale block inserted meanwhile shows.
    if (i % 8 == 0)
      for (uint32_t c = calls.load(std::memory_order_acquire); calls.load(std::memory_order_acquire) < c + 2;) {
      }
    else
      for (uint32_t spin = pause() % 4096; spin; spin--) __asm__ __volatile__("" ::: "memory");
  }
  done.store(true, std::memory_order_release);
  caller.join();
  EXPECT_EQ(stale, 0u) << "first: " << first_stale_seen << " after " << first_stale_expected << " was published";
  EXPECT_EQ(call(f), rounds);
  EXPECT_GT(rounds, 100u);
}

TEST(StringDeathTest, RepeatedStringStoresToANullDestinationAreTheGuestsFault) {
  static uint8_t source[256];
  const uint64_t stos = guest_code({0xf3, 0xaa, 0xc3});  // rep stosb; ret
  const uint64_t movs = guest_code({0xf3, 0xa4, 0xc3});  // rep movsb; ret
  EXPECT_EXIT(
      {
        install_fault_report();
        call(stos, {0, 0, 0, 200});
      },
      ExitedWithCode(30), "^STOP: zocpu: host fault while running guest code");
  EXPECT_EXIT(
      {
        install_fault_report();
        call(movs, {0, (uint64_t)source, 0, 200});
      },
      ExitedWithCode(30), "^STOP: zocpu: host fault while running guest code");
  EXPECT_EXIT(
      {
        install_fault_report();
        call(movs, {(uint64_t)source, 8, 0, 200});  // a null-page source
      },
      ExitedWithCode(30), "^STOP: zocpu: host fault while running guest code");
}

}  // namespace
