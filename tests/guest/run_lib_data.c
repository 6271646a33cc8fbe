/* A library that reads the C library's own data (stdout): the loader refuses it. */
extern void *stdout;
extern int fputs(const char *s, void *stream);
int lib_print(const char *s) { return fputs(s, stdout); }
