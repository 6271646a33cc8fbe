// One registered guest-code region per test process (the library allows 16 ranges), into which
// tests copy the guest images they need.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "guest_image.h"

// Copies the image into the guest-code arena and returns its guest base address.
uint64_t place_guest(const unsigned char *image, size_t image_size, size_t mem_size);
// Address of the named symbol of an image placed at base; fails the test when it is absent.
uint64_t guest_symbol(uint64_t base, const TarvGuestSym *syms, size_t count, const char *name,
                      uint64_t *size = nullptr);
