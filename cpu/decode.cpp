// Guest code ranges and the process-wide cache of decoded basic blocks.
#include <Zydis/Zydis.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "decode.h"
#include "jit/jit.h"
#include "platform.h"
#include "zocpu.h"

namespace zo {
namespace {

struct CodeRange {
  uint64_t start, end;
};

CodeRange ranges[ZO_MAX_GUEST_RANGES];
uint32_t range_count;

ZydisDecoder decoder;
std::once_flag decoder_once;

constexpr int kBucketBits = 20;

struct alignas(kHugePageAlignment) Table {
  ZoBlock *buckets[1u << kBucketBits];
  // One byte per bucket: for each start the bucket holds, one of eight bits, chosen by the start; 0
  // when the bucket is empty. Most misses are known from this 1 MiB map without waiting for the
  // head or walking a chain whose blocks lie anywhere in record memory. Only insert_lock holders
  // write it, and under that lock it is exact; outside it a clear bit only sends the lookup to the
  // locked path.
  uint8_t signatures[1u << kBucketBits];
};
// Lookups land anywhere in these 9 MiB; on small pages nearly every one also missed the TLB, so
// the table is aligned for huge pages and asks for them.
Table table;
auto &buckets = table.buckets;
auto &signatures = table.signatures;
uint64_t decoded_blocks, decoded_insns;
std::mutex insert_lock;

// Blocks live for the life of the process, so each thread carves them from chunks of its own that
// are never freed: a block is decoded straight into its final place, without a lock, and only
// linking it in takes insert_lock. Chunks start small, so that a program with little code does not
// map and populate more than it uses, and double up to a size where mapping is rare for a whole game.
constexpr size_t kFirstChunkBytes = 256u << 10, kLargestChunkBytes = 8u << 20;
constexpr size_t kLargestBlockBytes = sizeof(ZoBlock) + ZO_BLOCK_MAX_INSNS * sizeof(ZoInsn) + (ZO_BLOCK_MAX_INSNS + 1) * sizeof(uintptr_t);

struct Arena {
  unsigned char *next = nullptr, *end = nullptr;
  size_t chunk_bytes = 0;
};
thread_local Arena arena;

// Room for the largest block at the arena's next free byte; taken only by `claim_room`.
ZoBlock *room_for_a_block() {
  if ((size_t)(arena.end - arena.next) < kLargestBlockBytes) {
    size_t bytes = arena.chunk_bytes ? arena.chunk_bytes * 2 : kFirstChunkBytes;
    if (bytes > kLargestChunkBytes) bytes = kLargestChunkBytes;
    auto *p = static_cast<unsigned char *>(map_record_memory(bytes));
    if (!p) abort();
    arena = {p, p + bytes, bytes};
  }
  return reinterpret_cast<ZoBlock *>(arena.next);
}

void claim_room(size_t n) { arena.next += (n + 15) & ~(size_t)15; }

// What an operand needs to know of each register, looked up once per register instead of through
// three decoder calls per operand.
struct RegisterInfo {
  uint8_t reg_class, number, high8;
};
RegisterInfo register_info[ZYDIS_REGISTER_MAX_VALUE + 1];

RegisterInfo describe_register(ZydisRegister r) {
  const auto id = [](ZydisRegister x) { return (uint8_t)ZydisRegisterGetId(x); };
  const auto gpr = [&](ZydisRegister x) { return id(ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, x)); };
  switch (ZydisRegisterGetClass(r)) {
    case ZYDIS_REGCLASS_GPR8:
      if (r == ZYDIS_REGISTER_AH || r == ZYDIS_REGISTER_CH || r == ZYDIS_REGISTER_DH || r == ZYDIS_REGISTER_BH)
        return {ZO_RC_GPR, (uint8_t)(r - ZYDIS_REGISTER_AH), 1};
      return {ZO_RC_GPR, gpr(r), 0};
    case ZYDIS_REGCLASS_GPR16:
    case ZYDIS_REGCLASS_GPR32:
    case ZYDIS_REGCLASS_GPR64:
      return {ZO_RC_GPR, gpr(r), 0};
    case ZYDIS_REGCLASS_XMM:
    case ZYDIS_REGCLASS_YMM:
      return {ZO_RC_VEC, id(r), 0};
    case ZYDIS_REGCLASS_X87:
      return {ZO_RC_X87, id(r), 0};
    default:
      return {ZO_RC_OTHER, (uint8_t)r, 0};
  }
}

void init_decoder() {
  std::call_once(decoder_once, [] {
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    for (int r = 0; r <= ZYDIS_REGISTER_MAX_VALUE; r++) register_info[r] = describe_register((ZydisRegister)r);
    // Decoding writes bucket heads all over the table; faulting it in page by page on first use
    // costs more than the decoding of a small library.
    prefer_huge_pages(&table, sizeof table);
    populate_memory(&table, sizeof table);
  });
}

inline uint32_t bucket_of(uint64_t a) { return (uint32_t)((a * 0x9E3779B97F4A7C15ull) >> (64 - kBucketBits)); }

// The three bits of the product just below the bucket number.
inline uint8_t signature_bit(uint64_t a) {
  return (uint8_t)(1u << (((a * 0x9E3779B97F4A7C15ull) >> (61 - kBucketBits)) & 7));
}

inline bool may_hold(uint32_t k, uint64_t a) { return __atomic_load_n(&signatures[k], __ATOMIC_RELAXED) & signature_bit(a); }

// Under insert_lock; a plain store, because a locked update would wait for the new block's record
// stores to drain first.
inline void set_signature(uint32_t k, uint8_t s) { __atomic_store_n(&signatures[k], s, __ATOMIC_RELAXED); }

ZoBlock *find_from(ZoBlock *b, uint64_t a) {
  for (; b; b = __atomic_load_n(&b->next, __ATOMIC_ACQUIRE))
    if (b->start == a) return b;
  return nullptr;
}

// The decoder never sees bytes past the end of the range that holds the address, so a block at
// the end of a mapped page cannot fault; an address outside every range gets no window at all (an
// undecodable record), as nothing says its bytes are mapped.
int window_at(uint64_t p) {
  for (uint32_t i = 0; i < range_count; i++)
    if (p >= ranges[i].start && p < ranges[i].end) {
      uint64_t left = ranges[i].end - p;
      return left < 15 ? (int)left : 15;
    }
  return 0;
}

uint8_t gpr_number(ZydisRegister r) { return register_info[r].number; }

void fill_register(ZoOperand *o, ZydisRegister r) {
  const RegisterInfo &info = register_info[r];
  o->kind = ZO_OP_REG;
  o->reg_class = info.reg_class;
  o->reg = info.number;
  o->high8 = info.high8;
}

uint8_t address_register(ZydisRegister r) {
  if (r == ZYDIS_REGISTER_NONE) return ZO_REG_NONE;
  if (r == ZYDIS_REGISTER_RIP || r == ZYDIS_REGISTER_EIP) return ZO_BASE_RIP;
  return gpr_number(r);
}

void fill_operand(ZoOperand *o, const ZydisDecodedOperand &d, uint8_t length, uint8_t address_width) {
  o->size = (uint8_t)(d.size / 8);
  switch (d.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
      fill_register(o, d.reg.value);
      break;
    case ZYDIS_OPERAND_TYPE_MEMORY:
      o->kind = d.mem.type == ZYDIS_MEMOP_TYPE_AGEN ? ZO_OP_ADDR : ZO_OP_MEM;
      o->base = address_register(d.mem.base);
      o->index = d.mem.index == ZYDIS_REGISTER_NONE ? ZO_REG_NONE : gpr_number(d.mem.index);
      o->scale = d.mem.scale ? d.mem.scale : 1;
      o->segment = d.mem.segment == ZYDIS_REGISTER_FS ? ZO_SEG_FS
                   : d.mem.segment == ZYDIS_REGISTER_GS ? ZO_SEG_GS
                                                        : ZO_SEG_NONE;
      if (address_width == 32) o->segment |= ZO_SEG_ADDR32;
      o->value = d.mem.disp.has_displacement ? (uint64_t)d.mem.disp.value : 0;
      break;
    case ZYDIS_OPERAND_TYPE_IMMEDIATE:
      o->kind = ZO_OP_IMM;
      o->value = d.imm.value.u + (d.imm.is_relative ? length : 0);
      break;
    default:
      o->kind = ZO_OP_NONE;
      break;
  }
}

bool ends_block(const ZydisDecodedInstruction &d) {
  if (d.meta.branch_type != ZYDIS_BRANCH_TYPE_NONE) return true;
  switch (d.meta.category) {
    case ZYDIS_CATEGORY_CALL:
    case ZYDIS_CATEGORY_COND_BR:
    case ZYDIS_CATEGORY_UNCOND_BR:
    case ZYDIS_CATEGORY_RET:
      return true;
    default:
      break;
  }
  switch (d.mnemonic) {
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_INT:
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_SYSCALL:
    case ZYDIS_MNEMONIC_UD2:
      return true;
    default:
      return false;
  }
}

// A near branch with 0x66 and no REX.W: AMD processors, the guest's kind, take 16-bit operands
// there (a rel16 displacement, a return address truncated to 16 bits) where the decoder follows
// Intel and ignores the prefix, so such an instruction is refused rather than run either way.
[[gnu::cold, gnu::noinline]] bool near_branch_without_rex_w(const ZydisDecodedInstruction &d) {
  if (d.raw.rex.W) return false;
  switch (d.meta.category) {
    case ZYDIS_CATEGORY_CALL:
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_UNCOND_BR:
    case ZYDIS_CATEGORY_COND_BR:
      return true;
    default:
      return false;
  }
}
inline bool sixteen_bit_near_branch(const ZydisDecodedInstruction &d) {
  return (d.attributes & ZYDIS_ATTRIB_HAS_OPERANDSIZE) && near_branch_without_rex_w(d);
}

}  // namespace

