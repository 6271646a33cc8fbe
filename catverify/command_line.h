// The program's four commands; results go to `out`, the one failure line to `err`.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "catverify/bounded_fetch.h"

namespace catverify {

// `arguments` excludes the program name. Returns the exit status (0 or 1).
int runCommandLine(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                   const FetchTransport& transport = {});

}  // namespace catverify
