// The interpreter on this host against the real x86-64 CPU's recorded outcomes (the native build
// records them at build time): the same states, rebuilt here and checked against the recorded
// input digests, go through every route and must leave the CPU's registers, defined flags, next
// address, vector state and memory. On arm64 this covers the ordered loads and stores, the locked
// paths and the misaligned-lock emulation of that host.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>

#include "expect_record.h"
#include "forms.h"

// The forms are checked in four shards (form k in shard k % 4), so CTest can run them side by
// side; every shard reads the whole recording and checks that it matches this build's forms.
constexpr int kShards = 4;

class CrossHostOracle : public testing::TestWithParam<int> {};

TEST_P(CrossHostOracle, EveryFormLeavesTheRecordedCpuOutcome) {
  const int shard = GetParam();
  FILE *f = fopen(INTERP_EXPECT_FILE, "rb");
  if (!f) GTEST_SKIP() << INTERP_EXPECT_FILE << " is missing: build the native preset first";
  ExpectReader in{f};
  char magic[8];
  uint32_t states = 0;
  ASSERT_TRUE(fread(magic, 1, 8, f) == 8 && memcmp(magic, kExpectMagic, 8) == 0 && in.get(&states))
      << INTERP_EXPECT_FILE << " is not a recording of this format: rebuild the native preset";
  oracle_init();
  std::map<std::string, Form> forms;
  for (const Form &form : all_forms()) forms[form.name] = form;
  static Trial t;
  static Outcome hw;
  ExpectTrial rec;
  std::string name;
  uint32_t trials;
  int recorded = 0, checked_forms = 0, failing = 0, unknown = 0;
  long compared = 0;
  for (int ordinal = 0; in.form(&name, &trials); ordinal++) {
    auto it = forms.find(name);
    const bool mine = ordinal % kShards == shard;
    const ZoInsn *insn = it != forms.end() && mine ? oracle_place(it->second.bytes, it->second.size) : nullptr;
    uint32_t flag_mask = insn ? checked_flags(it->second.bytes, it->second.size) : 0;
    Rng rng = form_rng(kExpectRngStart, name);
    int reported = 0;
    for (uint32_t k = 0; k < trials; k++) {
      ASSERT_TRUE(in.trial(&rec)) << INTERP_EXPECT_FILE << " ends inside " << name;
      if (!insn) continue;
      std::string d;
      if (prepare_trial(t, insn, rng) != rec.ran) {
        d = " the state differs from the recorded one";
      } else if (rec.ran) {
        if (trial_digest(t) != rec.input_digest) {
          d = " the state differs from the recorded one";
        } else {
          memcpy(hw.r, rec.r, sizeof hw.r);
          hw.flags = rec.flags;
          hw.next = rec.next;
          hw.vector_digest = rec.vector_digest;
          memcpy(hw.memory, t.memory, kOracleMemorySize);
          ASSERT_TRUE(apply_runs(rec.runs, hw.memory, kOracleMemorySize)) << name;
          d = check_routes(t, hw, flag_mask);
          compared++;
        }
      }
      if (!d.empty()) {
        if (reported++ == 0) failing++;
        if (reported <= 3) ADD_FAILURE() << name << " state " << k << ":" << d;
      }
    }
    if (it == forms.end()) unknown++;
    else recorded++;
    if (insn) checked_forms++;
  }
  fclose(f);
  printf("cross-host oracle, shard %d of %d: %d integer forms x %u recorded states (%ld runs compared on 3 routes), %d forms differ\n",
         shard + 1, kShards, checked_forms, states, compared, failing);
  EXPECT_EQ(unknown, 0) << "forms in the recording that this build lacks: rebuild the native preset";
  EXPECT_EQ(recorded + deliberate_forms().size(), forms.size())
      << "forms of this build without a recording: rebuild the native preset";
  EXPECT_GT(checked_forms, 900 / kShards);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrossHostOracle, testing::Range(0, kShards));
