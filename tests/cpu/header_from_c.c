/* The public header must build as plain C and describe the same record as the C++ side. */
#include <stddef.h>
#include <stdio.h>

#include "zocpu.h"

_Static_assert(sizeof(ZoCpu) == 832, "ZoCpu is 832 bytes in C too");
_Static_assert(sizeof(ZoInsn) == 136, "ZoInsn is 136 bytes in C too");
_Static_assert(sizeof(ZoTraceRegs) == 688, "ZoTraceRegs is 688 bytes in C too");

int main(void) {
  const char *name = zocpu_mnemonic_name(0);
  if (zocpu_is_guest(0) != 0 || name == NULL) {
    fputs("the library answered differently when called from C\n", stderr);
    return 1;
  }
  return 0;
}
