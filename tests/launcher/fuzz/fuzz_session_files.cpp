// Any bytes as preparation-status.json or runtime-graphics.json: decoding, the progress text, the
// failure message and the approval question never crash, and graphics are adopted only as a whole.
#include "consent.h"
#include "preparation.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarv;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto state = decodePreparationState(bytes);
    if (state) {
        (void)progressDetail(*state);
        const auto digest = ExecutableConsent::digest(*state);
        const auto alert = ExecutableConsent::alert(*state, [](const QString& key) { return key; });
        if (digest.has_value() != alert.has_value()) std::abort();
        if (digest && (digest->size() != 64 || !alert->text.endsWith(*digest))) std::abort();
    }
    if (failureKey(QString::fromUtf8(bytes), state).isEmpty()) std::abort();

    Preferences prefs;
    const Preferences before = prefs;
    if (!applyRuntimeGraphics(bytes, prefs)) {
        if (!(prefs == before)) std::abort();  // an ignored file changes nothing
    } else {
        const QStringList resolutions{"720", "1080", "1440", "2160"};
        const QStringList scalings{"native", "quality", "balanced", "performance"};
        if (!resolutions.contains(prefs.resolution) || !scalings.contains(prefs.upscaling)) std::abort();
        if (prefs.cap != "60" && prefs.cap != "0") std::abort();
    }
    return 0;
}