bool decode_insn(uint64_t p, int window, ZoInsn *out) {
  memset(out, 0, sizeof *out);
  ZydisDecoderContext ctx;
  ZydisDecodedInstruction d;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT_VISIBLE];
  if (window <= 0 ||
      ZYAN_FAILED(ZydisDecoderDecodeInstruction(&decoder, &ctx, (const void *)p, (ZyanUSize)window, &d)) ||
      ZYAN_FAILED(ZydisDecoderDecodeOperands(&decoder, &ctx, &d, ops, d.operand_count_visible))) {
    out->length = 1;
    out->ends = 1;
    return false;
  }
  if (sixteen_bit_near_branch(d)) {  // an unsupported record over the instruction's own bytes
    out->length = d.length;
    out->ends = 1;
    return false;
  }
  out->mnemonic = (uint16_t)d.mnemonic;
  out->length = d.length;
  out->nops = d.operand_count_visible < 5 ? d.operand_count_visible : 5;
  out->width = (uint8_t)(d.operand_width / 8);
  out->vex = d.encoding == ZYDIS_INSTRUCTION_ENCODING_VEX || d.encoding == ZYDIS_INSTRUCTION_ENCODING_EVEX;
  out->vlen = (uint8_t)(d.avx.vector_length / 8);
  out->lock = (d.attributes & ZYDIS_ATTRIB_HAS_LOCK) != 0;
  out->rep = (d.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE)) != 0;
  out->repne = (d.attributes & ZYDIS_ATTRIB_HAS_REPNE) != 0;
  out->ends = ends_block(d);
  out->addr32 = d.address_width == 32;
  if (const ZydisAccessedFlags *f = d.cpu_flags) {
    out->flags_read = (uint16_t)(f->tested & F_ARITH);
    out->flags_written = (uint16_t)((f->modified | f->set_0 | f->set_1 | f->undefined) & F_ARITH);
  }
  for (int i = 0; i < out->nops; i++) {
    ZoOperand *o = &out->ops[i];
    o->base = o->index = ZO_REG_NONE;
    fill_operand(o, ops[i], out->length, d.address_width);
  }
  // String instructions have no visible operands: ops[0].segment keeps an FS or GS override of
  // their source (the destination, es:rdi, has none in 64-bit mode).
  if (out->nops == 0 && (d.attributes & (ZYDIS_ATTRIB_HAS_SEGMENT_FS | ZYDIS_ATTRIB_HAS_SEGMENT_GS)))
    out->ops[0].segment = (d.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_FS) ? ZO_SEG_FS : ZO_SEG_GS;
  return true;
}

