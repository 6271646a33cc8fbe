// The subcommands of tarv-run; each returns the process exit status.
#pragma once

namespace tarv {

inline constexpr const char *kDefaultZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";

int command_exports(const char *lib);
int command_call(const char *lib, const char *symbol, int argc, char **argv);
int command_main_job(const char *lib);
// crc32 and adler32 through the interpreter and through the recompiled library, against native.
int command_recomp_job(const char *lib, const char *recompiled);
// Writes the library's import stubs as imports.tsv lines to out_path (standard output when null).
int command_imports(const char *lib, const char *out_path);
// Prints, one "%#llx" line each in ascending order, the start (ELF virtual address) of every block
// the entry points reach through direct branches and through slots bound to the library's code.
int command_reach(const char *lib, int argc, char **argv);

}  // namespace tarv
