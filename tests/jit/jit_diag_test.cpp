// The JIT's diagnostic outputs: the dump writes each distinct translated encoding once, the
// profile reports exactly once per 2^24 interpreted instructions (from any number of threads),
// and a full seen-set ends the dump instead of probing forever.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "jit/dump_seen.h"
#include "zocpu.h"

namespace {

uint8_t *code_pages(size_t pages) {
  auto *m = (uint8_t *)mmap(nullptr, pages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  zocpu_add_guest_code((uint64_t)m, pages * 4096);
  return m;
}

std::vector<std::string> lines_of(const char *path) {
  std::vector<std::string> out;
  FILE *f = fopen(path, "r");
  if (!f) return out;
  char line[256];
  while (fgets(line, sizeof line, f)) out.push_back(std::string(line, strcspn(line, "\n")));
  fclose(f);
  return out;
}

TEST(JitDump, TheSameBytesInAThousandBlocksGiveOneLine) {
  const char *path = getenv("ZO_JIT_DUMP");
  ASSERT_TRUE(path && *path) << "the test command sets ZO_JIT_DUMP";
  uint8_t *code = code_pages(4);
  // lea rax, [rcx + rdx*4 + 0x12345678]; imul rax, rax, 77; add rax, rsi; ret  -- in 1000 places
  const uint8_t body[] = {0x48, 0x8D, 0x84, 0x91, 0x78, 0x56, 0x34, 0x12, 0x48, 0x6B, 0xC0, 0x4D, 0x48, 0x01, 0xF0, 0xC3};
  for (int i = 0; i < 1000; i++) memcpy(code + 16 * i, body, sizeof body);
  zocpu_invalidate((uint64_t)code, 16 * 1000);
  for (int i = 0; i < 1000; i++) zocpu_call((uint64_t)code + 16 * i, 0, nullptr);
  std::map<std::string, int> seen;
  for (const std::string &l : lines_of(path)) seen[l]++;
  for (const char *want : {"488d849178563412", "486bc04d", "4801f0"}) EXPECT_EQ(seen[want], 1) << want;
  for (auto &[line, n] : seen) EXPECT_EQ(n, 1) << line;
  // Each line as a file of its own, for the disassembler check that follows this test.
  std::string dir = std::string(path) + ".lines";
  std::filesystem::remove_all(dir);  // no line of an earlier run stays behind
  mkdir(dir.c_str(), 0755);
  int k = 0;
  for (auto &[line, n] : seen) {
    std::string bin;
    for (size_t i = 0; i + 1 < line.size(); i += 2) bin.push_back((char)std::stoi(line.substr(i, 2), nullptr, 16));
    FILE *f = fopen((dir + "/" + std::to_string(k++) + ".bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bin.data(), 1, bin.size(), f);
    fclose(f);
  }
}

TEST(JitDump, AFullSeenSetStopsInsteadOfProbingForever) {
  zo::DumpKey slots[8] = {};
  zo::DumpSeenSet set(slots, 8);
  uint8_t bytes[4] = {0x90, 0, 0, 0};
  for (int i = 0; i < 8; i++) {
    bytes[1] = (uint8_t)i;
    EXPECT_EQ(set.insert(zo::dump_key(bytes, 2)), zo::DumpSeenSet::kNew) << i;
    EXPECT_EQ(set.insert(zo::dump_key(bytes, 2)), zo::DumpSeenSet::kSeen) << i;
  }
  bytes[1] = 99;
  EXPECT_EQ(set.insert(zo::dump_key(bytes, 2)), zo::DumpSeenSet::kFull);
  // The length is part of the key: the same padded bytes of another length are another key.
  zo::DumpKey a = zo::dump_key(bytes, 2), b = zo::dump_key(bytes, 3);
  EXPECT_TRUE(a.lo == b.lo && a.hi != b.hi);
}

// 2^24 interpreted instructions from 8 threads: the profile's boundary falls exactly at the end.
TEST(JitProfile, EightThreadsCrossingOneBoundaryGiveExactlyOneReport) {
  const char *deny = getenv("ZO_JIT_DENY");
  ASSERT_TRUE(deny && !strcmp(deny, "xor")) << "the test command sets ZO_JIT_DENY=xor and ZO_JIT_PROFILE=1";
  uint8_t *code = code_pages(1);
  // mov ecx, 65536; 1: 32 x (xor eax, edx); dec ecx; jnz 1b; ret
  size_t n = 0;
  const uint8_t head[] = {0xB9, 0x00, 0x00, 0x01, 0x00};
  memcpy(code, head, sizeof head), n += sizeof head;
  for (int i = 0; i < 32; i++) code[n++] = 0x31, code[n++] = 0xD0;
  code[n++] = 0xFF, code[n++] = 0xC9;  // dec ecx
  code[n++] = 0x75, code[n] = (uint8_t)(int8_t)(5 - (int)(n + 1)), n++;  // jnz to offset 5
  code[n++] = 0xC3;
  zocpu_invalidate((uint64_t)code, n);
  uint64_t before;
  zocpu_jit_stats(nullptr, &before);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) threads.emplace_back([&] { zocpu_call((uint64_t)code, 0, nullptr); });
  for (auto &t : threads) t.join();
  std::string out = testing::internal::GetCapturedStdout();
  uint64_t after;
  zocpu_jit_stats(nullptr, &after);
  // fallback_insns is a load and a store, not an atomic addition: concurrent fallbacks may lose
  // counts there, never in the profile.
  EXPECT_LE(after - before, 1u << 24);
  EXPECT_GE(after - before, 1u << 21) << "the xors fell back";
  std::vector<std::string> reports;
  for (size_t at = 0; (at = out.find("JIT profile (interpreted instructions):", at)) != std::string::npos; at++)
    reports.push_back(out.substr(at, out.find('\n', at) - at));
  ASSERT_EQ(reports.size(), 1u) << out;
  // The copy is taken while other threads still count: at most 8 notes can be missing.
  unsigned long long count = 0;
  ASSERT_EQ(sscanf(reports[0].c_str(), "JIT profile (interpreted instructions): xor %llu", &count), 1) << reports[0];
  EXPECT_LE(count, 1ull << 24);
  EXPECT_GE(count, (1ull << 24) - 8);
}

}  // namespace