namespace {

// The last invalidations, so that a decode which saw an older epoch can tell whether any of them
// touched its bytes. Written under insert_lock; entry e % kLoggedInvalidations holds epoch e's.
constexpr uint64_t kLoggedInvalidations = 16;
struct Invalidation {
  uint64_t start, end;
};
Invalidation invalidation_log[kLoggedInvalidations];

// Under insert_lock: whether an invalidation after `epoch` overlapped [start, end). Older than
// the log reaches counts as overlapping.
bool invalidated_since(uint64_t epoch, uint64_t start, uint64_t end) {
  if (code_epoch - epoch > kLoggedInvalidations) return true;
  for (uint64_t e = epoch + 1; e <= code_epoch; e++) {
    const Invalidation &v = invalidation_log[e % kLoggedInvalidations];
    if (v.start < end && v.end > start) return true;
  }
  return false;
}

// Decodes the block at a into the thread's arena (not yet claimed); returns the end of its bytes.
uint64_t decode_block(uint64_t a, ZoBlock *block) {
  uint32_t count = 0;
  uint64_t p = a;
  for (;;) {
    ZoInsn *insn = &block->insns[count++];
    decode_insn(p, window_at(p), insn);
    p += insn->length;
    if (insn->ends || count == ZO_BLOCK_MAX_INSNS) break;
  }
  const size_t records = sizeof(ZoBlock) + count * sizeof(ZoInsn);
  memset(block, 0, sizeof(ZoBlock));
  memset((char *)block + records, 0, block_plan_bytes(count));
  block->start = a;
  block->count = count;
  return p;
}

// `seen_head` is the bucket head that the failed lookup started from.
ZoBlock *decode_and_insert(uint64_t a, ZoBlock *seen_head) {
  init_decoder();
  ZoBlock *block = room_for_a_block();
  for (;;) {
    // Read before the bytes: an invalidation that ends after this load and before the insertion
    // below may have changed bytes the decoder already read.
    const uint64_t epoch = __atomic_load_n(&code_epoch, __ATOMIC_ACQUIRE);
    const uint64_t end = decode_block(a, block);
    const uint32_t count = block->count;
    std::lock_guard<std::mutex> hold(insert_lock);
    if (code_epoch != epoch && invalidated_since(epoch, a, end)) continue;  // decode the new bytes
    // Insertion always publishes a new record as the head, so an unchanged head means nobody
    // inserted this start meanwhile, and so does a clear signature bit; otherwise look again.
    // A block that lost the race leaves its room to the thread's next block.
    const uint32_t k = bucket_of(a);
    ZoBlock *head_now = buckets[k];
    if (head_now != seen_head && may_hold(k, a))
      if (ZoBlock *other = find_from(head_now, a)) return other;
    claim_room(sizeof(ZoBlock) + count * sizeof(ZoInsn) + block_plan_bytes(count));
    set_signature(k, signatures[k] | signature_bit(a));
    block->next = head_now;
    __atomic_store_n(&buckets[k], block, __ATOMIC_RELEASE);
    decoded_blocks += 1;
    decoded_insns += count;
    return block;
  }
}

uint64_t block_end(const ZoBlock *b) {
  uint64_t end = b->start;
  for (uint32_t i = 0; i < b->count; i++) end += b->insns[i].length;
  return end;
}

constexpr uint64_t kLongestBlock = ZO_BLOCK_MAX_INSNS * 15;  // bytes: 64 instructions of 15 at most
constexpr uint64_t kFewStarts = 16384;  // up to this many, per-start bucket walks beat a sequential walk of all heads

// Unlinks every block of one bucket that overlaps [start, end); unlinked blocks are never freed,
// because other threads may be running them.
void unlink_overlapping(uint32_t k, uint64_t start, uint64_t end) {
  ZoBlock **link = &buckets[k];
  bool unlinked = false;
  for (ZoBlock *b = *link; b; b = *link) {
    if (b->start < end && block_end(b) > start) {
      __atomic_store_n(link, b->next, __ATOMIC_RELEASE);
      jit_block_dropped(b);
      unlinked = true;
    } else {
      link = &b->next;
    }
  }
  if (!unlinked) return;
  uint8_t left = 0;
  for (ZoBlock *b = buckets[k]; b; b = b->next) left |= signature_bit(b->start);
  set_signature(k, left);
}

}  // namespace

