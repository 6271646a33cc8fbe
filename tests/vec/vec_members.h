#pragma once
// Null-terminated list of the interpreter's vector mnemonics (decoder names).
extern const char *const kVectorMembers[];
