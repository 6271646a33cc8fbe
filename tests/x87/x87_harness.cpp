/*
 * Runs one snippet from an X87State either through the interpreter or on the CPU, and stands in a
 * recording where the CPU cannot be used. The guest image is mapped once, and both runners take
 * their code from that copy. Before a native run the input is hashed to a key; recording stores
 * the key with the outcome, and replay looks the same key up and writes the outcome back.
 * Single-instruction answers go to separate files that are read strictly in the order written. The
 * last functions make test inputs from a seeded generator, which must yield the same inputs on the
 * recording and the replaying host.
 */
#include "x87_harness.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "guest_image.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(x87_snippets)

#if defined(__x86_64__)
extern "C" void x87_native_run(X87State *s);
#endif

namespace {

// Maps the image on first use and keeps it for the life of the process. The mapping is executable
// so that the CPU can run the snippets in place, and it is registered with the interpreter before
// an address is handed out. Bytes past the image are zero, as anonymous memory starts that way.
uint8_t *image_base() {
  static uint8_t *base = [] {
    // Rounds up to whole 4096-byte pages: 5000 becomes 8192, and 4096 stays 4096.
    size_t size = (x87_snippets_mem_size + 4095) & ~(size_t)4095;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    memcpy(p, x87_snippets_image, x87_snippets_image_size);
    zocpu_add_guest_code((uint64_t)p, size);
    return (uint8_t *)p;
  }();
  return base;
}

}  // namespace

uint64_t x87_snippet(const char *name) {
  for (unsigned long i = 0; i < x87_snippets_sym_count; i++)
    if (strcmp(x87_snippets_syms[i].name, name) == 0) return (uint64_t)image_base() + x87_snippets_syms[i].offset;
  ADD_FAILURE() << "no snippet " << name;
  return 0;
}

// Loads a fresh ZoCpu from the record, executes the decoded block and copies the results back.
void x87_model_run(X87State *s) {
  ZoCpu cpu;
  memset(&cpu, 0, sizeof cpu);
  cpu.fcw = s->fcw;
  cpu.mxcsr = s->mxcsr;
  cpu.flags = s->flags;
  cpu.r[ZO_RAX] = s->rax;
  cpu.r[ZO_RDI] = s->mem;
  // The stack grows downwards: three values give TOP = 5 with ST(0) in slot 5 and ST(2) in slot 7.
  // Depths 0 and 8 both give TOP = 0.
  cpu.top = (int32_t)((8 - s->depth_in) & 7);
  // TOP lives in cpu.top during the run, so only the condition codes enter fsw; the full word is
  // put together again at the end.
  cpu.fsw = s->fsw & (kC0 | kC1 | kC2 | kC3);
  for (uint32_t i = 0; i < s->depth_in; i++) cpu.st[(cpu.top + (int)i) & 7] = s->st[i];
  for (int i = 0; i < 16; i++) memcpy(cpu.v[i].b, s->xmm[i], 16);
  const ZoBlock *block = zocpu_block(s->code);
  uint64_t at = s->code;
  for (uint32_t k = 0; k < block->count; k++) {
    const ZoInsn *insn = &block->insns[k];
    if (insn->ends) break;  // the snippet's ret
    cpu.rip = at;
    // A failed ASSERT returns from this function at once, so the record then keeps its input
    // values.
    ASSERT_EQ(zocpu_exec_x87(&cpu, insn), 1) << "declined " << zocpu_mnemonic_name(insn->mnemonic);
    at += insn->length;
  }
  s->rax = cpu.r[ZO_RAX];
  s->flags = cpu.flags;
  s->fcw = cpu.fcw;
  s->fsw = (uint16_t)((cpu.fsw & ~kTop) | ((cpu.top & 7) << 11));
  s->mxcsr = cpu.mxcsr;
  for (int i = 0; i < 16; i++) memcpy(s->xmm[i], cpu.v[i].b, 16);
  for (uint32_t i = 0; i < s->depth_out; i++) s->st[i] = cpu.st[(cpu.top + (int)i) & 7];
}

