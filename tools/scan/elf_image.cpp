// Program headers of the ELF file: the loaded segments, the executable range and the
// PT_GNU_EH_FRAME header, each checked to lie in the file before it is read.
#include "le.h"
#include "scan.h"

namespace {

constexpr uint64_t ELF_HEADER_SIZE = 64;
constexpr uint64_t PHDR_SIZE = 56;
constexpr uint16_t EM_X86_64 = 62;

// True when [offset, offset + len) lies inside a file of file_size bytes.
bool in_file(uint64_t offset, uint64_t len, uint64_t file_size) {
  return offset <= file_size && len <= file_size - offset;
}

bool is_elf64_le(const ScanImage* img) {
  const uint8_t* d = img->data;
  return img->size >= ELF_HEADER_SIZE && d[0] == 0x7f && d[1] == 'E' && d[2] == 'L' &&
         d[3] == 'F' && d[4] == 2 && d[5] == 1;
}

void add_load_segment(ScanImage* img, const uint8_t* ph, int index) {
  ScanSegment s;
  s.flags = scan_le32(ph + 4);
  s.offset = scan_le64(ph + 8);
  s.vaddr = scan_le64(ph + 16);
  s.filesz = scan_le64(ph + 32);
  if (!in_file(s.offset, s.filesz, img->size)) {
    if (img->cut_segments++ == 0) img->first_cut_segment = index;
    return;
  }
  // A segment whose addresses wrap past 2^64 cannot hold code at any address; leave it out.
  if (s.vaddr + s.filesz < s.vaddr) return;
  if (img->seg_count == SCAN_MAX_SEGMENTS) return;
  img->seg[img->seg_count++] = s;
}

}  // namespace

ScanStatus scan_read_program_headers(ScanImage* img) {
  img->seg_count = 0;
  img->eh_frame_index = -1;
  img->eh_frame_offset = 0;
  img->eh_frame_vaddr = 0;
  img->exec_lo = img->exec_hi = 0;
  img->cut_segments = 0;
  img->first_cut_segment = -1;
  if (!is_elf64_le(img)) return SCAN_BAD_HEADER;
  if (scan_le16(img->data + 18) != EM_X86_64) return SCAN_NOT_X86_64;
  uint64_t phoff = scan_le64(img->data + 32);
  uint64_t phentsize = scan_le16(img->data + 54);
  uint64_t phnum = scan_le16(img->data + 56);
  if (phnum == 0) return SCAN_NO_EH_FRAME;
  if (phentsize < PHDR_SIZE) return SCAN_SMALL_PHDRS;
  // phnum and phentsize are 16-bit, so the table's extent cannot overflow 64 bits.
  if (!in_file(phoff, (phnum - 1) * phentsize + PHDR_SIZE, img->size)) return SCAN_BAD_PHDRS;
  for (uint64_t i = 0; i < phnum; i++) {
    const uint8_t* ph = img->data + phoff + i * phentsize;
    uint32_t type = scan_le32(ph);
    if (type == SCAN_PT_LOAD) {
      add_load_segment(img, ph, int(i));
    } else if (type == SCAN_PT_GNU_EH_FRAME) {
      img->eh_frame_index = int(i);
      img->eh_frame_offset = scan_le64(ph + 8);
      img->eh_frame_vaddr = scan_le64(ph + 16);
    }
  }
  for (int i = 0; i < img->seg_count; i++) {
    if (img->seg[i].flags & SCAN_PF_X) {
      img->exec_lo = img->seg[i].vaddr;
      img->exec_hi = img->seg[i].vaddr + img->seg[i].filesz;
    }
  }
  if (img->eh_frame_index < 0) return SCAN_NO_EH_FRAME;
  return SCAN_OK;
}

const uint8_t* scan_bytes_at(const ScanImage* img, uint64_t addr, uint64_t* avail) {
  for (int i = 0; i < img->seg_count; i++) {
    const ScanSegment& s = img->seg[i];
    uint64_t rel = addr - s.vaddr;
    if (addr >= s.vaddr && rel < s.filesz) {
      *avail = s.filesz - rel;
      return img->data + s.offset + rel;
    }
  }
  *avail = 0;
  return nullptr;
}

int scan_segment_holding(const ScanImage* img, uint64_t start, uint64_t size) {
  for (int i = 0; i < img->seg_count; i++) {
    const ScanSegment& s = img->seg[i];
    if (start < s.vaddr) continue;
    uint64_t rel = start - s.vaddr;
    if (rel <= s.filesz && size <= s.filesz - rel) return i;
  }
  return -1;
}

void scan_init_decoder(ZydisDecoder* dec) {
  ZydisDecoderInit(dec, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  ZydisDecoderEnableMode(dec, ZYDIS_DECODER_MODE_MINIMAL, ZYAN_TRUE);
}
