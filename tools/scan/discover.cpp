// Discovery: further functions found by following control flow from known code, in rounds.
#include <algorithm>
#include <cstdlib>

#include "insn.h"
#include "scan.h"

namespace {

constexpr size_t INITIAL_CAPACITY = 1024;
constexpr uint64_t MAX_INSN_BYTES = 15;

struct Discovery {
  const ScanImage* img;
  ZydisDecoder dec;
  std::vector<uint64_t> cand;    // candidate starts for the next round
  std::vector<uint64_t> fresh;   // this round's new starts, ascending
  std::vector<uint64_t> stack;   // walk stack
  std::vector<uint64_t> marked;  // visited-map entries set by the current walk
  uint8_t* visited;              // one byte per address of the executable range
};

bool in_exec(const ScanImage* img, uint64_t a) { return a >= img->exec_lo && a < img->exec_hi; }

void add_candidate(Discovery* d, uint64_t a) {
  if (in_exec(d->img, a)) d->cand.push_back(a);
}

void add_pointer(uint64_t value, void* ctx) { add_candidate(static_cast<Discovery*>(ctx), value); }

bool by_start(const ScanFunction& a, const ScanFunction& b) { return a.start < b.start; }

// Keeps one instruction of the first pass; false when its value does not fit the record.
bool keep_insn(ScanLinearCache* cache, const ScanInsn& in, uint64_t pos) {
  if (in.kind != SCAN_KIND_CALL && in.kind != SCAN_KIND_JMP && in.kind != SCAN_KIND_LEA) return true;
  int64_t v = in.has_rel ? in.rel : in.disp;
  if (v != int32_t(v) || pos != uint32_t(pos)) return false;
  uint8_t flags = uint8_t((in.has_rel ? SCAN_CACHED_REL : 0) | (in.has_rip ? SCAN_CACHED_RIP : 0));
  cache->insns.push_back({uint32_t(pos), int32_t(v), in.kind, flags});
  return true;
}

// Candidates from the unwind-table functions, decoded linearly (and kept in cache).
void collect_from_known_code(Discovery* d, const std::vector<ScanFunction>& fns, size_t count,
                             ScanLinearCache* cache) {
  const ScanImage* img = d->img;
  ScanInsn in;
  for (size_t i = 0; i < count; i++) {
    const ScanFunction f = fns[i];
    ScanCachedFunction cf = {f.start, 0, 0, cache ? cache->insns.size() : 0, 0, false};
    int si = f.size == 0 ? -1 : scan_segment_holding(img, f.start, f.size);
    if (si >= 0) {
      const uint8_t* code = img->data + img->seg[si].offset + (f.start - img->seg[si].vaddr);
      bool kept = cache != nullptr;
      for (uint64_t pos = 0; pos < f.size;) {
        if (!scan_decode(&d->dec, code + pos, f.size - pos, &in)) {
          pos++;
          cf.undecodable++;
          continue;
        }
        pos += in.length;
        cf.instructions++;
        scan_collect_targets(in, f.start + pos, [d](uint64_t a) { add_candidate(d, a); });
        if (kept) kept = keep_insn(cache, in, pos);
      }
      cf.decoded = kept;
    }
    if (!cache) continue;
    if (!cf.decoded) cache->insns.resize(cf.first);
    cf.count = cache->insns.size() - cf.first;
    cache->fns.push_back(cf);
  }
}

// True when the last of the first k functions that starts at or below x covers it.
bool covered(const std::vector<ScanFunction>& fns, size_t k, uint64_t x) {
  auto it = std::upper_bound(fns.begin(), fns.begin() + k, x,
                             [](uint64_t v, const ScanFunction& f) { return v < f.start; });
  if (it == fns.begin()) return false;
  const ScanFunction& f = *(it - 1);
  return x - f.start < std::max<uint64_t>(f.size, 1);
}

uint64_t first_start_above(const std::vector<ScanFunction>& fns, size_t k, uint64_t s,
                           uint64_t none) {
  auto it = std::upper_bound(fns.begin(), fns.begin() + k, s,
                             [](uint64_t v, const ScanFunction& f) { return v < f.start; });
  return it == fns.begin() + k ? none : it->start;
}

void clear_marks(Discovery* d) {
  for (uint64_t a : d->marked) d->visited[a - d->img->exec_lo] = 0;
  d->marked.clear();
}

// Follows one path from p inside [s, l). Returns false when the first instruction at s fails.
bool follow_path(Discovery* d, uint64_t s, uint64_t l, uint64_t p, uint64_t* end) {
  const ScanImage* img = d->img;
  ScanInsn in;
  for (;;) {
    uint8_t* mark = &d->visited[p - img->exec_lo];
    if (*mark) return true;
    uint64_t avail;
    const uint8_t* bytes = scan_bytes_at(img, p, &avail);
    if (!bytes) return true;
    uint64_t len = std::min({l - p, MAX_INSN_BYTES, avail});
    if (!scan_decode(&d->dec, bytes, len, &in)) return p != s;
    *mark = 1;
    d->marked.push_back(p);
    uint64_t next = p + in.length;
    if (next > *end) *end = next;
    scan_collect_targets(in, next, [d](uint64_t a) { add_candidate(d, a); });
    if (in.kind == SCAN_KIND_STOP) return true;
    if (in.kind == SCAN_KIND_JMP || in.kind == SCAN_KIND_COND_BRANCH) {
      if (in.has_rel) {
        uint64_t t = next + uint64_t(in.rel);
        if (t >= s && t < l) d->stack.push_back(t);
      }
      if (in.kind == SCAN_KIND_JMP) return true;
    }
    p = next;
    if (p < s || p >= l) return true;
  }
}

// Walks the new function at s, bounded by l; its end (s when it is dropped) is returned.
uint64_t walk(Discovery* d, uint64_t s, uint64_t l) {
  uint64_t end = s;
  d->stack.clear();
  d->stack.push_back(s);
  while (!d->stack.empty()) {
    uint64_t p = d->stack.back();
    d->stack.pop_back();
    if (p < s || p >= l) continue;
    if (!follow_path(d, s, l, p, &end)) {
      end = s;
      break;
    }
  }
  clear_marks(d);
  return end;
}

// One round: returns false when no candidate is new.
bool run_round(Discovery* d, std::vector<ScanFunction>* fns, int round, FILE* err) {
  std::sort(d->cand.begin(), d->cand.end());
  size_t k = fns->size();
  d->fresh.clear();
  for (size_t i = 0; i < d->cand.size(); i++) {
    uint64_t x = d->cand[i];
    if (i > 0 && x == d->cand[i - 1]) continue;
    if (k == 0 || !covered(*fns, k, x)) d->fresh.push_back(x);
  }
  if (d->fresh.empty()) return false;
  d->cand.clear();
  if (!d->visited) d->visited = static_cast<uint8_t*>(calloc(d->img->exec_hi - d->img->exec_lo, 1));
  if (!d->visited) abort();
  unsigned added = 0;
  for (size_t j = 0; j < d->fresh.size(); j++) {
    uint64_t s = d->fresh[j];
    uint64_t l = first_start_above(*fns, k, s, d->img->exec_hi);
    if (j + 1 < d->fresh.size()) l = std::min(l, d->fresh[j + 1]);
    l = std::min(l, d->img->exec_hi);
    uint64_t end = walk(d, s, l);
    if (end > s) {
      fns->push_back({s, end - s});
      added++;
    }
  }
  // The appended functions are ascending already, so one merge sorts the table.
  std::inplace_merge(fns->begin(), fns->begin() + k, fns->end(), by_start);
  fprintf(err, "round %d: %u new functions\n", round, added);
  return true;
}

}  // namespace

void scan_discover(const ScanImage* img, std::vector<ScanFunction>* fns, size_t unwind_count,
                   FILE* pointers, FILE* err, ScanLinearCache* cache) {
  Discovery d;
  d.img = img;
  scan_init_decoder(&d.dec);
  d.cand.reserve(INITIAL_CAPACITY);
  d.fresh.reserve(INITIAL_CAPACITY);
  d.stack.reserve(INITIAL_CAPACITY);
  d.marked.reserve(INITIAL_CAPACITY);
  d.visited = nullptr;
  if (pointers) scan_read_pointer_lines(pointers, add_pointer, &d);
  collect_from_known_code(&d, *fns, unwind_count, cache);
  for (int round = 1; !d.cand.empty(); round++) {
    if (!run_round(&d, fns, round, err)) break;
  }
  free(d.visited);
}
