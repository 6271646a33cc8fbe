// The four output tables, written by decoding every function linearly once more.
#include <cerrno>
#include <cstring>

#include "insn.h"
#include "scan.h"

namespace {

constexpr size_t PATH_BUFFER = 1024;
constexpr size_t STREAM_BUFFER = 1 << 20;
constexpr uint64_t MAX_STRING_SCAN = 4097;  // offsets 0..4096: at most 4096 characters
constexpr uint64_t MIN_STRING_CHARS = 4;

constexpr int T_FUNCTIONS = SCAN_T_FUNCTIONS, T_CALLS = SCAN_T_CALLS, T_SLOTS = SCAN_T_SLOTS,
              T_STRINGS = SCAN_T_STRINGS, T_COUNT = SCAN_T_COUNT;
const char* const TABLE_NAMES[T_COUNT] = {"functions.tsv", "calls.tsv", "slots.tsv",
                                          "strings.tsv"};
const char* const TABLE_HEADERS[T_COUNT] = {"address\tsize\tinstructions\tundecodable\n",
                                            "caller\tcallee\n", "caller\tslot\n",
                                            "function\taddress\tstring\n"};

struct Table {
  FILE* f;
  char path[PATH_BUFFER];
};

struct Writer {
  const ScanImage* img;
  ZydisDecoder dec;
  Table t[T_COUNT];
  ScanTotals totals;
  char text[MAX_STRING_SCAN];  // the current string's bytes
};

void put(Table* t, const char* s, size_t n) { fwrite_unlocked(s, 1, n, t->f); }

void put_char(Table* t, char c) { putc_unlocked(c, t->f); }

// Like printf's %#llx: "0" for zero, otherwise 0x and lower-case digits.
void put_hex(Table* t, uint64_t v) {
  if (v == 0) return put_char(t, '0');
  char buf[20];
  char* p = buf + sizeof buf;
  for (; v; v >>= 4) *--p = "0123456789abcdef"[v & 15];
  *--p = 'x';
  *--p = '0';
  put(t, p, size_t(buf + sizeof buf - p));
}

void put_dec(Table* t, uint64_t v) {
  char buf[20];
  char* p = buf + sizeof buf;
  do *--p = char('0' + v % 10);
  while (v /= 10);
  put(t, p, size_t(buf + sizeof buf - p));
}

void put_pair(Table* t, uint64_t a, uint64_t b) {
  put_hex(t, a);
  put_char(t, '\t');
  put_hex(t, b);
  put_char(t, '\n');
}

// Copies the string at a into w->text; its length, or -1 when a holds no string.
int64_t string_at(Writer* w, uint64_t a) {
  uint64_t avail = 0;
  const uint8_t* p = nullptr;
  for (uint64_t i = 0; i < MAX_STRING_SCAN; i++) {
    if (a + i < a) return -1;
    if (avail == 0) {
      p = scan_bytes_at(w->img, a + i, &avail);
      if (!p) return -1;
    }
    uint8_t c = *p++;
    avail--;
    if (c == 0) return i >= MIN_STRING_CHARS ? int64_t(i) : -1;
    if (c < 32 && c != '\t' && c != '\n' && c != '\r') return -1;
    w->text[i] = char(c);
  }
  return -1;
}

void put_string_row(Writer* w, uint64_t fn, uint64_t a, int64_t len) {
  Table* t = &w->t[T_STRINGS];
  put_hex(t, fn);
  put_char(t, '\t');
  put_hex(t, a);
  put_char(t, '\t');
  for (int64_t i = 0; i < len; i++) {
    char c = w->text[i];
    switch (c) {
      case '\t': put(t, "\\t", 2); break;
      case '\n': put(t, "\\n", 2); break;
      case '\r': put(t, "\\r", 2); break;
      case '\\': put(t, "\\\\", 2); break;
      default: put_char(t, c);
    }
  }
  put_char(t, '\n');
  w->totals.strings++;
}

void branch_rows(Writer* w, const ScanInsn& in, const ScanFunction& f, uint64_t next) {
  if (in.has_rel) {
    uint64_t target = next + uint64_t(in.rel);
    bool outside = target < f.start || target - f.start >= f.size;
    if (in.kind == SCAN_KIND_CALL || outside) {
      put_pair(&w->t[T_CALLS], f.start, target);
      w->totals.direct_calls++;
    }
  } else if (in.has_rip) {
    put_pair(&w->t[T_SLOTS], f.start, next + uint64_t(in.disp));
  }
}

void string_rows(Writer* w, const ScanInsn& in, const ScanFunction& f, uint64_t next) {
  if (!in.has_rip) return;
  uint64_t a = next + uint64_t(in.disp);
  int64_t len = string_at(w, a);
  if (len >= 0) put_string_row(w, f.start, a, len);
}

void insn_rows(Writer* w, const ScanInsn& in, const ScanFunction& f, uint64_t next) {
  if (in.kind == SCAN_KIND_CALL || in.kind == SCAN_KIND_JMP) {
    branch_rows(w, in, f, next);
  } else if (in.kind == SCAN_KIND_LEA) {
    string_rows(w, in, f, next);
  }
}

void function_row(Writer* w, const ScanFunction& f, uint64_t insns, uint64_t undecodable) {
  Table* t = &w->t[T_FUNCTIONS];
  put_hex(t, f.start);
  put_char(t, '\t');
  put_dec(t, f.size);
  put_char(t, '\t');
  put_dec(t, insns);
  put_char(t, '\t');
  put_dec(t, undecodable);
  put_char(t, '\n');
  w->totals.instructions += insns;
}

void write_function(Writer* w, const ScanFunction& f) {
  int si = scan_segment_holding(w->img, f.start, f.size);
  if (si < 0) return;
  const ScanSegment& seg = w->img->seg[si];
  const uint8_t* code = w->img->data + seg.offset + (f.start - seg.vaddr);
  uint64_t insns = 0, undecodable = 0;
  ScanInsn in;
  for (uint64_t pos = 0; pos < f.size;) {
    if (!scan_decode(&w->dec, code + pos, f.size - pos, &in)) {
      undecodable++;
      pos++;
      continue;
    }
    insns++;
    pos += in.length;
    insn_rows(w, in, f, f.start + pos);
  }
  function_row(w, f, insns, undecodable);
}

// The same rows from the first pass's record of the function.
void write_cached_function(Writer* w, const ScanFunction& f, const ScanLinearCache& cache,
                           const ScanCachedFunction& cf) {
  for (size_t i = cf.first; i < cf.first + cf.count; i++) {
    const ScanCachedInsn& ci = cache.insns[i];
    ScanInsn in = {0, ci.kind, (ci.flags & SCAN_CACHED_REL) != 0, (ci.flags & SCAN_CACHED_RIP) != 0,
                   ci.value, ci.value};
    insn_rows(w, in, f, f.start + ci.pos);
  }
  function_row(w, f, cf.instructions, cf.undecodable);
}

bool open_tables(Table* tables, const char* outdir, FILE* err) {
  for (int i = 0; i < T_COUNT; i++) tables[i].f = nullptr;
  for (int i = 0; i < T_COUNT; i++) {
    Table* t = &tables[i];
    int n = snprintf(t->path, PATH_BUFFER, "%s/%s", outdir, TABLE_NAMES[i]);
    // A cut-off path would name another file; refuse it instead.
    if (n < 0 || size_t(n) >= PATH_BUFFER) {
      fprintf(err, "%s/%s: %s\n", outdir, TABLE_NAMES[i], strerror(ENAMETOOLONG));
      return false;
    }
    t->f = fopen(t->path, "w");
    if (!t->f) {
      fprintf(err, "%s: %s\n", t->path, strerror(errno));
      return false;
    }
    setvbuf(t->f, nullptr, _IOFBF, STREAM_BUFFER);
  }
  return true;
}

// Closes every open table; false (message printed) when a write failed.
bool close_tables(Table* tables, FILE* err) {
  bool ok = true;
  for (int i = 0; i < T_COUNT; i++) {
    Table* t = &tables[i];
    if (!t->f) continue;
    bool failed = ferror(t->f) != 0;
    int saved = errno;
    if (fclose(t->f) != 0) {
      failed = true;
      saved = errno;
    }
    if (failed && ok) {
      fprintf(err, "%s: %s\n", t->path, strerror(saved ? saved : EIO));
      ok = false;
    }
  }
  return ok;
}

}  // namespace

