// The guest time-stamp counter: a 1.6 GHz clock scaled from the host counter.
#include <gtest/gtest.h>
#include <time.h>

#include "run.h"
#include "zocpu.h"

namespace {

TEST(Tsc, ScaleForCommonCounterFrequencies) {
  struct Case {
    uint64_t hz, num, den;
  } cases[] = {{24000000, 200, 3}, {1000000000, 8, 5}, {0, 200, 3}, {62500000, 128, 5}, {1600000000, 1, 1}};
  for (const Case &c : cases) {
    uint64_t num, den;
    zo::tsc_scale_for(c.hz, &num, &den);
    EXPECT_EQ(num, c.num) << c.hz;
    EXPECT_EQ(den, c.den) << c.hz;
  }
}

double seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

TEST(Tsc, RunsAtAboutOnePointSixGigahertz) {
  double t0 = seconds();
  uint64_t c0 = zocpu_tsc();
  while (seconds() - t0 < 0.05) {
  }
  uint64_t c1 = zocpu_tsc();
  double t1 = seconds();
  double hz = (double)(c1 - c0) / (t1 - t0);
  EXPECT_GT(hz, 1.6e9 * 0.8);
  EXPECT_LT(hz, 1.6e9 * 1.25);
  uint64_t num, den;
  zocpu_tsc_scale(&num, &den);
  EXPECT_EQ(1600000000ull % (num ? num : 1), 0u);
}

}  // namespace
