// The command line of tarv-aot-recomp; each form returns the process's exit status.
#pragma once

namespace recomp {

int run_main(int argc, char **argv);
int run_snippets(const char *in_path, const char *out_path);

}  // namespace recomp
