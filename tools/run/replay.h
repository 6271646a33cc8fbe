// tarv-run --replay ELF FILE.rec: runs every usable record of a function again and checks that it
// reproduces the recorded outputs exactly, under two fill patterns for memory the record does not name.
#pragma once

namespace tarv {

int command_replay(const char *elf, const char *rec);

}  // namespace tarv
