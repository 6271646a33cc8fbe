// ELF64 reader: every header, table and string is bounds-checked against the file before use.
#include "elf.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace tarv {
namespace {

// Field order and widths follow the ELF64 file header, because Reader::read copies file bytes
// straight over these structs; reordering or widening a member would misread the file.
struct Ehdr {
  uint8_t ident[16];
  uint16_t type, machine;
  uint32_t version;
  uint64_t entry, phoff, shoff;
  uint32_t flags;
  uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct Phdr {
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};
struct Sym {
  uint32_t name;
  uint8_t info, other;
  uint16_t shndx;
  uint64_t value, size;
};
struct Rela {
  uint64_t offset, info;
  int64_t addend;
};
struct Dyn {
  int64_t tag;
  uint64_t val;
};
// A size that differs from the ELF64 record would also break the index arithmetic, which steps
// through the file by sizeof.
static_assert(sizeof(Ehdr) == 64 && sizeof(Phdr) == 56 && sizeof(Sym) == 24 && sizeof(Rela) == 24);

enum : int64_t {
  DT_NULL = 0, DT_NEEDED = 1, DT_PLTRELSZ = 2, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6,
  DT_RELA = 7, DT_RELASZ = 8, DT_RELAENT = 9, DT_STRSZ = 10, DT_SYMENT = 11, DT_INIT = 12,
  DT_SONAME = 14, DT_REL = 17, DT_PLTREL = 20, DT_JMPREL = 23, DT_INIT_ARRAY = 25,
  DT_INIT_ARRAYSZ = 27, DT_RELRSZ = 35, DT_RELR = 36, DT_RELRENT = 37,
  DT_GNU_HASH = 0x6ffffef5, DT_VERSYM = 0x6ffffff0,
};

constexpr uint64_t kMaxSpan = 1ull << 32;      // no real library needs more address space
constexpr uint64_t kMaxAddress = 1ull << 46;   // ELF addresses of a sane object stay far below
constexpr uint64_t kPage = 0x1000;

// Borrows the path, the bytes and the error string, so it must not outlive them.
struct Reader {
  const std::string &path;
  const std::vector<uint8_t> &b;
  std::string *error;

