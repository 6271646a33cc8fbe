/* An x86-64 guest image embedded into a test program (built by tarv_add_guest). */
#ifndef TARV_GUEST_IMAGE_H
#define TARV_GUEST_IMAGE_H
#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarvGuestSym {
  const char *name;
  unsigned long offset; /* from the image base */
  unsigned long size;   /* 0 when the source gave no size */
} TarvGuestSym;

#define TARV_GUEST_DECLARE(n)                     \
  extern const unsigned char n##_image[];         \
  extern const unsigned long n##_image_size;      \
  extern const unsigned long n##_mem_size;        \
  extern const TarvGuestSym n##_syms[];           \
  extern const unsigned long n##_sym_count;

#ifdef __cplusplus
}
#endif
#endif
