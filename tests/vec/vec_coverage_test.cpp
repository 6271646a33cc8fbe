// Every instruction form of every ISA set the guest's cpuid advertises runs in the interpreter.
// The forms come from the installed decoder, not from a hand-written list: the test decodes the
// whole legacy (0F, 0F38, 0F3A, x87) and VEX opcode space with each ModRM register and memory
// shape, keeps one encoding per distinct form (mnemonic, encoding, operand kinds, classes and
// sizes) whose ISA set is advertised, and steps each through the interpreter in a child process,
// where an "unsupported instruction" stop ends the child. What stays out is listed below with
// its reason; a listed form that runs after all is reported too, so the list cannot go stale.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "interp.h"
#include "zocpu.h"

namespace {

// ISA sets of the advertised features, under the name the report uses. Sets cpuid does not
// advertise stay out of the sweep whatever the interpreter does with them: AVX2 (beyond the
// integer forms it shares handlers with), FMA beyond the single-precision vfmadd members, BMI2,
// AES-NI, SHA, AVX-512, 3DNow! (femms aside), TSX and the privileged system sets.
const struct {
  ZydisISASet set;
  const char *feature;
} kAdvertised[] = {
    {ZYDIS_ISA_SET_X87, "FPU"},          {ZYDIS_ISA_SET_FCMOV, "FPU+CMOV"},
    {ZYDIS_ISA_SET_PENTIUMMMX, "MMX"},   {ZYDIS_ISA_SET_FXSAVE, "FXSR"},
    {ZYDIS_ISA_SET_FXSAVE64, "FXSR"},    {ZYDIS_ISA_SET_SSE, "SSE"},
    {ZYDIS_ISA_SET_SSEMXCSR, "SSE"},     {ZYDIS_ISA_SET_SSE_PREFETCH, "SSE"},
    {ZYDIS_ISA_SET_SSE2, "SSE2"},        {ZYDIS_ISA_SET_SSE2MMX, "SSE2"},
    {ZYDIS_ISA_SET_SSE3, "SSE3"},        {ZYDIS_ISA_SET_SSE3X87, "SSE3"},
    {ZYDIS_ISA_SET_SSSE3, "SSSE3"},      {ZYDIS_ISA_SET_SSSE3MMX, "SSSE3"},
    {ZYDIS_ISA_SET_SSE4, "SSE4.1"},      {ZYDIS_ISA_SET_SSE42, "SSE4.2"},
    {ZYDIS_ISA_SET_SSE4A, "SSE4a"},      {ZYDIS_ISA_SET_PCLMULQDQ, "PCLMULQDQ"},
    {ZYDIS_ISA_SET_CMPXCHG16B, "CMPXCHG16B"}, {ZYDIS_ISA_SET_MOVBE, "MOVBE"},
    {ZYDIS_ISA_SET_POPCNT, "POPCNT"},    {ZYDIS_ISA_SET_LZCNT, "LZCNT"},
    {ZYDIS_ISA_SET_BMI1, "BMI1"},        {ZYDIS_ISA_SET_AVX, "AVX"},
    {ZYDIS_ISA_SET_F16C, "F16C"},        {ZYDIS_ISA_SET_XSAVE, "XSAVE"},
    {ZYDIS_ISA_SET_XSAVEOPT, "XSAVE"},   {ZYDIS_ISA_SET_CMOV, "CMOV"},
    {ZYDIS_ISA_SET_CLFSH, "CLFSH"},     {ZYDIS_ISA_SET_LAHF, "LAHF"},
};

const char *feature_of(ZydisISASet s, ZydisMnemonic m) {
  if (m == ZYDIS_MNEMONIC_CMPXCHG8B) return "CX8";
  for (const auto &a : kAdvertised)
    if (a.set == s) return a.feature;
  return nullptr;
}

// Forms that stay out, each with the reason. `mmx_only` restricts an entry to the forms with an
// MMX register operand (the mnemonic's XMM forms are members); a null mnemonic matches every
// such form.
struct Out {
  const char *mnemonic;
  bool mmx_only;
  const char *reason;
};
const Out kOut[] = {
    // Packed BCD has no double representation: loading and storing 18 decimal digits exactly
    // needs the 80-bit format, which x87 held as doubles does not keep.
    {"fbld", false, "packed BCD needs the 80-bit format; x87 is held as doubles"},
    {"fbstp", false, "packed BCD needs the 80-bit format; x87 is held as doubles"},
    // Alias encodings no compiler emits, which the x87 model declines by its definition: the
    // 8087/287 control no-ops, ffreep and fstp's D9 D8+i form.
    {"fdisi8087_nop", false, "8087-only control, a no-op alias compilers do not emit"},
    {"feni8087_nop", false, "8087-only control, a no-op alias compilers do not emit"},
    {"fsetpm287_nop", false, "287-only control, a no-op alias compilers do not emit"},
    {"ffreep", false, "undocumented alias, compilers do not emit it"},
    {"fstpnce", false, "undocumented alias of fstp, compilers do not emit it"},
    // Privileged: user code faults on it.
    {"xsetbv", false, "privileged (faults at user level)"},
};

const Out *out_entry(const char *mnemonic, bool mmx) {
  for (const Out &o : kOut)
    if ((o.mnemonic ? strcmp(o.mnemonic, mnemonic) == 0 : mmx) && (!o.mmx_only || mmx)) return &o;
  return nullptr;
}

struct Form {
  std::vector<uint8_t> bytes;
  std::string key;  // mnemonic and operand shape, for messages
  std::string mnemonic;
  const char *feature;
  bool mmx;
};

const char *class_name(ZydisRegister r) {
  switch (ZydisRegisterGetClass(r)) {
    case ZYDIS_REGCLASS_GPR8: case ZYDIS_REGCLASS_GPR16: case ZYDIS_REGCLASS_GPR32: case ZYDIS_REGCLASS_GPR64:
      return "r";
    case ZYDIS_REGCLASS_XMM: return "x";
    case ZYDIS_REGCLASS_YMM: return "y";
    case ZYDIS_REGCLASS_MMX: return "mm";
    case ZYDIS_REGCLASS_X87: return "st";
    default: return "o";
  }
}

// The key of a decoded form: mnemonic, VEX or not, and each visible operand's kind, class, size.
std::string form_key(const ZydisDecodedInstruction &d, const ZydisDecodedOperand *ops, bool *mmx) {
  std::string k = ZydisMnemonicGetString(d.mnemonic);
  k += d.encoding == ZYDIS_INSTRUCTION_ENCODING_VEX ? " vex" : "";
  *mmx = false;
  for (int i = 0; i < d.operand_count_visible; i++) {
    const ZydisDecodedOperand &o = ops[i];
    k += i ? "," : " ";
    if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) {
      k += class_name(o.reg.value);
      *mmx |= ZydisRegisterGetClass(o.reg.value) == ZYDIS_REGCLASS_MMX;
    } else if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
      k += "m";
    } else {
      k += "i";
    }
    k += std::to_string(o.size);
  }
  return k;
}

