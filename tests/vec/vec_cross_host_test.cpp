// The vector interpreter on this (arm64) host leaves, case by case, the same state as on the
// x86-64 host, where its results are checked against the CPU: same lanes, same NaN bits, same
// flags and memory. The x86-64 digests come from the native build (its vec_expect_gen).
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <string>

#include "vec_cross_host.h"

namespace {

std::map<std::string, uint64_t> x86_digests(std::string *error) {
  std::map<std::string, uint64_t> m;
  FILE *f = fopen(VEC_EXPECT_FILE, "r");
  if (!f) {
    *error = std::string(VEC_EXPECT_FILE) + " is missing: build the native preset first";
    return m;
  }
  char name[256];
  unsigned long long h;
  while (fscanf(f, "%255s %llx", name, &h) == 2) m[name] = h;
  fclose(f);
  return m;
}

TEST(VectorCrossHost, EveryCaseLeavesTheStateTheX86HostLeaves) {
  std::string error;
  std::map<std::string, uint64_t> want = x86_digests(&error);
  if (want.empty()) GTEST_SKIP() << error;
  int differing = 0, missing = 0, compared = 0;
  for (const CaseDigest &d : run_case_digests()) {
    auto it = want.find(d.name);
    if (it == want.end()) {
      missing++;
      continue;
    }
    compared++;
    if (it->second != d.hash && ++differing <= 40) ADD_FAILURE() << d.name << " differs from the x86-64 host";
  }
  printf("%d cases compared, %d differ, %d without an x86-64 digest\n", compared, differing, missing);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(missing, 0) << "the digests are older than the case table: rebuild the native preset";
}

}  // namespace
