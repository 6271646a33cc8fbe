// Any bytes: the decoder either throws one of its two error kinds or yields a manifest that
// survives a round trip through the encoder unchanged.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "catverify/errors.h"
#include "catverify/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace catverify;
    CatalogueManifest manifest;
    try {
        manifest = decodeManifest({data, size});
    } catch (const ManifestDecodeError&) {
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    const std::string encoded = encodeManifest(manifest);
    CatalogueManifest again;
    try {
        again = decodeManifest(asBytes(encoded));
    } catch (...) {
        std::abort();  // the encoder wrote something its own decoder refuses
    }
    // Strings with invalid UTF-8 cannot come out of the decoder, so the round trip is exact.
    if (!(again == manifest)) std::abort();
    return 0;
}