struct Sweep {
  ZydisDecoder decoder;
  std::map<std::string, Form> forms;
  Sweep() { ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64); }

  void offer(const uint8_t *b, size_t n) {
    ZydisDecodedInstruction d;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, b, n, &d, ops))) return;
    if (d.encoding != ZYDIS_INSTRUCTION_ENCODING_LEGACY && d.encoding != ZYDIS_INSTRUCTION_ENCODING_VEX) return;
    const char *feature = feature_of(d.meta.isa_set, d.mnemonic);
    if (!feature) return;
    for (int i = 0; i < d.operand_count_visible; i++)  // vector-indexed memory is AVX2 and later
      if (ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && ops[i].mem.index != ZYDIS_REGISTER_NONE) return;
    bool mmx;
    std::string key = form_key(d, ops, &mmx);
    if (forms.count(key)) return;
    forms[key] = {std::vector<uint8_t>(b, b + d.length), key, ZydisMnemonicGetString(d.mnemonic), feature, mmx};
  }

  // ModRM shapes: every register-register byte (groups and x87 select by both fields) and [rax]
  // for every reg field.
  void with_modrm(const std::vector<uint8_t> &head) {
    for (int m = 0; m < 72; m++) {
      std::vector<uint8_t> b = head;
      b.push_back(m < 64 ? (uint8_t)(0xC0 | m) : (uint8_t)((m - 64) << 3));
      b.insert(b.end(), {0x05, 0, 0, 0, 0});  // an immediate where the form has one
      offer(b.data(), b.size());
    }
  }

  void legacy() {
    for (uint8_t op : {0x9E, 0x9F}) offer(&op, 1);  // sahf, lahf
    // 66 with F2 or F3 selects the 16-bit forms of crc32, popcnt, lzcnt and tzcnt.
    const std::vector<uint8_t> prefixes[] = {{}, {0x66}, {0xF2}, {0xF3}, {0x66, 0xF2}, {0x66, 0xF3}};
    for (const std::vector<uint8_t> &prefix : prefixes)
      for (int rex : {0, 0x48})
        for (int map = 0; map < 4; map++)
          for (int op = 0; op < 256; op++) {
            std::vector<uint8_t> h = prefix;
            if (rex) h.push_back((uint8_t)rex);
            if (map == 0) {
              if (op < 0xD8 || op > 0xDF) continue;  // x87 escape opcodes only
            } else {
              h.push_back(0x0F);
              if (map == 2) h.push_back(0x38);
              if (map == 3) h.push_back(0x3A);
            }
            h.push_back((uint8_t)op);
            if (map == 1 && (op == 0x77 || op == 0x0E)) {  // emms / femms have no ModRM
              offer(h.data(), h.size());
              continue;
            }
            with_modrm(h);
          }
  }

  void vex() {
    for (int map = 1; map <= 3; map++)
      for (int w = 0; w < 2; w++)
        for (int l = 0; l < 2; l++)
          for (int pp = 0; pp < 4; pp++)
            for (int vvvv : {0xC, 0xF})  // the inverted field: register 3, or none
              for (int op = 0; op < 256; op++) {
                uint8_t b1 = (uint8_t)(0xE0 | map);
                uint8_t b2 = (uint8_t)(w << 7 | vvvv << 3 | l << 2 | pp);
                std::vector<uint8_t> h = {0xC4, b1, b2, (uint8_t)op};
                if (map == 1 && op == 0x77) {
                  offer(h.data(), h.size());
                  continue;
                }
                with_modrm(h);
              }
  }
};

