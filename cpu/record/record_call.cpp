// zocpu_record_call: one call of a target function run under the tracer and written as a record.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "record.h"
#include "record_filter.h"
#include "record_claim.h"

namespace zo {
namespace {

// Runs one claimed call of a target function under the tracer and appends the result to that
// function's file. The claim comes from zocpu_record_wants, the callbacks collect events in a
// RecordContext during the trace, and the header is completed afterwards from that context.
// Storing is serialised by one lock across all threads.
pthread_mutex_t file_lock = PTHREAD_MUTEX_INITIALIZER;

// The arrival that zocpu_record_wants claimed for this rip, or a claim made now for a caller
// that did not ask first; null when the arrival is not to be recorded.
bool take_claim(ZoCpu *cpu, RecordClaim *out) {
  // A claim left over for another address must not be used for this call, so it is cleared and a
  // new one requested.
  if (record_claim.address != cpu->rip || !record_claim.entry) {
    record_claim = RecordClaim{};
    if (!zocpu_record_wants(cpu->rip, nullptr)) return false;
  }
  *out = record_claim;
  // Clearing makes each claim good for one recording only.
  record_claim = RecordClaim{};
  return true;
}

RecHeader start_header(const ZoCpu *cpu, const RecordClaim &claim) {
  RecHeader h{};
  memcpy(h.magic, kRecMagic, 4);
  h.version = kRecVersion;
  h.offset = claim.entry->offset;
  h.image_base = record_image_base();
  h.arrival = claim.arrival;
  h.return_address = __atomic_load_n((const uint64_t *)cpu->r[ZO_RSP], __ATOMIC_ACQUIRE);
  h.tcb_slot = (uint64_t)&cpu->tcb;
  return h;
}

void finish_header(RecHeader *h, const RecordContext *c) {
  h->insns = c->trace.count;
  h->calls = c->calls;
  h->changed_by_others = c->changed_by_others;
  h->state = c->state;
  // record_log goes on counting events after the size cap is hit, so an unusable record must have
  // its count and length forced to 0 to match the file.
  h->events = c->state == REC_USABLE ? c->events : 0;
  h->length = c->state == REC_USABLE ? c->length : 0;
}

void report_progress(const RecordTarget *e, uint64_t claimed) {
  const RecordSettings &s = record_settings;
  uint64_t n = claimed + 1;
  // With a maximum of 25 calls, lines appear at 10, 20 and 25; with more than 16 targets none
  // appear.
  if (s.target_count > 16 || (n % 10 != 0 && n != s.max_calls)) return;
  fprintf(stderr, "Record: %#llx: %llu calls recorded of %llu seen (%llu with other threads' writes, %llu not usable)\n",
          (unsigned long long)e->offset, (unsigned long long)n,
          (unsigned long long)__atomic_load_n(&e->seen, __ATOMIC_RELAXED), (unsigned long long)e->with_other_writes,
          (unsigned long long)e->not_usable);
}

void store_record(const RecordClaim &claim, const RecHeader &h, const ZoTraceRegs &entry_regs,
                  const RecordContext *c) {
  RecordTarget *e = claim.entry;
  // Guards the two plain counters and file_written, and keeps records of one file from
  // interleaving.
  pthread_mutex_lock(&file_lock);
  if (h.changed_by_others) e->with_other_writes += 1;
  if (h.state != REC_USABLE) e->not_usable += 1;
  size_t index = (size_t)(e - record_settings.targets);
  bool written = record_settings.file_written[index] != 0;
  record_write(e, &written, h, entry_regs, c->data, h.length);
  // Stays 0 if the first write failed, so the next record again replaces the file instead of
  // appending to an old one.
  record_settings.file_written[index] = written;
  report_progress(e, claim.claimed);
  pthread_mutex_unlock(&file_lock);
}

}  // namespace
}  // namespace zo

using namespace zo;

extern "C" uint64_t zocpu_record_call(ZoCpu *cpu) {
  RecordClaim claim;
  if (!take_claim(cpu, &claim)) {
    const ZoBlock *b = zocpu_block(cpu->rip);
    return zocpu_step_insn(cpu, &b->insns[0]);  // a target: no other tier takes it
  }
  thread_recording = true;
  // Zeroed memory is a valid start: state 0 is REC_USABLE, the page buckets are empty and the null
  // data pointer lets record_log's realloc allocate.
  auto *c = (RecordContext *)calloc(1, sizeof(RecordContext));
  if (!c) record_out_of_memory();
  c->entry = claim.entry;
  c->trace.cpu = cpu;
  c->trace.lo = cpu->rip;
  c->trace.hi = cpu->rip + claim.entry->size;
  c->trace.on_access = record_on_access;
  c->trace.on_call = record_on_call;
  c->trace.on_unsupported = record_on_unsupported;

  // The header's return address and the entry snapshot must be taken before zocpu_trace, which
  // moves rsp and the registers on.
  RecHeader h = start_header(cpu, claim);
  ZoTraceRegs entry_regs, final_regs;
  zocpu_trace_regs(cpu, &entry_regs);
  zocpu_trace(&c->trace);
  zocpu_trace_regs(cpu, &final_regs);
  // Must precede finish_header: this event counts towards the totals and may itself push the
  // record over the size cap.
  record_log(c, REC_END, 0, 0, &final_regs, sizeof final_regs);
  finish_header(&h, c);
  store_record(claim, h, entry_regs, c);

  record_free_pages(c);
  free(c->data);
  free(c);
  thread_recording = false;
  return cpu->rip;
}
