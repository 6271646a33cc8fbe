/* A small x86-64 shared library for the recorder's round trip: a thread-local read through fs,
 * a read of the library's own data, and (built with -fno-plt) a call straight to a host function. */
#include <stddef.h>

extern size_t strlen(const char *s);

__thread long rec_counter __attribute__((tls_model("initial-exec"))) = 5;
long rec_tls_read(long x) { return rec_counter * 3 + x; }

static int table[64] = {1, 2, 5, 10, 17, 26, 37, 50, 65, 82};
int rec_table_sum(int n) {
  int s = 0;
  for (int i = 0; i < n; i++) s += table[i];
  return s;
}

size_t rec_host_call(const char *s) { return strlen(s) + 1; }
