// Writes small ELF64 files byte by byte, so that tests can shape (or break) every header.
#pragma once

#include <cstdint>
#include <vector>

struct GenPhdr {
  uint32_t type;
  uint32_t flags;
  uint64_t offset;
  uint64_t vaddr;
  uint64_t filesz;
};

struct GenEntry {
  uint64_t start;  // initial location
  uint64_t fde;    // address of the FDE
};

constexpr uint32_t GEN_PT_LOAD = 1, GEN_PT_EH = 0x6474e550;
constexpr uint32_t GEN_R = 4, GEN_RX = 5;

struct GenElf {
  std::vector<uint8_t> bytes;  // the file after the headers are written
  std::vector<GenPhdr> phdrs;
  uint64_t phoff = 64;
  uint16_t phentsize = 56;
  int phnum = -1;  // -1: phdrs.size()
};

void gen_put(std::vector<uint8_t>* b, uint64_t off, const std::vector<uint8_t>& data);
void gen_put32(std::vector<uint8_t>* b, uint64_t off, uint32_t v);

// The file with the ELF header and the program headers written in front of bytes.
std::vector<uint8_t> gen_finish(const GenElf& e);

// An .eh_frame_hdr at address h: version 1, encodings 0x1b 3 0x3b, the entries relative to h.
std::vector<uint8_t> gen_eh_frame_hdr(uint64_t h, const std::vector<GenEntry>& entries);

// A 16-byte FDE head whose address-range field is size.
std::vector<uint8_t> gen_fde(uint32_t size);

// The standard small executable: code at file offset and address 0x400 (RX segment), the
// .eh_frame_hdr at 0x800 with one FDE per function at 0x900 + 16 i (R segment from 0x800).
// functions[i] = {start, size}.
GenElf gen_standard(const std::vector<uint8_t>& code,
                    const std::vector<std::pair<uint64_t, uint32_t>>& functions);

constexpr uint64_t GEN_CODE = 0x400, GEN_HDR = 0x800, GEN_FDES = 0x900;
