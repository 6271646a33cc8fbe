// tarv-run reach: the code a set of entry points can run, as the block starts the walk reaches
// through direct branches and through the slots the loader filled with the library's own code.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "loader.h"
#include "walk.h"

namespace tarv {

int command_reach(const char *lib, int argc, char **argv) {
  std::vector<uint64_t> entries;
  for (int i = 0; i < argc; i++) {
    char *end = nullptr;
    unsigned long long v = strtoull(argv[i], &end, 0);
    if (end == argv[i] || *end) {
      fprintf(stderr, "tarv-run: reach: '%s' is not an address\n", argv[i]);
      return 2;
    }
    entries.push_back(v);
  }
  std::string error;
  Module *m = load_module(lib, &error);
  if (!m) {
    fprintf(stderr, "tarv-run: %s\n", error.c_str());
    return 1;
  }
  for (uint64_t &e : entries) e += m->image.bias;
  std::vector<uint64_t> starts;
  WalkStats w = walk_reachable_blocks(m->image, entries, &starts, true);
  if (w.entries != entries.size()) {
    fprintf(stderr, "tarv-run: reach: %llu of %zu entry points lie outside the code of %s\n",
            (unsigned long long)(entries.size() - w.entries), entries.size(), lib);
    return 1;
  }
  std::sort(starts.begin(), starts.end());
  for (uint64_t s : starts) printf("%#llx\n", (unsigned long long)(s - m->image.bias));
  return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tarv
