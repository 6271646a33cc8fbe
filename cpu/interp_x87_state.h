// The 512-byte legacy save area of fxsave / fxrstor, shared with xsave / xrstor, whose x87 and
// SSE components are laid out the same way.
#pragma once
#include <stdint.h>

#include "zocpu.h"

namespace zo {

void fxsave(ZoCpu *cpu, uint8_t *p);
void fxrstor(ZoCpu *cpu, const uint8_t *p);

}  // namespace zo
