// Decodes, through the CPU library's block cache, every block reachable by direct branches from
// a set of entry points inside an image's executable segments.
#pragma once
#include <stdint.h>

#include <vector>

#include "image.h"

namespace tarv {

struct WalkStats {
  uint64_t entries = 0;  // entry points inside the executable segments
  uint64_t blocks = 0;   // distinct blocks visited
  uint64_t insns = 0;    // instruction records in those blocks
  double seconds = 0;    // wall time of the walk (decoding on first use included)
};

// The image's code must already be registered with zocpu_add_guest_code.
// Block starts are appended to `starts` when it is given. With `through_slots`, a call or jmp
// through a RIP-relative slot of the image (a PLT stub, a GOT call) also continues at the slot's
// value when that lies in the image's code: the image must be loaded, its relocations applied.
WalkStats walk_reachable_blocks(const Image &image, const std::vector<uint64_t> &entries,
                                std::vector<uint64_t> *starts = nullptr, bool through_slots = false);

}  // namespace tarv
