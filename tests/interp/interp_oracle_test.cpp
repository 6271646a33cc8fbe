// Every integer instruction form, natively on this CPU and through the interpreter, from many
// random register, flag and memory states: registers, next address, defined flags, vector
// state and memory must agree. The few deliberate differences are checked in their own table.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "forms.h"
#include "interp_ops.h"
#include "oracle.h"
#include "trials.h"

#ifndef ORACLE_STATES_PER_FORM
#define ORACLE_STATES_PER_FORM 200
#endif

TEST(RealCpuOracle, EveryIntegerFormMatchesTheHardware) {
  oracle_init();
  static Trial in;
  static Outcome hw;
  int forms = 0, failing = 0;
  const std::set<std::string> deliberate = deliberate_forms();
  for (const Form &f : all_forms()) {
    if (deliberate.count(f.name)) continue;
    const ZoInsn *insn = oracle_place(f.bytes, f.size);
    ASSERT_NE(insn->mnemonic, 0) << f.name << " does not decode";
    uint32_t flag_mask = checked_flags(f.bytes, f.size);
    Rng rng = form_rng(0x5eed1234abcdull, f.name);
    forms++;
    int reported = 0;
    for (int n = 0; n < ORACLE_STATES_PER_FORM; n++) {
      if (!prepare_trial(in, insn, rng)) continue;
      OracleState s = in.s;
      memcpy(oracle_memory(), in.memory, kOracleMemorySize);
      OracleRun run = oracle_run_native(&s);
      if (run.signal) {
        ADD_FAILURE() << f.name << ": the native run faulted with signal " << run.signal;
        break;
      }
      take_outcome(&hw, s, run, oracle_memory());
      std::string d = check_routes(in, hw, flag_mask);
      if (!d.empty()) {
        if (reported++ == 0) failing++;
        if (reported <= 3) ADD_FAILURE() << f.name << ":" << d;
      }
    }
  }
  printf("real-CPU oracle: %d integer forms, %d random states each, %d forms differ\n", forms,
         ORACLE_STATES_PER_FORM, failing);
  EXPECT_GT(forms, 900);
}

// Every mnemonic the integer interpreter executes itself has at least one form above (or a row
// of the deliberate table), so a new mnemonic cannot go into the tables unchecked.
TEST(RealCpuOracle, EveryInterpreterMnemonicHasAForm) {
  oracle_init();
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  std::vector<int> forms_of(zo::kMnemonicCount), deliberate_of(zo::kMnemonicCount);
  const std::set<std::string> deliberate = deliberate_forms();
  int locked = 0, repeated = 0;
  for (const Form &f : all_forms()) {
    ZydisDecodedInstruction d;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, f.bytes, f.size, &d))) << f.name;
    (deliberate.count(f.name) ? deliberate_of : forms_of)[d.mnemonic]++;
    locked += (d.attributes & ZYDIS_ATTRIB_HAS_LOCK) != 0;
    repeated += (d.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0;
  }
  int mnemonics = 0;
  std::string missing;
  for (uint32_t m = 1; m < zo::kMnemonicCount; m++) {
    if (zo::op_table[m] == zo::OP_OTHER) continue;
    mnemonics++;
    if (forms_of[m] == 0 && deliberate_of[m] == 0) missing += std::string(" ") + zocpu_mnemonic_name((uint16_t)m);
  }
  printf("real-CPU oracle: %d interpreter mnemonics, forms for all but:%s; %d locked and %d repeated forms\n",
         mnemonics, missing.empty() ? " none" : missing.c_str(), locked, repeated);
  EXPECT_EQ(missing, "");
}