void scan_write_table_streams(const ScanImage* img, const std::vector<ScanFunction>& fns,
                              FILE* const streams[SCAN_T_COUNT], ScanTotals* totals,
                              const ScanLinearCache* cache) {
  Writer w;
  w.img = img;
  w.totals = {0, 0, 0};
  scan_init_decoder(&w.dec);
  for (int i = 0; i < T_COUNT; i++) {
    w.t[i].f = streams[i];
    fputs(TABLE_HEADERS[i], streams[i]);
  }
  // Unwind-table functions keep their order in the final table, and no discovered function
  // shares a start with one, so the cache is matched by walking both in step.
  size_t next_cached = 0;
  size_t cached = cache ? cache->fns.size() : 0;
  for (const ScanFunction& f : fns) {
    if (next_cached < cached && cache->fns[next_cached].start == f.start) {
      const ScanCachedFunction& cf = cache->fns[next_cached++];
      if (cf.decoded) {
        write_cached_function(&w, f, *cache, cf);
        continue;
      }
    }
    write_function(&w, f);
  }
  *totals = w.totals;
}

bool scan_write_tables(const ScanImage* img, const std::vector<ScanFunction>& fns,
                       const char* outdir, ScanTotals* totals, FILE* err,
                       const ScanLinearCache* cache) {
  Table t[T_COUNT];
  if (!open_tables(t, outdir, err)) {
    close_tables(t, err);
    return false;
  }
  FILE* streams[T_COUNT];
  for (int i = 0; i < T_COUNT; i++) streams[i] = t[i].f;
  scan_write_table_streams(img, fns, streams, totals, cache);
  return close_tables(t, err);
}