// The code page where forms are stepped, registered as guest code once.
constexpr size_t kPage = 4096;
uint8_t *code_page() {
  static uint8_t *p = [] {
    auto *m = (uint8_t *)mmap(nullptr, kPage, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    zocpu_add_guest_code((uint64_t)m, kPage);
    return m;
  }();
  return p;
}

// Steps one form from a neutral state: every general register points into a scratch buffer, so
// each memory shape (and rdi's implicit store of maskmovdqu) lands there.
void step_form(const Form &f) {
  static uint8_t *scratch = (uint8_t *)aligned_alloc(4096, 65536);
  static ZoCpu cpu;
  memset(scratch, 0, 65536);
  memset(&cpu, 0, sizeof cpu);
  for (int i = 0; i < 16; i++) cpu.r[i] = (uint64_t)scratch + 32768;
  cpu.mxcsr = 0x1F80;
  cpu.fcw = 0x037F;
  cpu.flags = 2;
  uint8_t *code = code_page();
  memset(code, 0xCC, kPage);
  memcpy(code, f.bytes.data(), f.bytes.size());
  zocpu_invalidate((uint64_t)code, kPage);
  cpu.rip = (uint64_t)code;
  zo::step(&cpu, &zocpu_block((uint64_t)code)->insns[0]);
}

// Steps forms in child processes; returns the indices whose child stopped, with its status.
std::map<size_t, int> failing_forms(const std::vector<const Form *> &forms) {
  std::map<size_t, int> failed;
  size_t next = 0;
  while (next < forms.size()) {
    int fds[2];
    if (pipe(fds) != 0) return failed;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      freopen("/dev/null", "w", stderr);
      for (size_t i = next; i < forms.size(); i++) {
        uint32_t idx = (uint32_t)i;
        if (write(fds[1], &idx, 4) != 4) _exit(1);
        step_form(*forms[i]);
      }
      _exit(0);
    }
    close(fds[1]);
    uint32_t idx, last = (uint32_t)next;
    bool any = false;
    while (read(fds[0], &idx, 4) == 4) last = idx, any = true;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    if (!any) return failed;
    failed[last] = status;
    next = last + 1;
  }
  return failed;
}

TEST(IsaCoverage, EveryAdvertisedFormRunsOrIsListedWithItsReason) {
  zo::init_condition_tables();
  Sweep s;
  s.legacy();
  s.vex();
  std::vector<const Form *> forms;
  for (const auto &[key, f] : s.forms) forms.push_back(&f);
  ASSERT_GT(forms.size(), 500u);
  std::map<size_t, int> failed = failing_forms(forms);

  struct Count {
    int handled = 0, out = 0;
    std::set<std::string> members, out_members;
  };
  std::map<std::string, Count> table;
  int missing = 0, stale = 0;
  for (size_t i = 0; i < forms.size(); i++) {
    const Form &f = *forms[i];
    bool runs = !failed.count(i);
    const Out *o = out_entry(f.mnemonic.c_str(), f.mmx);
    Count &c = table[f.feature];
    c.members.insert(f.mnemonic);
    if (runs) c.handled++;
    else c.out++, c.out_members.insert(f.mnemonic);
    if (!runs && !o) {
      int st = failed[i];
      ADD_FAILURE() << f.feature << ": " << f.key << " does not run ("
                    << (WIFEXITED(st) ? "exit " + std::to_string(WEXITSTATUS(st)) : "signal " + std::to_string(WTERMSIG(st)))
                    << ")";
      missing++;
    }
    if (runs && o) {
      ADD_FAILURE() << f.key << " runs but is listed as out: " << o->reason;
      stale++;
    }
  }
  printf("%zu advertised forms decoded; per feature: members, forms that run / forms out (members out)\n",
         forms.size());
  for (const auto &[feature, c] : table) {
    printf("  %-10s %3zu members, %4d / %d", feature.c_str(), c.members.size(), c.handled, c.out);
    for (const std::string &m : c.out_members) printf(" %s", m.c_str());
    printf("\n");
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(stale, 0);
}

}  // namespace
