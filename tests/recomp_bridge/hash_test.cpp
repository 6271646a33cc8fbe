// The function hash: FNV-1a over the decoded instructions, with thread-pointer loads reduced to
// their destination register so that a loader's re-encoding of them still matches.
#include <gtest/gtest.h>

#include <vector>

#include "guest_arena.h"
#include "zocpu.h"

namespace {

uint64_t fnv(const std::vector<uint8_t> &bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// Hashes `code` placed in guest code, over `length` bytes (all of them when 0).
uint64_t hash_of(const std::vector<uint8_t> &code, uint64_t length = 0) {
  uint64_t at = place_guest(code.data(), code.size(), code.size() + 16);
  return zocpu_recomp_hash((const void *)at, length ? length : code.size());
}

struct HashCase {
  const char *what;
  std::vector<uint8_t> code;
  uint64_t length;
  std::vector<uint8_t> hashed;  // the byte stream the hash must cover
};

TEST(RecompHash, CoversTheDecodedInstructionStream) {
  const HashCase cases[] = {
      {"plain bytes of mov rax, rbx; ret", {0x48, 0x89, 0xd8, 0xc3}, 0, {0x48, 0x89, 0xd8, 0xc3}},
      {"continues with the block after a ret", {0xc3, 0x90, 0xc3}, 0, {0xc3, 0x90, 0xc3}},
      {"the last instruction counts whole when it reaches past the end", {0x48, 0x89, 0xd8, 0xc3}, 1,
       {0x48, 0x89, 0xd8}},
      {"mov rax, fs:[0] is a thread-pointer load", {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0xc3}, 0,
       {0xf5, 0, 0xc3}},
      {"mov r13, gs:[0x28] is one, whatever the displacement",
       {0x65, 0x4c, 0x8b, 0x2c, 0x25, 0x28, 0, 0, 0, 0xc3}, 0, {0xf5, 13, 0xc3}},
      {"fs with a displacement is an ordinary load", {0x64, 0x48, 0x8b, 0x04, 0x25, 8, 0, 0, 0}, 0,
       {0x64, 0x48, 0x8b, 0x04, 0x25, 8, 0, 0, 0}},
      {"a 32-bit destination is an ordinary load", {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0}, 0,
       {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0}},
      {"a base register makes it an ordinary load", {0x64, 0x48, 0x8b, 0x00}, 0, {0x64, 0x48, 0x8b, 0x00}},
      {"an undecodable byte contributes itself", {0x06, 0xc3}, 0, {0x06, 0xc3}},
  };
  for (const HashCase &c : cases) EXPECT_EQ(hash_of(c.code, c.length), fnv(c.hashed)) << c.what;
}

TEST(RecompHash, EquivalentEncodingsDifferExceptForThreadPointerLoads) {
  // mov eax, ebx as 89 d8 and as 8b c3: the same instruction, different bytes, a different hash.
  EXPECT_NE(hash_of({0x89, 0xd8, 0xc3}), hash_of({0x8b, 0xc3, 0xc3}));
  // The thread pointer through fs:[0] and through gs:[0x10] into rbx: the same hash.
  EXPECT_EQ(hash_of({0x64, 0x48, 0x8b, 0x1c, 0x25, 0, 0, 0, 0, 0xc3}),
            hash_of({0x65, 0x48, 0x8b, 0x1c, 0x25, 0x10, 0, 0, 0, 0xc3}));
  // ... but not into another register.
  EXPECT_NE(hash_of({0x64, 0x48, 0x8b, 0x1c, 0x25, 0, 0, 0, 0, 0xc3}),
            hash_of({0x64, 0x48, 0x8b, 0x0c, 0x25, 0, 0, 0, 0, 0xc3}));
}

TEST(RecompHash, EmptyRangeIsTheFnvBasis) {
  EXPECT_EQ(zocpu_recomp_hash(nullptr, 0), 0xcbf29ce484222325ull);
}

}  // namespace
