// Proves on this machine that the rejection paths reject.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

#include "catverify/catverify.h"

namespace catverify {

struct SelfTestChecks {
    std::function<CatalogueManifest(ByteView, ByteView, ByteView, ByteView, std::string_view, std::int64_t)> verify;
    std::function<bool(std::string_view)> allowed;
};

// The program's own checks; tests pass broken ones to see the self-test stop.
SelfTestChecks shippedChecks();

// Prints the one success line; an accepted invalid catalogue or address aborts the process.
void selfTest(std::ostream& out, const SelfTestChecks& checks = shippedChecks());

}  // namespace catverify
