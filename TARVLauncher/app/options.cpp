/*
 * Builds the data behind the option menus and works out the rendering size those options lead to.
 * Each list pairs stored values with shown labels by index and carries an accessor to the
 * preference it sets. The size comes from the output height, divided by the upscaling factor and
 * snapped to a 16:9 grid; renderingLine puts it into a sentence.
 */
#include "options.h"

#include "launcher_model.h"

#include <cmath>

namespace tarv {

std::vector<OptionList> optionLists(const LauncherModel& model) {
    auto t = [&](const char* key) { return model.t(QString::fromLatin1(key)); };
    std::vector<OptionList> lists;
    // The accessor returns a reference, so the same function serves for reading the preference and
    // for writing it.
    lists.push_back({QStringLiteral("resolution"),
                     {QStringLiteral("720"), QStringLiteral("1080"), QStringLiteral("1440"), QStringLiteral("2160")},
                     {QStringLiteral("720p · 1280 × 720"), QStringLiteral("1080p · 1920 × 1080"),
                      QStringLiteral("1440p · 2560 × 1440"), QStringLiteral("4K · 3840 × 2160")},
                     [](Preferences& p) -> QString& { return p.resolution; }});
    lists.push_back({QStringLiteral("upscaling"),
                     {QStringLiteral("native"), QStringLiteral("quality"), QStringLiteral("balanced"),
                      QStringLiteral("performance")},
                     {t("native"), t("quality"), t("balanced"), t("performance")},
                     [](Preferences& p) -> QString& { return p.upscaling; }});
    lists.push_back({QStringLiteral("framerate"),
                     {QStringLiteral("60"), QStringLiteral("0")},
                     {QStringLiteral("60 FPS"), t("unlimited")},
                     [](Preferences& p) -> QString& { return p.cap; }});
    // Callers cannot rely on a fixed position for the lists after this one: language is at index 4
    // with a texture pack and 3 without.
    if (model.hasTexturePack())
        lists.push_back({QStringLiteral("textures"),
                         {QStringLiteral("original"), QStringLiteral("2x")},
                         {t("originalTextures"), t("hdTextures")},
                         [](Preferences& p) -> QString& { return p.textures; }});
    lists.push_back({QStringLiteral("language"),
                     {QStringLiteral("pt-BR"), QStringLiteral("en"), QStringLiteral("es")},
                     {QStringLiteral("Português brasileiro"), QStringLiteral("English"), QStringLiteral("Español")},
                     [](Preferences& p) -> QString& { return p.language; }});
    return lists;
}

// A value that is not listed counts as 2160.
static int outputHeight(const QString& resolution) {
    if (resolution == QLatin1String("720")) return 720;
    if (resolution == QLatin1String("1080")) return 1080;
    if (resolution == QLatin1String("1440")) return 1440;
    return 2160;
}

QString inputSize(const Preferences& prefs) {
    const int h = outputHeight(prefs.resolution);
    // Multiplying before dividing keeps the integers exact: 1440 * 16 / 9 is 2560.
    int width = h * 16 / 9, height = h;
    if (prefs.upscaling != QLatin1String("native")) {
        // Steps of 32 × 18 keep the ratio at 16:9. For 2160 and balanced, 2160 / 1.7 / 18 is about
        // 70.6, so k is 71 and the size 2272 × 1278. An unlisted upscaling value keeps the factor
        // 1.0 and so the output size.
        double s = 1.0;
        if (prefs.upscaling == QLatin1String("quality")) s = 1.5;
        else if (prefs.upscaling == QLatin1String("balanced")) s = 1.7;
        else if (prefs.upscaling == QLatin1String("performance")) s = 2.0;
        // The default rounding mode rounds to the nearest integer, ties to even.
        const int k = int(std::nearbyint(h / s / 18.0));
        width = 32 * k;
        height = 18 * k;
    }
    return QStringLiteral("%1 × %2").arg(width).arg(height);
}

QString renderingLine(const LauncherModel& model) {
    const Preferences& p = model.prefs();
    const QString output = p.resolution == QLatin1String("2160") ? QStringLiteral("4K") : p.resolution + 'p';
    return model.t(QStringLiteral("input")) + QStringLiteral(": ") + inputSize(p) + QStringLiteral("  →  ") + output +
           ' ' + model.t(QStringLiteral("output"));
}

}  // namespace tarv
