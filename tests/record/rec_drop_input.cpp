// rec_drop_input IN N OUT: copies a .rec file without the first input of record N (from 1) that
// lies off the stack (the function's data), so that tests can check that a replay misses it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rec_reader.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fputs("usage: rec_drop_input IN N OUT\n", stderr);
    return 2;
  }
  tarv::RecFile file;
  std::string error;
  if (!tarv::read_rec_file(argv[1], &file, &error)) {
    fprintf(stderr, "rec_drop_input: %s\n", error.c_str());
    return 1;
  }
  size_t n = strtoul(argv[2], nullptr, 10);
  if (n < 1 || n > file.records.size()) return 1;
  tarv::RecRecord &r = file.records[n - 1];
  uint64_t rsp = r.entry.r[ZO_RSP];
  const tarv::RecEventView *drop = nullptr;
  for (const tarv::RecEventView &e : r.events)
    if (e.kind == zo::REC_INPUT && e.address - (rsp - 0x10000) >= 0x20000) {
      drop = &e;
      break;
    }
  if (!drop) return 1;
  std::vector<uint8_t> out(file.bytes.begin(), file.bytes.begin() + (long)drop->file_offset);
  out.insert(out.end(), file.bytes.begin() + (long)(drop->file_offset + 16 + drop->length), file.bytes.end());
  zo::RecHeader h = r.header;
  h.events -= 1;
  h.length -= 16 + drop->length;
  memcpy(out.data() + r.file_offset, &h, sizeof h);
  FILE *f = fopen(argv[3], "wb");
  if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) return 1;
  return 0;
}
