#include "elf_writer.h"

#include <cstring>

void gen_put(std::vector<uint8_t>* b, uint64_t off, const std::vector<uint8_t>& data) {
  if (b->size() < off + data.size()) b->resize(off + data.size());
  memcpy(b->data() + off, data.data(), data.size());
}

void gen_put32(std::vector<uint8_t>* b, uint64_t off, uint32_t v) {
  gen_put(b, off, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

namespace {

void put64(std::vector<uint8_t>* b, uint64_t off, uint64_t v) {
  gen_put32(b, off, uint32_t(v));
  gen_put32(b, off + 4, uint32_t(v >> 32));
}

void put16(std::vector<uint8_t>* b, uint64_t off, uint16_t v) {
  gen_put(b, off, {uint8_t(v), uint8_t(v >> 8)});
}

}  // namespace

std::vector<uint8_t> gen_finish(const GenElf& e) {
  std::vector<uint8_t> b = e.bytes;
  if (b.size() < 64) b.resize(64);
  gen_put(&b, 0, {0x7f, 'E', 'L', 'F', 2, 1, 1, 0});
  put16(&b, 16, 3);   // ET_DYN
  put16(&b, 18, 62);  // EM_X86_64
  gen_put32(&b, 20, 1);
  put64(&b, 32, e.phoff);
  put16(&b, 52, 64);
  put16(&b, 54, e.phentsize);
  put16(&b, 56, uint16_t(e.phnum < 0 ? e.phdrs.size() : size_t(e.phnum)));
  for (size_t i = 0; i < e.phdrs.size(); i++) {
    const GenPhdr& p = e.phdrs[i];
    uint64_t at = e.phoff + i * e.phentsize;
    gen_put32(&b, at, p.type);
    gen_put32(&b, at + 4, p.flags);
    put64(&b, at + 8, p.offset);
    put64(&b, at + 16, p.vaddr);
    put64(&b, at + 24, p.vaddr);
    put64(&b, at + 32, p.filesz);
    put64(&b, at + 40, p.filesz);
    put64(&b, at + 48, 16);
  }
  return b;
}

std::vector<uint8_t> gen_eh_frame_hdr(uint64_t h, const std::vector<GenEntry>& entries) {
  std::vector<uint8_t> b = {1, 0x1b, 3, 0x3b};
  gen_put32(&b, 4, 0);
  gen_put32(&b, 8, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); i++) {
    gen_put32(&b, 12 + 8 * i, uint32_t(entries[i].start - h));
    gen_put32(&b, 16 + 8 * i, uint32_t(entries[i].fde - h));
  }
  return b;
}

std::vector<uint8_t> gen_fde(uint32_t size) {
  std::vector<uint8_t> b(16, 0);
  gen_put32(&b, 0, 28);
  gen_put32(&b, 12, size);
  return b;
}

GenElf gen_standard(const std::vector<uint8_t>& code,
                    const std::vector<std::pair<uint64_t, uint32_t>>& functions) {
  GenElf e;
  std::vector<GenEntry> entries;
  for (size_t i = 0; i < functions.size(); i++) {
    entries.push_back({functions[i].first, GEN_FDES + 16 * i});
    gen_put(&e.bytes, GEN_FDES + 16 * i, gen_fde(functions[i].second));
  }
  gen_put(&e.bytes, GEN_CODE, code);
  gen_put(&e.bytes, GEN_HDR, gen_eh_frame_hdr(GEN_HDR, entries));
  if (e.bytes.size() < GEN_FDES) e.bytes.resize(GEN_FDES);
  uint64_t end = e.bytes.size();
  e.phdrs = {{GEN_PT_LOAD, GEN_RX, GEN_CODE, GEN_CODE, code.size()},
             {GEN_PT_LOAD, GEN_R, GEN_HDR, GEN_HDR, end - GEN_HDR},
             {GEN_PT_EH, GEN_R, GEN_HDR, GEN_HDR, 12 + 8 * functions.size()}};
  return e;
}
