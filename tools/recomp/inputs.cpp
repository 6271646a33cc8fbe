// The tool's readers (see inputs.h).
#include "inputs.h"

#include <elf.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <numeric>

namespace recomp {

bool read_file(const std::string &path, std::string *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool ok = !ferror(f);
  fclose(f);
  if (!ok) errno = EIO;
  return ok;
}

bool parse_elf(const uint8_t *data, size_t size, std::vector<Segment> *loads, uint64_t *image_size, std::string *error) {
  loads->clear();
  *image_size = 0;
  Elf64_Ehdr eh;
  if (size < sizeof eh) return *error = "not an ELF64 file (too short)", false;
  memcpy(&eh, data, sizeof eh);
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return *error = "not an ELF64 little-endian file", false;
  if (eh.e_phnum && eh.e_phentsize < sizeof(Elf64_Phdr)) return *error = "program headers too small", false;
  const uint64_t table = (uint64_t)eh.e_phnum * eh.e_phentsize;
  if (eh.e_phoff > size || table > size - eh.e_phoff) return *error = "program headers lie outside the file", false;
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph;
    memcpy(&ph, data + eh.e_phoff + (uint64_t)i * eh.e_phentsize, sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) {
      char m[96];
      snprintf(m, sizeof m, "program header %u: segment data lies outside the file", i);
      return *error = m, false;
    }
    // The image is mapped whole: a segment must fit below 2^40 bytes and hold its file data.
    if (ph.p_filesz > ph.p_memsz || ph.p_vaddr > (1ull << 40) || ph.p_memsz > (1ull << 40) - ph.p_vaddr) {
      char m[96];
      snprintf(m, sizeof m, "program header %u: segment does not fit the image", i);
      return *error = m, false;
    }
    loads->push_back({ph.p_vaddr, ph.p_memsz, ph.p_offset, ph.p_filesz, (ph.p_flags & PF_X) != 0});
    *image_size = std::max<uint64_t>(*image_size, ph.p_vaddr + ph.p_memsz);
  }
  return true;
}

void parse_functions_tsv(const std::string &text, SizeTable *t) {
  t->start.clear();
  t->size.clear();
  std::vector<uint64_t> start, size;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    if (text[p] == '0') {
      std::string line = text.substr(p, e - p);
      char *end;
      const uint64_t s = strtoull(line.c_str(), &end, 16);
      const uint64_t n = strtoull(end, nullptr, 10);
      start.push_back(s);
      size.push_back(n);
    }
    p = e + 1;
  }
  // The scanner writes the table sorted; sorting here keeps the binary search right for any file.
  std::vector<size_t> order(start.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return start[a] < start[b]; });
  for (size_t i : order) {
    t->start.push_back(start[i]);
    t->size.push_back(size[i]);
  }
}

uint64_t size_of(const SizeTable &t, uint64_t offset) {
  auto it = std::lower_bound(t.start.begin(), t.start.end(), offset);
  return it != t.start.end() && *it == offset ? t.size[it - t.start.begin()] : 0;
}

void parse_offset_list(const std::string &text, std::vector<uint64_t> *out) {
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, std::min<size_t>(e - p, 63));
    const uint64_t v = strtoull(line.c_str(), nullptr, 0);
    if (v) out->push_back(v);
    p = e + 1;
  }
}

bool parse_offset(const char *text, uint64_t *out) {
  if (!*text || *text == '-' || *text == '+' || *text == ' ') return false;
  char *end;
  errno = 0;
  *out = strtoull(text, &end, 0);
  return !*end && errno == 0;
}

// Import names go into comments of the generated C: only characters that cannot end a comment.
static std::string safe_name(const char *s) {
  std::string n;
  for (; *s && n.size() < 63; s++) {
    const char ch = *s;
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '.' || ch == '@' || ch == '$';
    n += ok ? ch : '?';
  }
  return n;
}

void parse_imports(const std::string &text, std::vector<Import> *out) {
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    unsigned long long a;
    char name[256];
    if (sscanf(line.c_str(), "%llx\t%255s", &a, name) == 2) out->push_back({a, safe_name(name)});
    p = e + 1;
  }
}

bool is_setjmp_name(const std::string &n) {
  // glibc's setjmp macros call __sigsetjmp, which returns twice like the others.
  return n == "setjmp" || n == "_setjmp" || n == "sigsetjmp" || n == "__sigsetjmp";
}

void parse_calls(const std::string &text, std::vector<std::pair<uint64_t, uint64_t>> *out) {
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    unsigned long long a, b;
    if (sscanf(line.c_str(), "%llx\t%llx", &a, &b) == 2) out->push_back({a, b});
    p = e + 1;
  }
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t parse_snippet_line(const char *line, uint8_t bytes[15]) {
  size_t n = 0;
  for (const char *p = line; n < 15 && p[0] && p[0] != '\n' && p[1]; p += 2) {
    const int hi = hex_digit(p[0]), lo = hex_digit(p[1]);
    if (hi < 0 || lo < 0) break;
    bytes[n++] = (uint8_t)(hi * 16 + lo);
  }
  return n;
}

}  // namespace recomp
