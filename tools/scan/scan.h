// tarv-aot-scan: records and entry points shared by the scanner's source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <Zydis/Zydis.h>

constexpr int SCAN_MAX_SEGMENTS = 8;
constexpr uint32_t SCAN_PT_LOAD = 1;
constexpr uint32_t SCAN_PT_GNU_EH_FRAME = 0x6474e550;
constexpr uint32_t SCAN_PF_X = 1;

// One loaded segment: only its file-backed bytes [vaddr, vaddr + filesz) count.
struct ScanSegment {
  uint64_t vaddr;
  uint64_t filesz;
  uint64_t offset;
  uint32_t flags;
};

// The whole ELF file in memory plus what the scanner takes from its program headers.
struct ScanImage {
  const uint8_t* data;
  uint64_t size;
  ScanSegment seg[SCAN_MAX_SEGMENTS];
  int seg_count;
  int eh_frame_index;  // program header index of the last PT_GNU_EH_FRAME, -1 if none
  uint64_t eh_frame_offset;
  uint64_t eh_frame_vaddr;
  uint64_t exec_lo;  // executable range [exec_lo, exec_hi), empty when exec_lo == exec_hi
  uint64_t exec_hi;
  int cut_segments;       // PT_LOAD entries left out because their bytes run past the end of the file
  int first_cut_segment;  // program header index of the first of them, -1 if none
};

struct ScanFunction {
  uint64_t start;
  uint64_t size;
};

// Result of reading the ELF header, program headers or unwind table: SCAN_OK or a fault.
enum ScanStatus {
  SCAN_OK = 0,
  SCAN_BAD_HEADER,       // not an ELF64 little-endian file, or the header is cut short
  SCAN_BAD_PHDRS,        // program-header table outside the file
  SCAN_SMALL_PHDRS,      // e_phentsize below the 56 bytes of an ELF64 program header
  SCAN_NO_EH_FRAME,      // e_phnum 0 or no PT_GNU_EH_FRAME
  SCAN_BAD_ENCODINGS,    // unsupported .eh_frame_hdr version or encodings
  SCAN_BAD_EH_FRAME_HDR,  // .eh_frame_hdr or its search table outside the file
  SCAN_NOT_X86_64         // e_machine is not EM_X86_64
};

// Fills everything but the data pointer and size, which the caller sets.
ScanStatus scan_read_program_headers(ScanImage* img);

// Appends the unwind-table functions (sorted by start) to fns. bad_bytes receives the three
// encoding bytes when SCAN_BAD_ENCODINGS is returned.
ScanStatus scan_read_unwind_table(const ScanImage* img, std::vector<ScanFunction>* fns,
                                  uint8_t bad_bytes[3]);

// The bytes at addr in the first segment holding it, and how many are left in that segment;
// nullptr when no segment's file data holds addr.
const uint8_t* scan_bytes_at(const ScanImage* img, uint64_t addr, uint64_t* avail);

// Index of the first segment whose file data holds all of [start, start + size], or -1.
int scan_segment_holding(const ScanImage* img, uint64_t start, uint64_t size);

// Calls add(value, ctx) for every line of a POINTERS text; a line is converted like strtoull
// with base 0 from its first 63 bytes, and the rest of an overlong line is discarded.
void scan_read_pointer_lines(FILE* f, void (*add)(uint64_t, void*), void* ctx);

// The decoder the scanner uses everywhere: 64-bit long mode, 64-bit stack width.
void scan_init_decoder(ZydisDecoder* dec);

// One call, jmp or lea of an unwind-table function, as the first linear decode saw it.
struct ScanCachedInsn {
  uint32_t pos;   // offset in the function of the instruction's end
  int32_t value;  // relative immediate or displacement
  uint8_t kind;   // ScanKind
  uint8_t flags;  // SCAN_CACHED_REL, SCAN_CACHED_RIP
};
constexpr uint8_t SCAN_CACHED_REL = 1, SCAN_CACHED_RIP = 2;

struct ScanCachedFunction {
  uint64_t start;
  uint64_t instructions;
  uint64_t undecodable;
  size_t first;  // its instructions in ScanLinearCache::insns
  size_t count;
  bool decoded;  // false: not decoded in the first pass (size 0 or outside the segments)
};

// The first linear decode of the unwind-table functions, kept so that writing the tables
// does not decode them a second time (the decode is most of the tool's time).
struct ScanLinearCache {
  std::vector<ScanCachedFunction> fns;  // one per unwind-table function, in table order
  std::vector<ScanCachedInsn> insns;
};

// Discovery rounds; pointers (may be null) is the open POINTERS text. fns holds the
// unwind-table functions first (unwind_count of them, sorted) and ends sorted by start.
// cache (may be null) receives the first linear decode of the unwind-table functions.
void scan_discover(const ScanImage* img, std::vector<ScanFunction>* fns, size_t unwind_count,
                   FILE* pointers, FILE* err, ScanLinearCache* cache);

struct ScanTotals {
  uint64_t instructions;
  uint64_t direct_calls;
  uint64_t strings;
};

enum { SCAN_T_FUNCTIONS, SCAN_T_CALLS, SCAN_T_SLOTS, SCAN_T_STRINGS, SCAN_T_COUNT };

// Writes the four tables, header lines first, to the given streams; cache (may be null) is
// what scan_discover kept.
void scan_write_table_streams(const ScanImage* img, const std::vector<ScanFunction>& fns,
                              FILE* const streams[SCAN_T_COUNT], ScanTotals* totals,
                              const ScanLinearCache* cache);

// Writes the four tables into outdir. Returns false (message printed) when a table cannot be
// created or written.
bool scan_write_tables(const ScanImage* img, const std::vector<ScanFunction>& fns,
                       const char* outdir, ScanTotals* totals, FILE* err,
                       const ScanLinearCache* cache);

// The whole tool: returns the exit status; messages go to out and err.
int scan_run(int argc, char** argv, FILE* out, FILE* err);