  // The result is false in every case, so a check can report and leave in one return statement.
  // The format attribute counts the implicit this as argument 1, and text beyond 255 characters is
  // cut.
  bool fail(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    *error = path + ": " + text;
    return false;
  }
  // Testing off first keeps the subtraction from wrapping, where off + size could overflow. In a
  // 100-byte file, off 96 with size 8 fails because only 4 bytes remain.
  bool fits(uint64_t off, uint64_t size) const { return off <= b.size() && size <= b.size() - off; }
  template <class T>
  bool read(uint64_t off, T *out) const {
    // On failure *out stays untouched, so callers that ignore the result must have checked the
    // range beforehand.
    if (!fits(off, sizeof(T))) return false;
    // Copied rather than cast, since off need not be aligned for T.
    memcpy(out, b.data() + off, sizeof(T));
    return true;
  }
};

// File offset of [vaddr, vaddr + size) when a PT_LOAD segment holds it in its file bytes.
bool file_offset(const ElfFile &e, uint64_t vaddr, uint64_t size, uint64_t *off) {
  // Only file bytes count, so an address in the zero-filled tail is refused. With vaddr 0x1000,
  // offset 0x200 and filesz 0x100, address 0x1080 with size 0x80 gives offset 0x280, while size
  // 0x81 fails.
  for (const ElfSegment &s : e.loads)
    if (vaddr >= s.vaddr && vaddr - s.vaddr <= s.filesz && size <= s.filesz - (vaddr - s.vaddr)) {
      *off = s.offset + (vaddr - s.vaddr);
      return true;
    }
  return false;
}

// Whether [vaddr, vaddr + size) lies inside the memory image of one PT_LOAD segment.
bool in_image(const ElfFile &e, uint64_t vaddr, uint64_t size) {
  // Measured against memsz, so bss counts as well. A size of 0 also accepts the address just past
  // a segment, and a range that crosses from one segment into the next is refused.
  for (const ElfSegment &s : e.loads)
    if (vaddr >= s.vaddr && vaddr - s.vaddr <= s.memsz && size <= s.memsz - (vaddr - s.vaddr)) return true;
  return false;
}

// Has to run before the other readers: it fills e->loads, which file_offset and in_image search
// for every address they translate or check.
bool read_header(Reader &r, ElfFile *e) {
  Ehdr h;
  if (!r.read(0, &h)) return r.fail("not an ELF file (shorter than an ELF header)");
  if (memcmp(h.ident, "\x7f" "ELF", 4) != 0) return r.fail("not an ELF file (bad magic)");
  if (h.ident[4] != 2) return r.fail("not a 64-bit ELF file");
  if (h.ident[5] != 1) return r.fail("not a little-endian ELF file");
  if (h.ident[6] != 1 || h.version != 1) return r.fail("unknown ELF version");
  if (h.type != 3) return r.fail("not a shared object (ELF type %u, expected ET_DYN)", h.type);
  if (h.machine != 62) return r.fail("not x86-64 code (ELF machine %u)", h.machine);
  if (h.phentsize != sizeof(Phdr)) return r.fail("program header size %u, expected 56", h.phentsize);
  if (h.phnum == 0) return r.fail("no program headers");
  if (!r.fits(h.phoff, (uint64_t)h.phnum * sizeof(Phdr))) return r.fail("program headers lie outside the file");
  for (unsigned i = 0; i < h.phnum; i++) {
    Phdr p;
    // The result can be ignored because the whole program header table was checked just above.
    r.read(h.phoff + (uint64_t)i * sizeof(Phdr), &p);
    ElfSegment s{p.type, p.flags, p.offset, p.vaddr, p.filesz, p.memsz, p.align};
    // PT_DYNAMIC is not stored, but it goes through the checks below because read_dynamic later
    // reads that segment without checking its range again.
    if (p.type != PT_LOAD && p.type != PT_DYNAMIC && p.type != PT_TLS) continue;
    // map_image_at copies filesz bytes into a reservation sized from memsz, so a larger filesz
    // could write past its end.
    if (p.filesz > p.memsz) return r.fail("segment %u: file size exceeds memory size", i);
    if (!r.fits(p.offset, p.filesz)) return r.fail("segment %u lies outside the file", i);
    // The subtraction avoids a wrapping sum. Once this passes, vaddr + memsz stays below 2^46, so
    // the later additions and the page rounding cannot overflow.
    if (p.vaddr >= kMaxAddress || p.memsz >= kMaxAddress - p.vaddr)
      return r.fail("segment %u: address %#llx out of range", i, (unsigned long long)p.vaddr);
    if (p.type == PT_LOAD) {
      // Segments must ascend without overlap; the span below relies on this when it takes its ends
      // from the first and last entries alone.
      if (!e->loads.empty()) {
        const ElfSegment &prev = e->loads.back();
        if (p.vaddr < prev.vaddr + prev.memsz) return r.fail("segment %u overlaps or precedes the one before", i);
      }
      e->loads.push_back(s);
    } else if (p.type == PT_TLS) {
      if (e->has_tls) return r.fail("more than one TLS segment");
      // The mask is zero only for 0 and powers of two: 0x10 & 0xf is 0 and passes, 0x18 & 0x17 is
      // 0x10 and is refused.
      if (p.align > kPage || (p.align & (p.align - 1))) return r.fail("TLS alignment %#llx unsupported", (unsigned long long)p.align);
      e->has_tls = true;
      e->tls = s;
    }
  }
  if (e->loads.empty()) return r.fail("no loadable segment");
  // The low end rounds down and the high end up, so a first address of 0x1234 and a last end of
  // 0x5678 give the span 0x1000 to 0x6000.
  e->span_low = e->loads.front().vaddr & ~(kPage - 1);
  const ElfSegment &last = e->loads.back();
  e->span_high = (last.vaddr + last.memsz + kPage - 1) & ~(kPage - 1);
  if (e->span_high - e->span_low > kMaxSpan) return r.fail("loadable segments span more than 4 GiB");
  // Every thread's block is copied from the template, which must lie in the image.
  if (e->has_tls && !in_image(*e, e->tls.vaddr, e->tls.filesz)) return r.fail("TLS template lies outside the image");
  return true;
}

// Raw values from the dynamic section, still unchecked addresses and string offsets. The entry
// sizes default to the expected ones so that an absent tag passes the size checks, and soname uses
// ~0 for absent because 0 is a possible string offset.
struct DynInfo {
  uint64_t strtab = 0, strsz = 0, symtab = 0, syment = sizeof(Sym), hash = 0, gnu_hash = 0;
  uint64_t rela = 0, relasz = 0, relaent = sizeof(Rela), jmprel = 0, pltrelsz = 0, pltrel = DT_RELA;
  uint64_t relr = 0, relrsz = 0, relrent = 8, init_array = 0, init_arraysz = 0, soname = ~0ull, versym = 0;
  bool has_strtab = false, has_symtab = false, has_rel = false;
  std::vector<uint64_t> needed;
};

bool read_dynamic(Reader &r, ElfFile *e, const Ehdr &h, DynInfo *d) {
  Phdr p;
  bool found = false;
  // Stopping as soon as found is set leaves p holding the first PT_DYNAMIC header for the code
  // below.
  for (unsigned i = 0; i < h.phnum && !found; i++) {
    r.read(h.phoff + (uint64_t)i * sizeof(Phdr), &p);
    found = p.type == PT_DYNAMIC;
  }
  if (!found) return r.fail("no dynamic section");
  uint64_t count = p.filesz / sizeof(Dyn);
  bool ended = false;
  // Tags may come in any order, so this loop only collects them; checks that combine several tags
  // wait until it has ended.
  for (uint64_t i = 0; i < count; i++) {
    Dyn t;
    r.read(p.offset + i * sizeof(Dyn), &t);
    if (t.tag == DT_NULL) {
      ended = true;
      break;
    }
    switch (t.tag) {
      case DT_NEEDED: d->needed.push_back(t.val); break;
      case DT_PLTRELSZ: d->pltrelsz = t.val; break;
      case DT_HASH: d->hash = t.val; break;
      case DT_STRTAB: d->strtab = t.val; d->has_strtab = true; break;
      case DT_SYMTAB: d->symtab = t.val; d->has_symtab = true; break;
      case DT_RELA: d->rela = t.val; break;
      case DT_RELASZ: d->relasz = t.val; break;
      case DT_RELAENT: d->relaent = t.val; break;
      case DT_STRSZ: d->strsz = t.val; break;
      case DT_SYMENT: d->syment = t.val; break;
      // Stored straight into the result; parse_elf checks the address at its end.
      case DT_INIT: e->init = t.val; break;
      case DT_SONAME: d->soname = t.val; break;
      case DT_REL: d->has_rel = true; break;
      case DT_PLTREL: d->pltrel = t.val; break;
      case DT_JMPREL: d->jmprel = t.val; break;
      case DT_INIT_ARRAY: d->init_array = t.val; break;
      case DT_INIT_ARRAYSZ: d->init_arraysz = t.val; break;
      case DT_RELR: d->relr = t.val; break;
      case DT_RELRSZ: d->relrsz = t.val; break;
      case DT_RELRENT: d->relrent = t.val; break;
      case DT_GNU_HASH: d->gnu_hash = t.val; break;
      case DT_VERSYM: d->versym = t.val; break;
      default: break;
    }
  }
  if (!ended) return r.fail("dynamic section has no end marker");
  if (d->has_rel) return r.fail("REL relocations are not used on x86-64 (only RELA is supported)");
  // The PLT relocation format matters only when there is a PLT relocation table.
  if (d->pltrel != DT_RELA && d->jmprel) return r.fail("PLT relocations are not RELA");
  if (d->syment != sizeof(Sym)) return r.fail("dynamic symbol size %llu, expected 24", (unsigned long long)d->syment);
  if (d->relaent != sizeof(Rela)) return r.fail("relocation size %llu, expected 24", (unsigned long long)d->relaent);
  if (d->relrent != 8) return r.fail("RELR entry size %llu, expected 8", (unsigned long long)d->relrent);
  if (!d->has_strtab || !d->has_symtab) return r.fail("dynamic section lacks a symbol or string table");
  uint64_t off;
  // Only the containment check matters here; string_at works out the offset again for itself.
  if (!file_offset(*e, d->strtab, d->strsz, &off)) return r.fail("string table lies outside the file");
  return true;
}

bool string_at(Reader &r, const ElfFile &e, const DynInfo &d, uint64_t index, std::string *out) {
  uint64_t base;
  if (index >= d.strsz || !file_offset(e, d.strtab, d.strsz, &base)) return false;
  const char *s = (const char *)r.b.data() + base + index;
  // The search stops at the end of the table. With strsz 10 and index 6 it looks at 4 bytes, and a
  // result of 4 means that no terminator was found.
  size_t n = strnlen(s, d.strsz - index);
  if (n == d.strsz - index) return false;  // not terminated inside the table
  out->assign(s, n);
  return true;
}

// Number of dynamic symbols: from the GNU hash chains, else DT_HASH's nchain.
bool symbol_count(Reader &r, const ElfFile &e, const DynInfo &d, uint64_t *count) {
  uint64_t off;
  if (d.gnu_hash) {
    uint32_t hdr[4];
    if (!file_offset(e, d.gnu_hash, sizeof hdr, &off) || !r.read(off, &hdr)) return r.fail("GNU hash table lies outside the file");
    uint64_t nbuckets = hdr[0], symoffset = hdr[1], bloom = hdr[2];
    // The buckets follow the 16-byte header and the bloom filter, whose words are 8 bytes each.
    uint64_t buckets_at = d.gnu_hash + 16 + bloom * 8;
    if (bloom > (1u << 24) || nbuckets > (1u << 24) || !file_offset(e, buckets_at, nbuckets * 4, &off))
      return r.fail("GNU hash buckets lie outside the file");
    uint64_t last = 0;
    for (uint64_t i = 0; i < nbuckets; i++) {
      uint32_t v = 0;
      r.read(off + i * 4, &v);
      // A bucket holds the lowest symbol index of its chain, so the largest bucket value is the
      // start of the last chain in the table.
      if (v > last) last = v;
    }
    // With every bucket empty no symbol is hashed, which leaves just those in front of symoffset.
    if (last == 0) {
      *count = symoffset;
      return true;
    }
    if (last < symoffset) return r.fail("GNU hash bucket below the symbol offset");
    uint64_t chain_at = buckets_at + nbuckets * 4;
    // Chain words run parallel to the symbols from symoffset on, and a set low bit ends a chain.
    // With symoffset 5 and last 8, word 3 is read first; if word 4 carries the bit, last stops at
    // 9 and the count is 10. The distance limit bounds the walk on a malformed table.
    for (;; last++) {
      uint32_t v = 0;
      if (last - symoffset > (1u << 24) || !file_offset(e, chain_at + (last - symoffset) * 4, 4, &off) || !r.read(off, &v))
        return r.fail("GNU hash chain lies outside the file");
      if (v & 1) break;
    }
    *count = last + 1;
    return true;
  }
  if (d.hash) {
    uint32_t hdr[2];
    if (!file_offset(e, d.hash, sizeof hdr, &off) || !r.read(off, &hdr)) return r.fail("hash table lies outside the file");
    *count = hdr[1];
    return true;
  }
  return r.fail("no symbol hash table (cannot size the dynamic symbol table)");
}

bool read_symbols(Reader &r, ElfFile *e, const DynInfo &d) {
  uint64_t count = 0, off = 0;
  if (!symbol_count(r, *e, d, &count)) return false;
  // The cap bounds the allocation made by the resize below, and the range check covers every
  // symbol read in the loop.
  if (count > (1u << 22) || !file_offset(*e, d.symtab, count * sizeof(Sym), &off))
    return r.fail("dynamic symbol table lies outside the file");
  uint64_t versym_off = 0;
  if (d.versym && !file_offset(*e, d.versym, count * 2, &versym_off))
    return r.fail("symbol version table lies outside the file");
  e->symbols.resize(count);
  for (uint64_t i = 0; i < count; i++) {
    Sym s;
    r.read(off + i * sizeof(Sym), &s);
    ElfSymbol &o = e->symbols[i];
    if (!string_at(r, *e, d, s.name, &o.name)) return r.fail("symbol %llu: name outside the string table", (unsigned long long)i);
    o.value = s.value;
    o.size = s.size;
    // One byte packs both values: 0x12 is type 2 (a function) with binding 1 (global).
    o.type = s.info & 15;
    o.bind = s.info >> 4;
    o.shndx = s.shndx;
    if (d.versym) {
      uint16_t version = 0;
      r.read(versym_off + i * 2, &version);
      o.hidden_version = (version & 0x8000) != 0;
    }
    // TLS symbols hold an offset into the TLS block and absolute ones (index 0xfff1) a plain
    // number, so neither is checked as an address.
    if (o.defined() && o.type != STT_TLS && s.shndx != 0xfff1 && o.value && !in_image(*e, o.value, 0))  // _end and friends point one past the image
      return r.fail("symbol %s: address %#llx outside the image", printable(o.name).c_str(), (unsigned long long)o.value);
  }
  return true;
}

bool read_rela(Reader &r, ElfFile *e, uint64_t addr, uint64_t size, const char *what) {
  if (!size) return true;
  uint64_t off;
  if (size % sizeof(Rela) || !file_offset(*e, addr, size, &off)) return r.fail("%s relocations lie outside the file", what);
  for (uint64_t i = 0; i < size / sizeof(Rela); i++) {
    Rela x;
    r.read(off + i * sizeof(Rela), &x);
    // The symbol index sits in the upper half of info and the type in the lower: 0x500000007 is
    // symbol 5, type 7 (JUMP_SLOT).
    ElfReloc rel{x.offset, (uint32_t)x.info, (uint32_t)(x.info >> 32), x.addend};
    // This check needs the finished symbol table, so read_symbols must have run before.
    if (rel.sym >= e->symbols.size()) return r.fail("%s relocation %llu: symbol index out of range", what, (unsigned long long)i);
    if (rel.type != R_X86_64_NONE && !in_image(*e, rel.offset, 8))
      return r.fail("%s relocation %llu: target %#llx outside the image", what, (unsigned long long)i, (unsigned long long)rel.offset);
    e->relocs.push_back(rel);
  }
  return true;
}

// An even word is an address to relocate; an odd word is a bitmap over the 63 words that follow
// the last position. For 0x3000 then 0xb, the address gives 0x3000 and moves where to 0x3008; bits
// 1 and 3 give 0x3008 and 0x3018, and where moves on to 0x3200.
bool read_relr(Reader &r, ElfFile *e, uint64_t addr, uint64_t size) {
  if (!size) return true;
  uint64_t off;
  if (size % 8 || !file_offset(*e, addr, size, &off)) return r.fail("RELR relocations lie outside the file");
  uint64_t where = 0;
  for (uint64_t i = 0; i < size / 8; i++) {
    uint64_t w = 0;
    r.read(off + i * 8, &w);
    if ((w & 1) == 0) {
      where = w;
      if (!in_image(*e, where, 8)) return r.fail("RELR target %#llx outside the image", (unsigned long long)where);
      e->relocs.push_back({where, R_X86_64_RELATIVE, 0, 0, true});
      where += 8;
      continue;
    }
    // Bit 0 only marks the word as a bitmap, so bit 1 stands for the word at where itself.
    for (int bit = 1; bit < 64; bit++)
      if (w >> bit & 1) {
        uint64_t a = where + (uint64_t)(bit - 1) * 8;
        if (!in_image(*e, a, 8)) return r.fail("RELR target %#llx outside the image", (unsigned long long)a);
        e->relocs.push_back({a, R_X86_64_RELATIVE, 0, 0, true});
      }
    where += 63 * 8;
  }
  return true;
}

}  // namespace

// The stages build on each other: segments make addresses translatable, the dynamic section
// locates the tables, and relocations are checked against the symbols. On failure *out may be left
// partly filled.
bool parse_elf(const std::string &path, std::vector<uint8_t> bytes, ElfFile *out, std::string *error) {
  *out = ElfFile{};
  out->path = path;
  out->bytes = std::move(bytes);
  // Refers to out->bytes because the parameter has just been moved from.
  Reader r{path, out->bytes, error};
  if (!read_header(r, out)) return false;
  Ehdr h;
  r.read(0, &h);
  DynInfo d;
  if (!read_dynamic(r, out, h, &d)) return false;
  for (uint64_t n : d.needed) {
    std::string s;
    if (!string_at(r, *out, d, n, &s)) return r.fail("needed library name outside the string table");
    out->needed.push_back(s);
  }
  if (d.soname != ~0ull && !string_at(r, *out, d, d.soname, &out->soname)) return r.fail("library name outside the string table");
  if (!read_symbols(r, out, d)) return false;
  if (!read_rela(r, out, d.rela, d.relasz, "dynamic") || !read_relr(r, out, d.relr, d.relrsz) ||
      !read_rela(r, out, d.jmprel, d.pltrelsz, "PLT"))
    return false;
  if (d.init_arraysz % 8) return r.fail("initialiser array size is not a multiple of 8");
  // Checked against memory rather than file bytes, as the entries are meant to be read after
  // relocation.
  if (d.init_arraysz && !in_image(*out, d.init_array, d.init_arraysz)) return r.fail("initialiser array lies outside the image");
  out->init_array = d.init_array;
  out->init_array_count = d.init_arraysz / 8;
  if (out->init && !in_image(*out, out->init, 1)) return r.fail("initialiser %#llx outside the image", (unsigned long long)out->init);
  return true;
}

bool read_elf(const std::string &path, ElfFile *out, std::string *error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Tested after each chunk, so an oversized or endless input is dropped at most one chunk past
    // the limit.
    if (bytes.size() > (1ull << 31)) {
      fclose(f);
      *error = path + ": file larger than 2 GiB";
      return false;
    }
  }
  bool failed = ferror(f);
  // Saved before fclose, which may change errno.
  int err = errno;
  fclose(f);
  if (failed) {
    *error = path + ": " + strerror(err);
    return false;
  }
  return parse_elf(path, std::move(bytes), out, error);
}

std::string printable(const std::string &name) {
  std::string out;
  // Unsigned, since a negative char would be sign-extended when passed to snprintf. The backslash
  // is escaped too, as \x5c, so that a literal one cannot be mistaken for an escape.
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += (char)c;
    } else {
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

// The result points into elf.symbols and is valid only while that vector is unchanged. If several
// entries match, the first one wins.
const ElfSymbol *find_symbol(const ElfFile &elf, const std::string &name) {
  for (const ElfSymbol &s : elf.symbols)
    if (s.defined() && s.name == name && s.bind != STB_LOCAL && !s.hidden_version) return &s;
  return nullptr;
}

// These pointers also refer into elf.symbols, so elf must outlive the returned list.
std::vector<const ElfSymbol *> exported_functions(const ElfFile &elf) {
  std::vector<const ElfSymbol *> out;
  for (const ElfSymbol &s : elf.symbols)
    if (s.defined() && (s.type == STT_FUNC || s.type == STT_GNU_IFUNC) &&
        (s.bind == STB_GLOBAL || s.bind == STB_WEAK) && s.shndx != 0xfff1)
      out.push_back(&s);
  return out;
}

}  // namespace tarv
