/*
 * Turns a table of cases into two lists of instruction words, one from the external assembler and
 * one from the emitter, and compares them case by case. All texts go into one source file, each in
 * a section of its own, and the sections are then extracted singly so that the words stay
 * separated by case. The disassembler runs only when a pair differs, since gtest evaluates the
 * streamed message only on failure.
 */
#include "cross_assembler.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace zo::emit_check {

namespace {

std::string temp_path(const char *tag, const char *suffix) {
  return std::string(testing::TempDir()) + tag + "_" + std::to_string(getpid()) + suffix;
}

// Assembles each case at its own page-aligned address so "." means kPc; returns its words.
bool assemble(const std::vector<Case> &all, const char *tag, std::vector<std::vector<uint32_t>> *out) {
  std::string src = temp_path(tag, ".s"), obj = temp_path(tag, ".o"), bin = temp_path(tag, ".bin");
  FILE *f = fopen(src.c_str(), "w");
  if (!f) return false;
  // The index in the section name is the only link between a case and its words: case 3 becomes
  // .text.c3, which the extraction loop asks for by the same number.
  for (size_t i = 0; i < all.size(); i++)
    fprintf(f, ".section .text.c%zu,\"ax\"\n%s\n", i, all[i].text.c_str());
  fclose(f);
  if (system(("aarch64-linux-gnu-as -march=armv8.4-a -o " + obj + " " + src).c_str()) != 0) return false;
  out->clear();
  for (size_t i = 0; i < all.size(); i++) {
    std::string cmd = "aarch64-linux-gnu-objcopy -O binary -j .text.c" + std::to_string(i) + " " + obj + " " + bin;
    if (system(cmd.c_str()) != 0) return false;
    std::vector<uint32_t> words;
    FILE *g = fopen(bin.c_str(), "rb");
    uint32_t w;
    while (g && fread(&w, 4, 1, g) == 1) words.push_back(w);
    if (g) fclose(g);
    out->push_back(words);
  }
  unlink(src.c_str());
  unlink(obj.c_str());
  unlink(bin.c_str());
  return true;
}

std::string disassemble(const std::vector<uint32_t> &words, const char *tag) {
  std::string bin = temp_path(tag, ".dis");
  FILE *f = fopen(bin.c_str(), "wb");
  fwrite(words.data(), 4, words.size(), f);
  fclose(f);
  std::string text;
  FILE *p = popen(("aarch64-linux-gnu-objdump -D -b binary -m aarch64 " + bin + " | tail -n +8").c_str(), "r");
  char line[256];
  while (p && fgets(line, sizeof line, p)) text += line;
  if (p) pclose(p);
  unlink(bin.c_str());
  return text;
}

}  // namespace

bool cross_assembler_present() { return system("aarch64-linux-gnu-as --version > /dev/null 2>&1") == 0; }

void expect_cases_match_cross_assembler(const std::vector<Case> &all, const char *tag) {
  std::vector<std::vector<uint32_t>> expected;
  ASSERT_TRUE(assemble(all, tag, &expected));
  for (size_t i = 0; i < all.size(); i++) {
    // A case may emit at most eight words: the cursor goes on counting past the limit, and the
    // copy below trusts it as a length.
    uint32_t buf[8] = {};
    JitEmitter e;
    jit_emitter_init(&e, buf, 8, kPc);
    all[i].emit(&e);
    std::vector<uint32_t> got(buf, buf + e.cursor);
    EXPECT_EQ(got, expected[i]) << all[i].text << "\n  emitted:\n" << disassemble(got, tag) << "  assembler:\n"
                                << disassemble(expected[i], tag);
  }
}

}  // namespace zo::emit_check
