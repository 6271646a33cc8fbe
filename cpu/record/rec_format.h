// The .rec file format that the call recorder writes and that replayers read.
//
// What readers rely on, kept exact:
// - One file per function, named "%s/%#llx.rec" (the directory, the function's offset from the
//   image base with a 0x prefix). A process's first record of a function replaces the file as a
//   whole (written under a temporary name, then renamed); later records are appended. Every
//   record is written whole or not at all: a failed write leaves the file as it was.
// - Records back to back, all values little-endian, version 1: the 80-byte RecHeader, the
//   688-byte ZoTraceRegs snapshot at entry, then exactly `length` bytes of events when the state
//   is 0 and nothing when it is 1 or 2. The header's event count equals the events present.
// - Events in execution order, each a 16-byte RecEvent and its payload. Kind 1 (input) holds the
//   bytes before the instruction, kind 2 (output) the bytes after it; both hold 1-64 bytes.
//   Every byte the function's own instructions touch lies in some event, and its first touch in
//   each generation is a kind 1, so the inputs between two calls are the memory as it was when
//   that stretch began. A call (kind 3) carries the snapshot with rip after the call and the
//   target in its address, kind 4 the state after the callee (both with flag 1 for a jump that
//   left the function); kind 5, last, the state after the function returned.
// - Header field tcb_slot (offset 40) is where a GS-relative thread-pointer read lands: a
//   replayer moves bytes named there to its own thread's tcb field.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "zocpu.h"

namespace zo {

inline constexpr char kRecMagic[4] = {'Z', 'O', 'R', 'C'};
inline constexpr uint32_t kRecVersion = 1;
inline constexpr uint64_t kRecMaxEventData = 0x4000000;  // 64 MiB
inline constexpr uint32_t kRecMaxRange = 64;

enum RecState : uint32_t { REC_USABLE = 0, REC_UNDESCRIBABLE = 1, REC_TOO_LARGE = 2 };
enum RecKind : uint8_t { REC_INPUT = 1, REC_OUTPUT = 2, REC_CALL = 3, REC_RETURN = 4, REC_END = 5 };

struct RecHeader {
  char magic[4];
  uint32_t version;
  uint64_t offset;          // the function's offset from the image base
  uint64_t image_base;      // zo_image_base of the recording process
  uint64_t arrival;         // index of this arrival at the function (0 for the first)
  uint64_t return_address;  // [rsp] at entry
  uint64_t tcb_slot;        // host address of the recorded ZoCpu's tcb field
  uint64_t insns;           // instructions traced
  uint32_t events;          // 0 when not usable
  uint32_t calls;
  uint32_t changed_by_others;  // bytes found changed without the function's own write
  uint32_t state;              // RecState
  uint64_t length;             // event bytes after the snapshot (0 when not usable)
};

struct RecEvent {
  uint8_t kind;
  uint8_t flag;
  uint16_t zero;
  uint32_t length;  // payload bytes that follow
  uint64_t address;
};

static_assert(sizeof(RecHeader) == 80, "RecHeader is 80 bytes");
static_assert(offsetof(RecHeader, offset) == 8 && offsetof(RecHeader, image_base) == 16 &&
                  offsetof(RecHeader, arrival) == 24 && offsetof(RecHeader, return_address) == 32 &&
                  offsetof(RecHeader, tcb_slot) == 40 && offsetof(RecHeader, insns) == 48 &&
                  offsetof(RecHeader, events) == 56 && offsetof(RecHeader, calls) == 60 &&
                  offsetof(RecHeader, changed_by_others) == 64 && offsetof(RecHeader, state) == 68 &&
                  offsetof(RecHeader, length) == 72,
              "RecHeader layout");
static_assert(sizeof(RecEvent) == 16 && offsetof(RecEvent, length) == 4 && offsetof(RecEvent, address) == 8,
              "RecEvent layout");
static_assert(sizeof(ZoTraceRegs) == 688, "the snapshot is 688 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are written in host order: little-endian hosts only");

}  // namespace zo
