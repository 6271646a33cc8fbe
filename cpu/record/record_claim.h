// What zocpu_record_wants hands to the zocpu_record_call that follows it on the same thread.
#pragma once
#include <stdint.h>

#include "record.h"

namespace zo {

struct RecordClaim {
  uint64_t address;  // 0: nothing claimed
  RecordTarget *entry;
  uint64_t arrival;  // the seen count before this arrival's add
  uint64_t claimed;  // the recorded count before this claim (0 for the first)
};

extern thread_local bool thread_recording;
extern thread_local RecordClaim record_claim;

}  // namespace zo
