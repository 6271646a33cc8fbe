// The .rec reader: every field that a replayer relies on is checked before anything is used.
#include "rec_reader.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace tarv {
namespace {

using zo::RecEvent;
using zo::RecHeader;

struct Cursor {
  const uint8_t *data;
  size_t size;
  size_t record;  // from 1
  std::string *error;
};

bool fault(const Cursor &c, uint64_t at, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool fault(const Cursor &c, uint64_t at, const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char where[96];
  snprintf(where, sizeof where, "record %zu at byte %llu: ", c.record, (unsigned long long)at);
  *c.error = std::string(where) + text;
  return false;
}

bool check_event(const Cursor &c, const RecEvent &e, uint32_t index, uint64_t at) {
  if (e.kind < zo::REC_INPUT || e.kind > zo::REC_END) return fault(c, at, "event %u has kind %u (1-5)", index, e.kind);
  if (e.zero != 0) return fault(c, at, "event %u has a non-zero reserved field", index);
  bool range = e.kind == zo::REC_INPUT || e.kind == zo::REC_OUTPUT;
  if (range && (e.length < 1 || e.length > zo::kRecMaxRange))
    return fault(c, at, "event %u (kind %u) has %u payload bytes (1-64)", index, e.kind, e.length);
  if (!range && e.length != sizeof(ZoTraceRegs))
    return fault(c, at, "event %u (kind %u) has %u payload bytes (688)", index, e.kind, e.length);
  bool call = e.kind == zo::REC_CALL || e.kind == zo::REC_RETURN;
  if (e.flag > (call ? 1 : 0)) return fault(c, at, "event %u (kind %u) has flag %u", index, e.kind, e.flag);
  if ((e.kind == zo::REC_RETURN || e.kind == zo::REC_END) && e.address != 0)
    return fault(c, at, "event %u (kind %u) has a non-zero address", index, e.kind);
  return true;
}

// Calls and returns pair up in order, and one end event closes the record.
bool check_order(const Cursor &c, const RecRecord &r, uint64_t events_at) {
  uint32_t calls = 0;
  for (size_t i = 0; i < r.events.size(); i++) {
    const RecEventView &e = r.events[i];
    bool last = i + 1 == r.events.size();
    if (e.kind == zo::REC_END && !last) return fault(c, e.file_offset, "event %zu ends the record before its last event", i);
    if (last && e.kind != zo::REC_END) return fault(c, e.file_offset, "the last event (%zu) is not an end event", i);
    if (e.kind == zo::REC_CALL) {
      calls++;
      if (last || r.events[i + 1].kind != zo::REC_RETURN || r.events[i + 1].flag != e.flag)
        return fault(c, e.file_offset, "call event %zu is not followed by its return", i);
    }
    if (e.kind == zo::REC_RETURN && (i == 0 || r.events[i - 1].kind != zo::REC_CALL))
      return fault(c, e.file_offset, "return event %zu follows no call", i);
  }
  if (r.events.empty()) return fault(c, events_at, "a usable record without events");
  if (calls != r.header.calls) return fault(c, events_at, "the header counts %u calls, %u present", r.header.calls, calls);
  return true;
}

bool parse_events(const Cursor &c, uint64_t start, RecRecord *r) {
  uint64_t end = start + r->header.length, at = start;
  while (at < end) {
    uint32_t index = (uint32_t)r->events.size();
    if (end - at < sizeof(RecEvent)) return fault(c, at, "event %u: header cut short by the event data's length", index);
    RecEvent e;
    memcpy(&e, c.data + at, sizeof e);
    if (!check_event(c, e, index, at)) return false;
    if (e.length > end - at - sizeof e) return fault(c, at, "event %u: payload runs past the event data", index);
    r->events.push_back({e.kind, e.flag, e.address, c.data + at + sizeof e, e.length, at});
    at += sizeof e + e.length;
  }
  if (r->events.size() != r->header.events)
    return fault(c, start, "the header counts %u events, %zu present", r->header.events, r->events.size());
  return check_order(c, *r, start);
}

bool parse_one(const Cursor &c, uint64_t at, RecRecord *r, uint64_t *next) {
  uint64_t left = c.size - at;
  if (left < sizeof(RecHeader)) return fault(c, at, "truncated header (%llu of 80 bytes)", (unsigned long long)left);
  r->file_offset = at;
  memcpy(&r->header, c.data + at, sizeof r->header);
  const RecHeader &h = r->header;
  if (memcmp(h.magic, zo::kRecMagic, 4) != 0) return fault(c, at, "bad magic (not a ZORC record)");
  if (h.version != zo::kRecVersion) return fault(c, at + 4, "version %u (expected 1)", h.version);
  if (h.state > zo::REC_TOO_LARGE) return fault(c, at + 68, "state %u (0, 1 or 2)", h.state);
  if (h.state != zo::REC_USABLE && (h.events || h.length))
    return fault(c, at + 56, "an unusable record (state %u) carries events", h.state);
  if (h.length > zo::kRecMaxEventData) return fault(c, at + 72, "event data of %llu bytes (above 64 MiB)", (unsigned long long)h.length);
  uint64_t snap = at + sizeof(RecHeader);
  if (c.size - snap < sizeof(ZoTraceRegs))
    return fault(c, snap, "truncated entry snapshot (%llu of 688 bytes)", (unsigned long long)(c.size - snap));
  memcpy(&r->entry, c.data + snap, sizeof r->entry);
  if (r->entry.zero != 0) return fault(c, snap + 172, "the entry snapshot's reserved field is not zero");
  uint64_t events = snap + sizeof(ZoTraceRegs);
  if (h.length > c.size - events)
    return fault(c, events, "truncated event data (%llu of %llu bytes)", (unsigned long long)(c.size - events),
                 (unsigned long long)h.length);
  if (h.state == zo::REC_USABLE && !parse_events(c, events, r)) return false;
  *next = events + h.length;
  return true;
}

}  // namespace

bool parse_records(const uint8_t *data, size_t size, std::vector<RecRecord> *out, std::string *error) {
  out->clear();
  Cursor c{data, size, 0, error};
  if (size == 0) {
    c.record = 1;
    return fault(c, 0, "empty file (no records)");
  }
  for (uint64_t at = 0; at < size;) {
    c.record = out->size() + 1;
    RecRecord r;
    if (!parse_one(c, at, &r, &at)) return false;
    out->push_back(std::move(r));
  }
  return true;
}

bool read_rec_file(const std::string &path, RecFile *out, std::string *error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  out->bytes.clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->bytes.insert(out->bytes.end(), chunk, chunk + n);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    *error = path + ": read error";
    return false;
  }
  std::string what;
  if (!parse_records(out->bytes.data(), out->bytes.size(), &out->records, &what)) {
    *error = path + ": " + what;
    return false;
  }
  return true;
}

}  // namespace tarv
