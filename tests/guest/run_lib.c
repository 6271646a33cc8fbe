/* A small x86-64 shared library loaded by the loader tests: DT_INIT and a constructor, initial-exec and
 * general-dynamic TLS, an IFUNC, relocated data, allowed imports, errno, the standard streams and a
 * stopped import. */
#include <stddef.h>

extern size_t strlen(const char *s);
extern void *memcpy(void *dst, const void *src, size_t n);
extern int *__errno_location(void);
extern void qsort(void *base, size_t n, size_t size, int (*compare)(const void *, const void *));

static int initialised;
/* DT_INIT (linked with -init) runs before the DT_INIT_ARRAY constructors, as a dynamic loader does. */
void lib_early_init(void) { initialised = 40; }
__attribute__((constructor)) static void setup(void) { initialised += 2; }
int lib_initialised(void) { return initialised; }

__thread long ie_counter __attribute__((tls_model("initial-exec"))) = 5;
__thread long gd_counter = 7;
/* The TLS template holds a pointer, relocated before any thread copies it. */
static const char tls_text[] = "thread data";
__thread const char *tls_text_pointer = tls_text;
const char *lib_tls_text(void) { return tls_text_pointer; }
long lib_tls_bump(void) {
  ie_counter += 1;
  gd_counter += 10;
  return ie_counter * 1000 + gd_counter;
}

size_t lib_strlen_copy(char *dst, const char *src) {
  size_t n = strlen(src);
  memcpy(dst, src, n + 1);
  return n;
}

int lib_errno_set(int v) {
  *__errno_location() = v;
  return *__errno_location();
}

void lib_sort(char *p, size_t n) { qsort(p, n, 1, 0); }

/* Calls into its own read-only data, which the run loop takes for a host function. */
static const unsigned char not_code[16] = {0xff, 0xff, 0xff, 0xff};
int lib_call_data(void) { return ((int (*)(void))(const void *)not_code)(); }

/* Writes n bytes into an 8-byte buffer: past 8 the stack protector's canary is gone. */
int lib_smash(int n) {
  volatile char buf[8];
  for (int i = 0; i < n; i++) buf[i] = 0x41;
  return buf[0];
}

/* The resolver reads relocated data, so it must run after the plain relocations. */
static long add_fast(long a, long b) { return a + b; }
static long add_slow(long a, long b) { return a + b + 1000; }
static const char *const choice = "fast";
static void *resolve_add(void) { return choice[0] == 'f' ? (void *)add_fast : (void *)add_slow; }
long lib_add(long a, long b) __attribute__((ifunc("resolve_add")));
long lib_add_twice(long a, long b) { return lib_add(a, b) + lib_add(a, b); }

long table_value = 123;
long *table_pointer = &table_value;
long lib_table(void) { return *table_pointer; }

/* Calls a host function with eight arguments: two of them on the stack. */
long lib_call8(long (*f)(long, long, long, long, long, long, long, long)) { return f(1, 2, 3, 4, 5, 6, 7, 8) + 1; }

/* The C library's standard streams, as guest code sees them. */
extern void *stdin, *stdout, *stderr;
void *lib_stream(int i) { return i == 0 ? stdin : i == 1 ? stdout : stderr; }

/* Recursion without end, 256 bytes of frame a level: runs off the bottom of the guest stack. */
long lib_recurse_forever(long n) {
  volatile char frame[256];
  frame[n & 255] = (char)n;
  return lib_recurse_forever(n + 1) + frame[0];
}
