// Any bytes as an offset list or a thread-fragment list: sorted numbers out, no crash.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "recomp/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zo::OffsetList list;
  zo::parse_offsets((const char *)data, size, &list);
  for (size_t i = 1; i < list.count; i++)
    if (list.values[i - 1] > list.values[i]) abort();
  for (size_t i = 0; i < list.count; i++)
    if (!zo::offset_listed(list, list.values[i])) abort();
  zo::free_offsets(&list);
  // The same bytes as the name and fragment lists of the thread rule.
  std::string text((const char *)data, size);
  size_t cut = text.find('\n');
  std::string name = text.substr(0, cut), fragments = cut == std::string::npos ? "" : text.substr(cut + 1);
  zo::thread_rule_allows(name.c_str(), fragments.c_str(), fragments.c_str());
  return 0;
}