// ---- the real CPU, directly or through its recorded results ----------------------------------
//
// At build time the native x86-64 build runs the tests with TARV_X87_RECORD naming a file, and
// with the input counts of a host without an x86-64 CPU: every input given to the CPU is recorded
// with what the CPU left. On such a host x87_native looks the input up. A record: the input's key,
// the state the CPU left and the runs of memory bytes it changed.

namespace {

constexpr size_t kMemBytes = 512;  // every snippet's memory operands lie in [rdi, rdi + 512)
// The state fields that are values (not the addresses of the memory and the snippet, nor the
// runner's scratch): the registers up to rax and flags, the depths to mxcsr, and xmm0-15.
constexpr size_t kRegBytes = offsetof(X87State, mem);
// The fields from depth_in up to code: the two depths, fcw, fsw and mxcsr. The mem and code
// addresses on either side stay out because they differ from run to run.
constexpr size_t kCountsAt = offsetof(X87State, depth_in), kCountsBytes = offsetof(X87State, code) - kCountsAt;
constexpr size_t kHeadBytes = kRegBytes + kCountsBytes;
constexpr size_t kXmmBytes = sizeof(X87State::xmm);

void get_head(const X87State *s, uint8_t *head) {
  memcpy(head, s, kRegBytes);
  memcpy(head + kRegBytes, (const uint8_t *)s + kCountsAt, kCountsBytes);
}
// Leaves mem and code alone, so the caller's addresses remain valid after a replay.
void put_head(X87State *s, const uint8_t *head) {
  memcpy(s, head, kRegBytes);
  memcpy((uint8_t *)s + kCountsAt, head + kRegBytes, kCountsBytes);
}

// FNV-1a over n bytes. Passing the previous result as h chains several pieces into one hash.
uint64_t fnv(const void *p, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t *)p)[i]) * 0x100000001b3ull;
  return h;
}

// Call this before the snippet runs, as the run overwrites the hashed fields. When s->mem is set,
// all 512 bytes behind it must be readable.
uint64_t input_key(const X87State *s) {
  uint8_t head[kHeadBytes];
  get_head(s, head);
  uint64_t h = fnv(s->xmm, kXmmBytes, fnv(head, kHeadBytes, 0xcbf29ce484222325ull));
  // The image is mapped at a different address in each process, so the key uses the snippet's
  // offset. A rebuilt image with moved snippets needs a new recording.
  uint64_t offset = s->code - (uint64_t)image_base();
  h = fnv(&offset, 8, h);
  return s->mem ? fnv((const void *)s->mem, kMemBytes, h) : h;
}

struct Recorded {
  uint8_t head[kHeadBytes];
  uint8_t xmm[kXmmBytes];
  std::vector<uint8_t> runs;  // (u16 offset, u16 length, bytes) repeated
};

template <typename T>
bool read_value(FILE *f, T *v) { return fread(v, sizeof *v, 1, f) == 1; }

// Loads the recording once. A missing file gives an empty map, which x87_have_native reports as no
// CPU; a cut-off last record ends the loading and the earlier ones are kept.
std::unordered_map<uint64_t, Recorded> *recorded_results() {
  static std::unordered_map<uint64_t, Recorded> *m = [] {
    auto *map = new std::unordered_map<uint64_t, Recorded>;
    FILE *f = fopen(X87_EXPECT_FILE, "rb");
    if (!f) return map;
    uint64_t key;
    uint16_t bytes;
    Recorded r;
    while (read_value(f, &key) && fread(r.head, 1, kHeadBytes, f) == kHeadBytes &&
           fread(r.xmm, 1, kXmmBytes, f) == kXmmBytes && read_value(f, &bytes)) {
      r.runs.resize(bytes);
      if (bytes && fread(r.runs.data(), 1, bytes, f) != bytes) break;
      (*map)[key] = r;
    }
    fclose(f);
    return map;
  }();
  return m;
}

#if defined(__x86_64__)
const char *record_path() { return getenv("TARV_X87_RECORD"); }

