// tarv-run: loads an x86-64 ELF shared object as guest code and calls into it.
#include <stdio.h>
#include <string.h>

#include <string>

#include "call_catalogue.h"
#include "commands.h"
#include "fault.h"
#include "replay.h"

namespace {

// Picks one tarv command by the command word and the exact or minimum argument count, and returns
// that command's result as the exit status. The tests in main exclude one another, so their order
// carries no meaning. A word or count that fits none of them prints the usage text to stderr and
// exits with 2.
void usage() {
  fputs("usage: tarv-run exports LIB | tarv-run imports LIB [OUT] | tarv-run call LIB SYMBOL [ARGS...] | "
        "tarv-run main-job [LIB]\n"
        "       tarv-run reach LIB ADDRESS...\n"
        "       tarv-run recomp-job LIB RECOMPILED_LIB\n"
        "       tarv-run --replay LIB FILE.rec | tarv-run --call LIB FUNCTION [BYTES] | tarv-run --call --list\n",
        stderr);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  // Installed before dispatch so that it covers a fault in whichever command runs.
  tarv::install_fault_report();
  std::string cmd = argv[1];
  if (cmd == "exports" && argc == 3) return tarv::command_exports(argv[2]);
  if (cmd == "imports" && (argc == 3 || argc == 4)) return tarv::command_imports(argv[2], argc == 4 ? argv[3] : nullptr);
  if (cmd == "main-job" && argc <= 3) return tarv::command_main_job(argc == 3 ? argv[2] : tarv::kDefaultZlib);
  if (cmd == "recomp-job" && argc == 4) return tarv::command_recomp_job(argv[2], argv[3]);
  if (cmd == "--replay" && argc == 4) return tarv::command_replay(argv[2], argv[3]);
  if (cmd == "--call" && argc == 3 && !strcmp(argv[2], "--list")) return tarv::command_catalogue_list();
  if (cmd == "--call" && (argc == 4 || argc == 5))
    return tarv::command_catalogue_call(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (cmd == "reach" && argc >= 4) return tarv::command_reach(argv[2], argc - 3, argv + 3);
  // `call LIB SYMBOL 7` has argc 5, so the command gets a count of 1 and a pointer to "7".
  if (cmd == "call" && argc >= 4) return tarv::command_call(argv[2], argv[3], argc - 4, argv + 4);
  usage();
  return 2;
}
