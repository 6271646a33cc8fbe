// tarv-run subcommands.
#include "commands.h"

#include <stdio.h>

#include <string>

#include "elf.h"
#include "image.h"
#include "walk.h"
#include "zocpu.h"

namespace tarv {

int command_exports(const char *lib) {
  ElfFile elf;
  std::string error;
  if (!read_elf(lib, &elf, &error)) {
    fprintf(stderr, "tarv-run: %s\n", error.c_str());
    return 1;
  }
  for (const ElfSymbol *s : exported_functions(elf))
    printf("%#llx\t%s\t%llu\t%s\n", (unsigned long long)s->value, s->type == STT_GNU_IFUNC ? "ifunc" : "func",
           (unsigned long long)s->size, s->name.c_str());
  return 0;
}

int command_call(const char *lib, const char *symbol, int argc, char **argv) {
  fprintf(stderr, "tarv-run: call: not available yet\n");
  return 1;
}

int command_main_job(const char *lib) {
  ElfFile elf;
  Image image;
  std::string error;
  if (!read_elf(lib, &elf, &error) || !map_image(elf, &image, &error)) {
    fprintf(stderr, "tarv-run: %s\n", error.c_str());
    return 1;
  }
  register_image_code(image);
  std::vector<uint64_t> entries;
  for (const ElfSymbol *s : exported_functions(elf)) entries.push_back(image_address(image, s->value));
  WalkStats w = walk_reachable_blocks(image, entries);
  printf("decode: %s: %llu exported functions, %llu blocks, %llu instructions reachable by direct branches\n", lib,
         (unsigned long long)w.entries, (unsigned long long)w.blocks, (unsigned long long)w.insns);
  printf("decode: %.3f ms, %.1f million instructions/s\n", w.seconds * 1e3,
         w.seconds > 0 ? (double)w.insns / w.seconds / 1e6 : 0.0);
  return 0;
}

}  // namespace tarv
