/*
 * Turns the argument list into a CommandLine in one pass, where a repeated option's last non-empty
 * value wins.
 */
#include "command_line.h"

namespace tarv {

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool catalogue = false;
    auto valueAfter = [&](qsizetype i) -> std::optional<QString> {
        if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--"))) return std::nullopt;
        return arguments[i + 1];
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        std::optional<QString>* target = nullptr;
        if (arg == QLatin1String("--self-test")) target = &line.selfTestReport;
        else if (arg == QLatin1String("--support")) target = &line.support;
        else if (arg == QLatin1String("--preview")) target = &line.preview;
        else if (arg == QLatin1String("--preview-catalogue")) catalogue = true;
        if (!target) continue;
        if (auto value = valueAfter(i)) {
            // An empty path names no folder (as a support folder it would be wherever the launcher started).
            if (!value->isEmpty()) *target = *value;
            // Steps over the value, even an empty one, so that it is not read as an argument
            // itself.
            ++i;
        }
    }
    // Decided after the loop because --preview-catalogue may come before --preview.
    line.previewCatalogue = catalogue && line.preview.has_value();
    return line;
}

}  // namespace tarv
