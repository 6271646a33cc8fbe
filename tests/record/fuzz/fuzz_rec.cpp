// Any bytes: the .rec reader accepts consistent records or gives one line naming record and byte.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "rec_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<tarv::RecRecord> records;
  std::string error;
  if (!tarv::parse_records(data, size, &records, &error)) {
    if (error.rfind("record ", 0) != 0 || error.find(" at byte ") == std::string::npos ||
        error.find('\n') != std::string::npos)
      abort();
    return 0;
  }
  // What the replayer relies on without checking again.
  for (const tarv::RecRecord &r : records) {
    if (r.header.state == 0 && (r.events.empty() || r.events.back().kind != 5)) abort();
    for (const tarv::RecEventView &e : r.events) {
      if (e.payload < data || e.payload + e.length > data + size) abort();
      if ((e.kind <= 2 && (e.length == 0 || e.length > 64)) || (e.kind > 2 && e.length != sizeof(ZoTraceRegs))) abort();
    }
  }
  return 0;
}