// Appends one record; it needs record_path() to be set. Only changed bytes are stored: if bytes
// 0-3 and 8 differ, the runs are (0, 4) and (8, 1). A byte rewritten with its old value can be
// left out, since the key covers the memory and the replaying side already holds it.
void record_result(uint64_t key, const uint8_t *mem_in, const X87State *out) {
  static FILE *f = fopen(record_path(), "wb");
  if (!f) return;
  std::vector<uint8_t> runs;
  const uint8_t *mem_out = (const uint8_t *)out->mem;
  for (size_t i = 0; out->mem && i < kMemBytes;) {
    if (mem_in[i] == mem_out[i]) {
      i++;
      continue;
    }
    size_t j = i;
    while (j < kMemBytes && mem_in[j] != mem_out[j]) j++;
    uint16_t off = (uint16_t)i, len = (uint16_t)(j - i);
    runs.insert(runs.end(), (const uint8_t *)&off, (const uint8_t *)&off + 2);
    runs.insert(runs.end(), (const uint8_t *)&len, (const uint8_t *)&len + 2);
    runs.insert(runs.end(), mem_out + i, mem_out + j);
    i = j;
  }
  // Fits 16 bits: 512 bytes hold at most 256 separate runs of 4 header bytes each.
  uint16_t bytes = (uint16_t)runs.size();
  // The fields go out in the order recorded_results reads them: key, head, xmm, length, runs.
  fwrite(&key, 8, 1, f);
  uint8_t head[kHeadBytes];
  get_head(out, head);
  fwrite(head, 1, kHeadBytes, f);
  fwrite(out->xmm, 1, kXmmBytes, f);
  fwrite(&bytes, 2, 1, f);
  if (bytes) fwrite(runs.data(), 1, bytes, f);
  fflush(f);
}
#endif

void replay_result(X87State *s) {
  auto it = recorded_results()->find(input_key(s));
  if (it == recorded_results()->end()) {
    ADD_FAILURE() << "no recorded CPU result for this input: rebuild the native preset";
    return;
  }
  const Recorded &r = it->second;
  put_head(s, r.head);
  memcpy(s->xmm, r.xmm, kXmmBytes);
  uint8_t *mem = (uint8_t *)s->mem;
  for (size_t i = 0; i + 4 <= r.runs.size();) {
    uint16_t off, len;
    memcpy(&off, &r.runs[i], 2);
    memcpy(&len, &r.runs[i + 2], 2);
    // Checks the run against both the memory window and the record's own end before copying.
    if ((size_t)off + len > kMemBytes || i + 4 + len > r.runs.size()) {
      ADD_FAILURE() << "a malformed record: rebuild the native preset";
      return;
    }
    if (mem) memcpy(mem + off, &r.runs[i + 4], len);
    i += 4 + len;
  }
}

}  // namespace

// ---- answers to a sequence of questions: pairs of (input, answer) words in asking order ----------

namespace {

// Whether the CPU's answers come from the recording: always without an x86-64 CPU, and on
// request where the recording is made (to check it there).
bool replaying() {
#if defined(__x86_64__)
  return getenv("TARV_X87_REPLAY") != nullptr;
#else
  return true;
#endif
}

struct AnswerFile {
  FILE *f = nullptr;
  bool writing = false;
};

// Opens each named file once and keeps its position between calls. While f is null the opening is
// tried again at the next call.
AnswerFile &answer_file(const char *name) {
  static std::unordered_map<std::string, AnswerFile> files;
  AnswerFile &a = files[name];
  if (a.f) return a;
  if (replaying()) {
    a.f = fopen((std::string(X87_EXPECT_FILE) + "." + name).c_str(), "rb");
    return a;
  }
#if defined(__x86_64__)
  if (record_path()) {
    a.f = fopen((std::string(record_path()) + "." + name).c_str(), "wb");
    a.writing = true;
  }
#endif
  return a;
}

}  // namespace

bool cpu_answers_at_hand(const char *name) { return !replaying() || answer_file(name).f; }

