// Any text: an address the check allows must satisfy every rule, read off the raw text alone.
#include <cstdlib>
#include <string>

#include "catverify/bounded_fetch.h"
#include "catverify/official_location.h"
#include "catverify/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace catverify;
    const std::string address(reinterpret_cast<const char*>(data), size);
    // Half the inputs start at the official place, so the fuzzer explores what follows it.
    const std::string official = "https://" + std::string(settings::officialHost) + officialPathPrefix();
    for (const std::string& candidate : {address, official + address}) {
        if (!BoundedFetch::allowed(candidate)) continue;
        if (!candidate.starts_with(official)) std::abort();
        for (const char forbidden : {'%', '?', '#', ' ', '\0', '\n', '\r', '\t'})
            if (candidate.find(forbidden) != std::string::npos) std::abort();
        if (candidate.find("..") != std::string::npos) std::abort();
        if (!parseAddress(candidate)) std::abort();
    }
    return 0;
}
