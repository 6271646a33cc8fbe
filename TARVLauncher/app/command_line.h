#pragma once
// The launcher's command line. Anything it does not know is ignored.
#include <QString>
#include <QStringList>

#include <optional>

namespace tarv {

struct CommandLine {
    std::optional<QString> selfTestReport;  // --self-test P
    std::optional<QString> support;         // --support P
    std::optional<QString> preview;         // --preview P
    bool previewCatalogue = false;          // --preview-catalogue, only together with --preview
};

// arguments without the program name. An option that needs a value takes the next argument unless
// that is missing or is itself an option ("--…"); without a value the option is left out.
CommandLine parseCommandLine(const QStringList& arguments);

}  // namespace tarv