uint64_t code_epoch;

ZoBlock *lookup_block(uint64_t a) {
  const uint32_t k = bucket_of(a);
  // The head is needed whichever way the signature answers: by the walk on a hit, by the locked
  // path after decoding on a miss. Asking for it first overlaps the two loads.
  __builtin_prefetch(&buckets[k], 1);
  if (!may_hold(k, a)) return decode_and_insert(a, nullptr);
  ZoBlock *head = __atomic_load_n(&buckets[k], __ATOMIC_ACQUIRE);
  ZoBlock *b = find_from(head, a);
  return b ? b : decode_and_insert(a, head);
}

}  // namespace zo

using namespace zo;

extern "C" {

void zocpu_add_guest_code(uint64_t start, uint64_t size) {
  init_decoder();
  if (range_count >= ZO_MAX_GUEST_RANGES) {
    fputs("zocpu: too many guest code ranges\n", stderr);
    abort();
  }
  ranges[range_count].start = start;
  ranges[range_count].end = start + size;
  __atomic_store_n(&range_count, range_count + 1, __ATOMIC_RELEASE);
}

int zocpu_is_guest(uint64_t address) {
  uint32_t n = __atomic_load_n(&range_count, __ATOMIC_ACQUIRE);
  for (uint32_t i = 0; i < n; i++)
    if (address >= ranges[i].start && address < ranges[i].end) return 1;
  return 0;
}

int zocpu_is_guest_code(uint64_t address) { return zocpu_is_guest(address); }

ZoBlock *zocpu_block(uint64_t address) { return lookup_block(address); }

void zocpu_invalidate(uint64_t start, uint64_t size) {
  JitInvalidation jit;  // the JIT's lock first: it patches the dropped blocks once insert_lock is free
  std::lock_guard<std::mutex> hold(insert_lock);
  uint64_t end = start + size;
  // Only blocks starting in [start - longest block, end) can overlap the range; for a small range
  // the buckets of those starts hold every such block, and walking them beats walking all heads.
  uint64_t first = start > kLongestBlock ? start - kLongestBlock : 0;
  if (end >= first && end - first <= kFewStarts)
    for (uint64_t a = first; a < end; a++) unlink_overlapping(bucket_of(a), start, end);
  else
    for (uint32_t k = 0; k < (1u << kBucketBits); k++) unlink_overlapping(k, start, end);
  invalidation_log[(code_epoch + 1) % kLoggedInvalidations] = {start, end};
  __atomic_store_n(&code_epoch, code_epoch + 1, __ATOMIC_RELEASE);
}

void zocpu_decode_stats(uint64_t *blocks, uint64_t *insns) {
  std::lock_guard<std::mutex> hold(insert_lock);
  if (blocks) *blocks = decoded_blocks;
  if (insns) *insns = decoded_insns;
}

const char *zocpu_mnemonic_name(uint16_t mnemonic) {
  const char *s = mnemonic ? ZydisMnemonicGetString((ZydisMnemonic)mnemonic) : nullptr;
  return s ? s : "?";
}

uint32_t zocpu_mnemonic_count(void) { return ZYDIS_MNEMONIC_MAX_VALUE + 1; }

}  // extern "C"
