/* Guest C code with real work for the tracer's completeness test: string copies and fills,
 * pushes, calls and stores through pointers. Built with -mgeneral-regs-only. */
typedef unsigned long u64;
typedef unsigned char u8;

static void copy_bytes(u8 *dst, const u8 *src, u64 n) {
  __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
}

static void fill_bytes(u8 *dst, u8 value, u64 n) {
  __asm__ volatile("rep stosb" : "+D"(dst), "+c"(n) : "a"(value) : "memory");
}

__attribute__((noinline)) u64 mix(u64 a, u64 b) { return (a ^ (b << 7)) * 0x9E3779B97F4A7C15ul; }

__attribute__((noinline)) void scatter(u64 *table, u64 n, u64 key) {
  for (u64 i = 0; i < n; i++) table[(i * 7) % n] += mix(key, i);
}

/* Copies, fills, mixes and scatters through buf (at least 4096 bytes) and table (n words). */
__attribute__((visibility("default"))) u64 trace_work(u8 *buf, u64 *table, u64 n) {
  volatile u64 local[8];
  for (int i = 0; i < 8; i++) local[i] = mix(i, n);
  copy_bytes(buf + 1000, buf, 700);
  fill_bytes(buf + 2000, 0x5a, 333);
  copy_bytes(buf + 3001, buf + 2990, 50); /* forward overlap: replicated byte by byte */
  scatter(table, n, local[3]);
  u64 sum = 0;
  for (u64 i = 0; i < 4096; i += 64) sum += buf[i];
  return sum + local[7];
}
