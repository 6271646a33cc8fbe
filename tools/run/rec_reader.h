// Reads .rec files (the recorder's format, cpu/record/rec_format.h) and checks every record.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "record/rec_format.h"

namespace tarv {

struct RecEventView {
  uint8_t kind, flag;
  uint64_t address;
  const uint8_t *payload;
  uint32_t length;
  uint64_t file_offset;  // of the event's header
  ZoTraceRegs regs() const;  // kinds 3-5
};

inline ZoTraceRegs RecEventView::regs() const {
  ZoTraceRegs r;
  memcpy(&r, payload, sizeof r);
  return r;
}

struct RecRecord {
  uint64_t file_offset;
  zo::RecHeader header;
  ZoTraceRegs entry;
  std::vector<RecEventView> events;  // empty unless the state is 0
};

// Checks the bytes as back-to-back records; on the first fault error says "record N at byte
// OFFSET: what" (N from 1, the offset from the start of the data). Payloads point into data.
bool parse_records(const uint8_t *data, size_t size, std::vector<RecRecord> *out, std::string *error);

struct RecFile {
  std::vector<uint8_t> bytes;
  std::vector<RecRecord> records;
};
// Reads and checks a whole file; errors start with the path.
bool read_rec_file(const std::string &path, RecFile *out, std::string *error);

}  // namespace tarv
