// The tool's steps: read the ELF, take the unwind table, discover, write the tables.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "scan.h"

namespace {

// Reads the whole file; 1 with the system's message when it cannot be opened, -1 on a short
// read (no message), 0 on success.
int read_file(const char* path, uint8_t** data, uint64_t* size, FILE* err) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(err, "%s: %s\n", path, strerror(errno));
    return 1;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || st.st_size < 0) {
    fprintf(err, "%s: %s\n", path, strerror(errno));
    fclose(f);
    return 1;
  }
  *size = uint64_t(st.st_size);
  *data = static_cast<uint8_t*>(malloc(*size ? *size : 1));
  if (!*data) abort();
  uint64_t got = fread(*data, 1, *size, f);
  fclose(f);
  return got < *size ? -1 : 0;
}

// The one-line complaint about a malformed file; false when status is SCAN_OK.
bool report(ScanStatus status, const char* path, const uint8_t bad[3], FILE* err) {
  switch (status) {
    case SCAN_OK: return false;
    case SCAN_BAD_HEADER: fprintf(err, "%s: not an ELF64 little-endian file\n", path); break;
    case SCAN_BAD_PHDRS: fprintf(err, "%s: program header table outside the file\n", path); break;
    case SCAN_SMALL_PHDRS:
      fprintf(err, "%s: program header entries smaller than 56 bytes\n", path);
      break;
    case SCAN_NO_EH_FRAME: fprintf(err, "no PT_GNU_EH_FRAME\n"); break;
    case SCAN_BAD_ENCODINGS:
      fprintf(err, "unexpected .eh_frame_hdr encodings %#x %#x %#x\n", bad[0], bad[1], bad[2]);
      break;
    case SCAN_BAD_EH_FRAME_HDR:
      fprintf(err, "%s: .eh_frame_hdr table outside the file\n", path);
      break;
  }
  return true;
}

int scan_file(const char* elf, const char* outdir, const char* pointers, uint8_t* data,
              uint64_t size, FILE* out, FILE* err) {
  ScanImage img;
  img.data = data;
  img.size = size;
  uint8_t bad[3] = {0, 0, 0};
  if (report(scan_read_program_headers(&img), elf, bad, err)) return 1;
  std::vector<ScanFunction> fns;
  if (report(scan_read_unwind_table(&img, &fns, bad), elf, bad, err)) return 1;
  size_t unwind_count = fns.size();
  FILE* pf = nullptr;
  if (pointers) {
    pf = fopen(pointers, "r");
    if (!pf) {
      fprintf(err, "%s: %s\n", pointers, strerror(errno));
      return 1;
    }
  }
  ScanLinearCache cache;
  scan_discover(&img, &fns, unwind_count, pf, err, &cache);
  if (pf) fclose(pf);
  ScanTotals totals;
  if (!scan_write_tables(&img, fns, outdir, &totals, err, &cache)) return 1;
  fprintf(out, "%u functions (%u from the unwind tables), %llu instructions, %llu direct calls, "
          "%llu string references\n",
          unsigned(fns.size()), unsigned(unwind_count), (unsigned long long)totals.instructions,
          (unsigned long long)totals.direct_calls, (unsigned long long)totals.strings);
  return 0;
}

}  // namespace

int scan_run(int argc, char** argv, FILE* out, FILE* err) {
  if (argc != 3 && argc != 4) {
    fprintf(err, "usage: %s ELF OUTDIR [POINTERS]\n", argc > 0 ? argv[0] : "tarv-aot-scan");
    return 2;
  }
  uint8_t* data = nullptr;
  uint64_t size = 0;
  int rc = read_file(argv[1], &data, &size, err);
  if (rc == 0) rc = scan_file(argv[1], argv[2], argc == 4 ? argv[3] : nullptr, data, size, out, err);
  free(data);
  return rc < 0 ? 1 : rc;
}
