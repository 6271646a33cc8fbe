// libffi's own x86-64 code (ffi_prep_cif, ffi_call) run as guest code: it builds a System V
// call with arguments on the stack and calls a host function, which must receive every argument
// in place on both hosts (the host call maps the guest's stack words to the host convention).
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include "loader.h"
#include "zocpu.h"

namespace {

const char *const kGuestFfi = "/usr/lib/x86_64-linux-gnu/libffi.so.8";
constexpr uint64_t kUnix64Abi = 2;  // FFI_DEFAULT_ABI of x86-64 System V builds

tarv::Module *guest_ffi() {
  static std::string error;
  static tarv::Module *m = tarv::load_module(kGuestFfi, &error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

uint64_t symbol(const char *name) {
  std::string error;
  uint64_t a = tarv::module_symbol(guest_ffi(), name, &error);
  EXPECT_NE(a, 0u) << error;
  return a;
}

uint64_t guest(const char *name, std::initializer_list<uint64_t> args) {
  std::vector<uint64_t> a(args);
  return zocpu_call(symbol(name), (int)a.size(), a.data());
}

// Prepares a call description of the given argument types and calls fn through guest ffi_call.
uint64_t ffi_call_through_guest(const void *fn, const std::vector<const char *> &types, void **values,
                                const char *result_type) {
  alignas(16) uint8_t cif[64] = {};  // guest memory is host memory: the call description lives here
  std::vector<uint64_t> type_list(types.size());
  for (size_t i = 0; i < types.size(); i++) type_list[i] = symbol(types[i]);
  EXPECT_EQ(guest("ffi_prep_cif", {(uint64_t)cif, kUnix64Abi, types.size(), symbol(result_type), (uint64_t)type_list.data()}),
            0u);  // FFI_OK
  uint64_t result = 0;
  guest("ffi_call", {(uint64_t)cif, (uint64_t)fn, (uint64_t)&result, (uint64_t)values});
  return result;
}

int64_t received[17];
double received_doubles[9];

int64_t host_ten(int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7, int64_t a8,
                 int64_t a9, int64_t a10) {
  const int64_t all[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  memcpy(received, all, sizeof all);
  return a1 - a10;
}

double host_mixed(int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7, int64_t a8,
                  double d1, double d2, double d3, double d4, double d5, double d6, double d7, double d8, double d9) {
  const int64_t ints[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  const double doubles[9] = {d1, d2, d3, d4, d5, d6, d7, d8, d9};
  memcpy(received, ints, sizeof ints);
  memcpy(received_doubles, doubles, sizeof doubles);
  return d9 * 2 + (double)a8;
}

struct GuestFfi : testing::Test {
  void SetUp() override {
    if (access(kGuestFfi, R_OK) != 0) GTEST_SKIP() << kGuestFfi << " is not installed";
    ASSERT_NE(guest_ffi(), nullptr);
  }
};

// Integer arguments only: libffi's call path without vector instructions.
TEST_F(GuestFfi, TenIntegerArgumentsReachAHostFunctionFromTheGuestStack) {
  int64_t values[10];
  void *pointers[10];
  for (int i = 0; i < 10; i++) values[i] = (int64_t)0x1111111111 * (i + 1) * (i % 2 ? -1 : 1), pointers[i] = &values[i];
  std::vector<const char *> types(10, "ffi_type_sint64");
  memset(received, 0, sizeof received);
  EXPECT_EQ((int64_t)ffi_call_through_guest((const void *)&host_ten, types, pointers, "ffi_type_sint64"),
            values[0] - values[9]);
  for (int i = 0; i < 10; i++) EXPECT_EQ(received[i], values[i]) << "argument " << i + 1;
}

TEST_F(GuestFfi, EightIntegersAndNineDoublesArriveInPlace) {
  int64_t ints[8];
  double doubles[9];
  void *pointers[17];
  std::vector<const char *> types;
  for (int i = 0; i < 8; i++) ints[i] = 100 + i, pointers[i] = &ints[i], types.push_back("ffi_type_sint64");
  for (int i = 0; i < 9; i++) doubles[i] = 0.5 + i, pointers[8 + i] = &doubles[i], types.push_back("ffi_type_double");
  uint64_t bits = ffi_call_through_guest((const void *)&host_mixed, types, pointers, "ffi_type_double");
  double result;
  memcpy(&result, &bits, 8);
  EXPECT_EQ(result, 8.5 * 2 + 107);
  for (int i = 0; i < 8; i++) EXPECT_EQ(received[i], ints[i]) << "integer " << i + 1;
  for (int i = 0; i < 9; i++) EXPECT_EQ(received_doubles[i], doubles[i]) << "double " << i + 1;
}

}  // namespace
