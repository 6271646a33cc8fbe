// Offset lists of the ZO_RECOMP_OFF and ZO_RECOMP_ONLY switches: numbers in C notation anywhere
// in the value, or in the file named after an '@', any other characters between them skipped.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "bridge.h"

namespace zo {
namespace {

void append(OffsetList *list, size_t *capacity, uint64_t v) {
  if (list->count == *capacity) {
    *capacity = *capacity ? *capacity * 2 : 16;
    list->values = static_cast<uint64_t *>(realloc(list->values, *capacity * sizeof(uint64_t)));
    if (!list->values) abort();
  }
  list->values[list->count++] = v;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// One number at text[*i] (a decimal digit), in C notation; stops at the first digit that does
// not belong to its base. Saturates rather than wrapping.
uint64_t read_number(const char *text, size_t length, size_t *i) {
  size_t p = *i;
  int base = 10;
  if (text[p] == '0' && p + 1 < length && (text[p + 1] == 'x' || text[p + 1] == 'X') && p + 2 < length &&
      digit_value(text[p + 2]) < 16) {
    base = 16;
    p += 2;
  } else if (text[p] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  for (; p < length && digit_value(text[p]) < base; p++) {
    uint64_t d = (uint64_t)digit_value(text[p]);
    v = v > (UINT64_MAX - d) / (uint64_t)base ? UINT64_MAX : v * (uint64_t)base + d;
  }
  *i = p;
  return v;
}

bool read_file(const char *path, char **text, size_t *length) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  size_t capacity = 4096, n = 0;
  char *buf = static_cast<char *>(malloc(capacity));
  if (!buf) abort();
  for (;;) {
    if (n == capacity) {
      buf = static_cast<char *>(realloc(buf, capacity *= 2));
      if (!buf) abort();
    }
    size_t got = fread(buf + n, 1, capacity - n, f);
    n += got;
    if (got == 0) break;
  }
  bool ok = !ferror(f);
  fclose(f);
  if (!ok) {
    free(buf);
    return false;
  }
  *text = buf;
  *length = n;
  return true;
}

}  // namespace

void parse_offsets(const char *text, size_t length, OffsetList *list) {
  size_t capacity = list->count;
  for (size_t i = 0; i < length;) {
    if (text[i] >= '0' && text[i] <= '9')
      append(list, &capacity, read_number(text, length, &i));
    else
      i++;
  }
  std::sort(list->values, list->values + list->count);
}

OffsetList read_offset_list(const char *variable) {
  OffsetList list;
  const char *value = getenv(variable);
  if (!value || !*value) return list;
  list.set = true;
  if (value[0] != '@') {
    parse_offsets(value, strlen(value), &list);
    return list;
  }
  char *text = nullptr;
  size_t length = 0;
  if (!read_file(value + 1, &text, &length)) {
    fprintf(stderr, "Recompiled: %s: cannot read %s\n", variable, value + 1);
    return list;
  }
  parse_offsets(text, length, &list);
  free(text);
  return list;
}

bool offset_listed(const OffsetList &list, uint64_t offset) {
  return std::binary_search(list.values, list.values + list.count, offset);
}

void free_offsets(OffsetList *list) {
  free(list->values);
  *list = OffsetList{};
}

}  // namespace zo
