// Discovery: further functions found by following control flow from known code, in rounds.
#include <algorithm>
#include <cstdlib>

#include "insn.h"
#include "scan.h"

namespace {

constexpr size_t INITIAL_CAPACITY = 1024;
constexpr uint64_t MAX_INSN_BYTES = 15;
constexpr size_t SECOND_RUN_MAX = 1 << 16;

struct Discovery {
  const ScanImage* img;
  ZydisDecoder dec;
  std::vector<uint64_t> cand;    // candidate starts for the next round, each address once
  uint8_t* queued;               // one bit per address of the executable range: in cand
  std::vector<uint64_t> fresh;   // this round's new starts, ascending
  std::vector<uint64_t> stack;   // walk stack
  std::vector<uint64_t> marked;  // visited-map entries set by the current walk
  uint8_t* visited;              // one byte per address of the executable range
};

bool in_exec(const ScanImage* img, uint64_t a) { return a >= img->exec_lo && a < img->exec_hi; }

// A candidate is kept once: overlapping unwind entries of a hostile file would otherwise repeat
// the same targets without bound (entries × code).
void add_candidate(Discovery* d, uint64_t a) {
  if (!in_exec(d->img, a)) return;
  uint64_t i = a - d->img->exec_lo;
  uint8_t bit = uint8_t(1u << (i & 7));
  if (d->queued[i >> 3] & bit) return;
  d->queued[i >> 3] |= bit;
  d->cand.push_back(a);
}

void clear_candidates(Discovery* d) {
  for (uint64_t a : d->cand) d->queued[(a - d->img->exec_lo) >> 3] = 0;
  d->cand.clear();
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
  // Functions that do not overlap record fewer jumps than the executable range has bytes;
  // past that (a hostile table of overlapping entries) the writer decodes the rest afresh.
  const size_t record_limit = size_t(img->exec_hi - img->exec_lo);
  bool recording = cache != nullptr;
  for (size_t i = 0; i < count; i++) {
    const ScanFunction f = fns[i];
    ScanCachedFunction cf = {f.start, 0, 0, cache ? cache->insns.size() : 0, 0, false};
    int si = f.size == 0 ? -1 : scan_segment_holding(img, f.start, f.size);
    if (si >= 0) {
      const uint8_t* code = img->data + img->seg[si].offset + (f.start - img->seg[si].vaddr);
      bool kept = recording;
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
        if (kept && cache->insns.size() > record_limit) recording = kept = false;
      }
      cf.decoded = kept;
    }
    if (!cache) continue;
    if (!cf.decoded) cache->insns.resize(cf.first);
    cf.count = cache->insns.size() - cf.first;
    cache->fns.push_back(cf);
  }
}

// The known functions are two sorted runs, [0, main_end) and [main_end, k): each round's
// functions merge into the short second run, which merges into the first once it outgrows the
// square root of it. Sorting the whole table every round would make a file whose functions
// are found one per round cost quadratic time; the answers are the same.
struct Known {
  const std::vector<ScanFunction>* fns;
  size_t main_end;
  size_t k;
};

auto start_above(const std::vector<ScanFunction>& fns, size_t lo, size_t hi, uint64_t x) {
  return std::upper_bound(fns.begin() + lo, fns.begin() + hi, x,
                          [](uint64_t v, const ScanFunction& f) { return v < f.start; });
}

// The last known function that starts at or below x (no two runs share a start), or null.
const ScanFunction* last_at_or_below(const Known& kn, uint64_t x) {
  const ScanFunction* best = nullptr;
  auto a = start_above(*kn.fns, 0, kn.main_end, x);
  if (a != kn.fns->begin()) best = &*(a - 1);
  auto b = start_above(*kn.fns, kn.main_end, kn.k, x);
  if (b != kn.fns->begin() + kn.main_end && (!best || (b - 1)->start > best->start)) best = &*(b - 1);
  return best;
}

bool covered(const Known& kn, uint64_t x) {
  const ScanFunction* f = last_at_or_below(kn, x);
  return f && x - f->start < std::max<uint64_t>(f->size, 1);
}

uint64_t first_start_above(const Known& kn, uint64_t s, uint64_t none) {
  uint64_t best = none;
  auto a = start_above(*kn.fns, 0, kn.main_end, s);
  if (a != kn.fns->begin() + kn.main_end) best = std::min(best, a->start);
  auto b = start_above(*kn.fns, kn.main_end, kn.k, s);
  if (b != kn.fns->begin() + kn.k) best = std::min(best, b->start);
  return best;
}

void merge_runs(std::vector<ScanFunction>* fns, size_t* main_end) {
  std::inplace_merge(fns->begin(), fns->begin() + *main_end, fns->end(), by_start);
  *main_end = fns->size();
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

// One round: returns false when no candidate is new. *main_end is the end of the first run.
bool run_round(Discovery* d, std::vector<ScanFunction>* fns, size_t* main_end, int round,
               FILE* err) {
  std::sort(d->cand.begin(), d->cand.end());
  size_t k = fns->size();
  Known kn = {fns, *main_end, k};
  d->fresh.clear();
  for (size_t i = 0; i < d->cand.size(); i++) {
    uint64_t x = d->cand[i];
    if (i > 0 && x == d->cand[i - 1]) continue;
    if (k == 0 || !covered(kn, x)) d->fresh.push_back(x);
  }
  if (d->fresh.empty()) return false;
  clear_candidates(d);
  if (!d->visited) d->visited = static_cast<uint8_t*>(calloc(d->img->exec_hi - d->img->exec_lo, 1));
  if (!d->visited) abort();
  unsigned added = 0;
  for (size_t j = 0; j < d->fresh.size(); j++) {
    uint64_t s = d->fresh[j];
    uint64_t l = first_start_above(kn, s, d->img->exec_hi);
    if (j + 1 < d->fresh.size()) l = std::min(l, d->fresh[j + 1]);
    l = std::min(l, d->img->exec_hi);
    uint64_t end = walk(d, s, l);
    if (end > s) {
      fns->push_back({s, end - s});
      added++;
    }
  }
  // The appended functions are ascending already, so one merge sorts them into the second run.
  std::inplace_merge(fns->begin() + *main_end, fns->begin() + k, fns->end(), by_start);
  size_t second = fns->size() - *main_end;
  if (second * second > *main_end || second > SECOND_RUN_MAX) merge_runs(fns, main_end);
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
  d.queued = static_cast<uint8_t*>(calloc((img->exec_hi - img->exec_lo + 7) / 8 + 1, 1));
  if (!d.queued) abort();
  if (pointers) scan_read_pointer_lines(pointers, add_pointer, &d);
  collect_from_known_code(&d, *fns, unwind_count, cache);
  size_t main_end = fns->size();
  for (int round = 1; !d.cand.empty(); round++) {
    if (!run_round(&d, fns, &main_end, round, err)) break;
  }
  merge_runs(fns, &main_end);
  free(d.visited);
  free(d.queued);
}
