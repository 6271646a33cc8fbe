// Small pieces of the application: its command line, the rendering size and the property list reader.
#include "bundle_info.h"
#include "command_line.h"
#include "options.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(CommandLineParsing, OptionsTakeTheirValuesAndIgnoreTheRest) {
    // An empty optional means the option has no value, and the comparison tells that apart from
    // any string. With "--support", "--preview", "/p.png" the first option must not swallow the
    // name of the second: support stays empty and preview is "/p.png". The last row puts
    // "--preview-catalogue" first, so the order of the options does not matter.
    const struct {
        QStringList arguments;
        std::optional<QString> selfTest, support, preview;
        bool catalogue;
    } cases[] = {
        {{}, {}, {}, {}, false},
        {{"--self-test", "/r.json"}, "/r.json", {}, {}, false},
        {{"--self-test"}, {}, {}, {}, false},
        {{"--support"}, {}, {}, {}, false},  // no value: the default folder
        {{"--support", ""}, {}, {}, {}, false},
        {{"--support", "--preview", "/p.png"}, {}, {}, "/p.png", false},
        {{"-psn_0_123", "--support", "/S", "--preview", "/p.png", "--preview-catalogue"}, {}, "/S", "/p.png", true},
        {{"--preview-catalogue"}, {}, {}, {}, false},  // without --preview it does nothing
        {{"--preview-catalogue", "--preview", "/p.png"}, {}, {}, "/p.png", true},
    };
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        const std::string what = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.selfTestReport, c.selfTest) << what;
        EXPECT_EQ(line.support, c.support) << what;
        EXPECT_EQ(line.preview, c.preview) << what;
        EXPECT_EQ(line.previewCatalogue, c.catalogue) << what;
    }
}

TEST(RenderingSize, FollowsResolutionAndUpscaling) {
    // Each expected size is 16:9 with a width that is a multiple of 32. For 1440 with quality, two
    // thirds of 2560 is about 1706.7, the expected width is 53 x 32 = 1696, and the height is 1696
    // x 9 / 16 = 954. Unknown settings give the size of 2160 with native.
    const struct {
        const char *resolution, *upscaling, *size;
    } cases[] = {
        {"2160", "native", "3840 × 2160"},      {"2160", "quality", "2560 × 1440"},
        {"2160", "balanced", "2272 × 1278"},    {"2160", "performance", "1920 × 1080"},
        {"1440", "quality", "1696 × 954"},      {"720", "native", "1280 × 720"},
        {"1080", "balanced", "1120 × 630"},     {"bogus", "bogus", "3840 × 2160"},
    };
    for (const auto& c : cases) {
        Preferences prefs;
        prefs.resolution = c.resolution;
        prefs.upscaling = c.upscaling;
        EXPECT_EQ(inputSize(prefs), QString::fromUtf8(c.size)) << c.resolution << " " << c.upscaling;
    }
}

TEST(PropertyList, ReadsTopLevelBooleansOnly) {
    test::Scratch scratch;
    const QString plist = scratch.path("Info.plist");
    // The nested dictionary comes first and holds the opposite value for the same key, so a search
    // that ignores depth would answer false. The string under Name repeats the text of a key,
    // which must not count as one.
    test::writeFile(plist, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>Nested</key><dict><key>LSSupportsGameMode</key><false/></dict>
  <key>NSHighResolutionCapable</key><true/>
  <key>LSSupportsGameMode</key><true/>
  <key>Off</key><false/>
  <key>Name</key><string>NSHighResolutionCapable</string>
</dict></plist>)");
    EXPECT_EQ(propertyListBool(plist, "NSHighResolutionCapable"), true);
    EXPECT_EQ(propertyListBool(plist, "LSSupportsGameMode"), true);
    // A key set to false must stay distinct from one without an answer, which gives nullopt.
    EXPECT_EQ(propertyListBool(plist, "Off"), false);
    // A key whose value is not a boolean gives the same answer as an absent key or, below, an
    // absent file.
    EXPECT_EQ(propertyListBool(plist, "Name"), std::nullopt);
    EXPECT_EQ(propertyListBool(plist, "Absent"), std::nullopt);
    EXPECT_EQ(propertyListBool(scratch.path("none.plist"), "NSHighResolutionCapable"), std::nullopt);
}

}  // namespace
}  // namespace tarv
