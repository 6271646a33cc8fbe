// The .eh_frame_hdr binary-search table: the initial functions with their sizes from the FDEs.
#include <algorithm>

#include "le.h"
#include "scan.h"

namespace {

constexpr uint64_t HDR_FIXED_SIZE = 12;  // version, 3 encodings, eh_frame pointer, count
constexpr uint64_t FDE_BYTES_READ = 16;  // length, CIE pointer, initial location, address range

// The size field of the FDE at address fde, or false when no segment holds its first 16 bytes.
bool fde_address_range(const ScanImage* img, uint64_t fde, uint64_t* size) {
  for (int i = 0; i < img->seg_count; i++) {
    const ScanSegment& s = img->seg[i];
    if (fde < s.vaddr || s.filesz < FDE_BYTES_READ) continue;
    uint64_t rel = fde - s.vaddr;
    if (rel > s.filesz - FDE_BYTES_READ) continue;
    *size = scan_le32(img->data + s.offset + rel + 12);
    return true;
  }
  return false;
}

}  // namespace

ScanStatus scan_read_unwind_table(const ScanImage* img, std::vector<ScanFunction>* fns,
                                  uint8_t bad_bytes[3]) {
  uint64_t off = img->eh_frame_offset;
  if (off > img->size || img->size - off < 4) return SCAN_BAD_EH_FRAME_HDR;
  const uint8_t* hdr = img->data + off;
  if (hdr[0] != 1 || hdr[2] != 3 || hdr[3] != 0x3b) {
    bad_bytes[0] = hdr[1];
    bad_bytes[1] = hdr[2];
    bad_bytes[2] = hdr[3];
    return SCAN_BAD_ENCODINGS;
  }
  if (img->size - off < HDR_FIXED_SIZE) return SCAN_BAD_EH_FRAME_HDR;
  uint64_t count = scan_le32(hdr + 8);
  if ((img->size - off - HDR_FIXED_SIZE) / 8 < count) return SCAN_BAD_EH_FRAME_HDR;
  uint64_t h = img->eh_frame_vaddr;
  size_t first = fns->size();
  fns->reserve(first + count);
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t* pair = hdr + HDR_FIXED_SIZE + 8 * i;
    uint64_t start = h + uint64_t(int64_t(int32_t(scan_le32(pair))));
    uint64_t fde = h + uint64_t(int64_t(int32_t(scan_le32(pair + 4))));
    uint64_t size;
    if (fde_address_range(img, fde, &size)) fns->push_back({start, size});
  }
  std::stable_sort(fns->begin() + first, fns->end(),
                   [](const ScanFunction& a, const ScanFunction& b) { return a.start < b.start; });
  return SCAN_OK;
}
