// The dump's set of instruction encodings already written: open addressing over 16-byte keys
// (an all-zero slot is empty), bounded so that a full set ends the dump instead of probing forever.
#pragma once
#include <stdint.h>
#include <string.h>

namespace zo {

struct DumpKey {
  uint64_t lo, hi;
};

// The instruction bytes zero-padded to 16, the length XORed into the top byte (never all zero).
inline DumpKey dump_key(const uint8_t *bytes, int length) {
  uint8_t k[16] = {};
  memcpy(k, bytes, length > 16 ? 16 : length);
  DumpKey key;
  memcpy(&key.lo, k, 8);
  memcpy(&key.hi, k + 8, 8);
  key.hi ^= (uint64_t)length << 56;
  return key;
}

class DumpSeenSet {
 public:
  enum Result { kSeen, kNew, kFull };
  // slots: a power of two no larger than 2^22 (the slot index is the hash's top 22 bits, masked).
  DumpSeenSet(DumpKey *slots, uint32_t count) : slots_(slots), count_(count) {}

  // Probes at most every slot once, so a full set answers instead of probing forever.
  Result insert(DumpKey key) {
    uint32_t i = (uint32_t)(((key.lo * 0x9E3779B97F4A7C15ull) ^ (key.hi * 0xC2B2AE3D27D4EB4Full)) >> 42) & (count_ - 1);
    for (uint32_t probes = 0; probes < count_; probes++, i = (i + 1) & (count_ - 1)) {
      DumpKey &s = slots_[i];
      if (s.lo == key.lo && s.hi == key.hi) return kSeen;
      if (s.lo == 0 && s.hi == 0) {
        s = key;
        return kNew;
      }
    }
    return kFull;
  }

 private:
  DumpKey *slots_;
  uint32_t count_;
};

}  // namespace zo
