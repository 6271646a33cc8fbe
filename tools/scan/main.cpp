// tarv-aot-scan ELF OUTDIR [POINTERS]: lists the functions of an x86-64 ELF executable.
#include "scan.h"

int main(int argc, char** argv) { return scan_run(argc, argv, stdout, stderr); }
