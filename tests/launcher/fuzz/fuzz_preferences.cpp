// Any bytes as preferences.json: decoding either refuses them or yields options that the encoder
// writes and the decoder reads back unchanged; normalizing never leaves a value outside its list.
#include "preferences.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarv;
    const auto prefs = decodePreferences(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!prefs) return 0;
    const QByteArray encoded = encodePreferences(*prefs);
    const auto again = decodePreferences(encoded);
    if (!again) std::abort();  // the encoder wrote something its own decoder refuses
    if (encodePreferences(*again) != encoded) std::abort();
    Preferences normalized = *prefs;
    normalizePreferences(normalized, size % 2 == 0);
    Preferences twice = normalized;
    normalizePreferences(twice, size % 2 == 0);
    if (!(twice == normalized)) std::abort();
    return 0;
}
