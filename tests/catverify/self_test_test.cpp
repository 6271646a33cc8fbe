// The self-test must end abnormally, never quietly, when a check it relies on is broken.
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

#include "catverify/errors.h"
#include "catverify/self_test.h"

namespace catverify {
namespace {

TEST(SelfTest, PassesWithTheShippedChecks) {
    std::ostringstream out;
    selfTest(out);
    // The whole output is compared, including the final newline.
    EXPECT_EQ(out.str(), "{\"signature_tampering_expiry_abi_origin_checks\":true}\n");
}

TEST(SelfTestDeathTest, AcceptingAnInvalidCatalogueAborts) {
    SelfTestChecks checks = shippedChecks();
    // Decodes the manifest and ignores the key, signature, body, ABI and time, so a catalogue that
    // is wrong in one of those is accepted.
    checks.verify = [](ByteView, ByteView manifest, ByteView, ByteView, std::string_view, std::int64_t) {
        return decodeManifest(manifest);
    };
    std::ostringstream out;
    // Runs the self-test in a child process, since the abort would otherwise end the test program.
    // The text is matched against the child's error output.
    EXPECT_EXIT(selfTest(out, checks), ::testing::KilledBySignal(SIGABRT), "Catalogue trust: Invalid catalogue accepted");
}

TEST(SelfTestDeathTest, AcceptingAForeignAddressAborts) {
    SelfTestChecks checks = shippedChecks();
    checks.allowed = [](std::string_view address) { return address.starts_with("http://"); };
    std::ostringstream out;
    EXPECT_EXIT(selfTest(out, checks), ::testing::KilledBySignal(SIGABRT), "Catalogue trust: Invalid catalogue address accepted");
}

// Refusing a good catalogue is reported by an exception the caller can handle, not by an abort,
// and the success line must not have been written by then.
TEST(SelfTest, RejectingTheValidFixtureIsAnOrdinaryError) {
    SelfTestChecks checks = shippedChecks();
    checks.verify = [](ByteView, ByteView, ByteView, ByteView, std::string_view, std::int64_t) -> CatalogueManifest {
        throw TrustError("Catalogue signature rejected");
    };
    std::ostringstream out;
    EXPECT_THROW(selfTest(out, checks), TrustError);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace catverify
