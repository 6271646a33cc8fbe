// The tool's steps: read the ELF, take the unwind table, discover, write the tables.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "le.h"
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
  if (fstat(fileno(f), &st) != 0 || st.st_size < 0 || S_ISDIR(st.st_mode)) {
    fprintf(err, "%s: %s\n", path, strerror(S_ISDIR(st.st_mode) ? EISDIR : errno));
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
bool report(ScanStatus status, const char* path, const ScanImage& img, const uint8_t bad[3], FILE* err) {
  switch (status) {
    case SCAN_OK: return false;
    case SCAN_NOT_X86_64:
      fprintf(err, "%s: not x86-64 code (ELF machine %u)\n", path, unsigned(scan_le16(img.data + 18)));
      break;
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

// The POINTERS file open for reading, or null after the system's message (a directory opens but
// cannot be read).
FILE* open_pointers(const char* path, FILE* err) {
  FILE* f = fopen(path, "r");
  struct stat st;
  int error = !f ? errno : fstat(fileno(f), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (!error) return f;
  if (f) fclose(f);
  fprintf(err, "%s: %s\n", path, strerror(error));
  return nullptr;
}

int scan_file(const char* elf, const char* outdir, const char* pointers, uint8_t* data,
              uint64_t size, FILE* out, FILE* err) {
  ScanImage img;
  img.data = data;
  img.size = size;
  uint8_t bad[3] = {0, 0, 0};
  if (report(scan_read_program_headers(&img), elf, img, bad, err)) return 1;
  std::vector<ScanFunction> fns;
  if (report(scan_read_unwind_table(&img, &fns, bad), elf, img, bad, err)) return 1;
  size_t unwind_count = fns.size();
  FILE* pf = nullptr;
  if (pointers && !(pf = open_pointers(pointers, err))) return 1;
  if (img.cut_segments)
    fprintf(err, "%s: %d loadable segment%s run%s past the end of the file (the first: program header %d) and %s left out\n",
            elf, img.cut_segments, img.cut_segments == 1 ? "" : "s", img.cut_segments == 1 ? "s" : "",
            img.first_cut_segment, img.cut_segments == 1 ? "is" : "are");
  ScanLinearCache cache;
  scan_discover(&img, &fns, unwind_count, pf, err, &cache);
  if (pf) {
    bool unread = ferror(pf);
    int error = errno;
    fclose(pf);
    if (unread) {
      fprintf(err, "%s: %s\n", pointers, strerror(error));
      return 1;
    }
  }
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