// On replay this takes the next pair from the file. The stored input must equal the one asked, so
// a test that changes the order or number of its questions fails here instead of getting another
// question's answer.
uint32_t cpu_answer(const char *name, uint32_t (*compute)(uint32_t), uint32_t input) {
  AnswerFile &a = answer_file(name);
  if (!replaying()) {
    uint32_t v = compute(input);
    if (a.writing) {
      uint32_t pair[2] = {input, v};
      fwrite(pair, 4, 2, a.f);
      fflush(a.f);
    }
    return v;
  }
  uint32_t pair[2] = {~input, 0};
  if (!a.f || fread(pair, 4, 2, a.f) != 2 || pair[0] != input) {
    ADD_FAILURE() << "no recorded CPU answer to " << name << " of " << std::hex << input << ": rebuild the native preset";
    return 0;
  }
  return pair[1];
}

bool x87_have_native() {
#if defined(__x86_64__)
  return true;
#else
  return !recorded_results()->empty();
#endif
}

void x87_native(X87State *s) {
#if defined(__x86_64__)
  // Replay takes precedence over recording when both variables are set.
  if (getenv("TARV_X87_REPLAY")) return replay_result(s);  // checks the recording where it is made
  if (!record_path()) return x87_native_run(s);
  // The key and the copy of memory must be taken before the run, which overwrites both. With a
  // null mem the copy stays unset, and record_result does not look at it.
  uint64_t key = input_key(s);
  uint8_t mem_in[kMemBytes];
  if (s->mem) memcpy(mem_in, (const void *)s->mem, kMemBytes);
  x87_native_run(s);
  record_result(key, mem_in, s);
#else
  replay_result(s);
#endif
}

uint64_t bits_of(double x) {
  uint64_t b;
  memcpy(&b, &x, 8);
  return b;
}

double double_of(uint64_t b) {
  double x;
  memcpy(&x, &b, 8);
  return x;
}

// False for zero, for NaN (the comparison fails) and for 2^-1022, the smallest normal double.
bool is_subnormal(double x) { return x != 0 && fabs(x) < 0x1p-1022; }

// The half steps probe the limits of integer stores: to nearest, 32767.5 becomes 32768 and leaves
// the 16-bit range, while -32768.5 becomes -32768 and stays inside.
double special_value(Rng &rng) {
  static const double values[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, 2.5, -2.5, 3.5, 3.7, -3.9, 7.0, 1e-300, 1e300, -1e300,
      INFINITY, -INFINITY, NAN, -NAN, double_of(0x7FF0000000000001ull) /* signalling */,
      0x1p-1022, 0x1p-1074, -0x1p-1050, 0x1.fffffffffffffp1023, -0x1.fffffffffffffp1023,
      32767.0, 32767.5, -32768.0, -32768.5, 65535.0, 2147483647.0, 2147483647.5, -2147483648.0,
      -2147483648.5, 4294967295.0, 0x1p52, 0x1p52 - 0.5, 0x1p53, 0x1p63 - 1024, -0x1p63, 0x1p63,
      0.1, 1.0 / 3, 3.141592653589793, 1e22};
  return values[rng.below((int)(sizeof values / sizeof values[0]))];
}

// max_shift must be positive. With u = 0.25, k = 3 and signed_fraction set, the result is -0.5 / 8
// = -0.0625.
double tiny_value(Rng &rng, bool signed_fraction, int max_shift) {
  double u = rng.uniform();
  int k = rng.below(max_shift);
  return ldexp(signed_fraction ? u * 2 - 1 : u, -k);
}

// One draw in four is a special value. Otherwise the exponent is uniform in [-max_exponent,
// max_exponent]: for 3, below(7) - 3 gives -3 to 3.
double random_double(Rng &rng, int max_exponent) {
  if (rng.below(4) == 0) return special_value(rng);
  int e = rng.below(2 * max_exponent + 1) - max_exponent;
  double m = 1.0 + rng.uniform();
  double x = ldexp(m, e);
  return rng.below(2) ? -x : x;
}

int input_count(int native_count) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__x86_64__)
  // 1000 becomes 126, and the + 1 keeps at least one input. The recording run must use this same
  // count, or replay would ask for inputs that were never recorded.
  return native_count / 8 + 1;
#else
  // a recording serves the smaller count
  return record_path() || getenv("TARV_X87_REPLAY") ? native_count / 8 + 1 : native_count;
#endif
}
