// The tool's readers: the ELF image, functions.tsv, offset lists, imports.tsv and calls.tsv.
// Every reader takes text or bytes in memory, so the fuzz targets drive them directly.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "recomp.h"

namespace recomp {

struct Segment {
  uint64_t vaddr, memsz, offset, filesz;
  bool exec;
};

// Checks the ELF header and every PT_LOAD header against the file; on failure returns false with
// a message that names what is wrong.
bool parse_elf(const uint8_t *data, size_t size, std::vector<Segment> *loads, uint64_t *image_size,
               std::string *error);

// functions.tsv: start (hexadecimal) and size (decimal) of each line that begins with '0'.
struct SizeTable {
  std::vector<uint64_t> start, size;  // sorted by start
};
void parse_functions_tsv(const std::string &text, SizeTable *t);
// The size of the function starting at offset, or 0 when it is not listed.
uint64_t size_of(const SizeTable &t, uint64_t offset);

// An offset list file: one number in C notation per line; lines that read as 0 are skipped.
void parse_offset_list(const std::string &text, std::vector<uint64_t> *out);
// One command-line OFFSET; false when it is not a whole number.
bool parse_offset(const char *text, uint64_t *out);

// imports.tsv: "address<TAB>name" in hexadecimal; names are kept to 63 characters of a safe set.
void parse_imports(const std::string &text, std::vector<Import> *out);
bool is_setjmp_name(const std::string &name);
// calls.tsv: (caller, callee) pairs.
void parse_calls(const std::string &text, std::vector<std::pair<uint64_t, uint64_t>> *out);

// One snippet line: up to 15 bytes of hexadecimal pairs from its start.
size_t parse_snippet_line(const char *line, uint8_t bytes[15]);

bool read_file(const std::string &path, std::string *out);

}  // namespace recomp
