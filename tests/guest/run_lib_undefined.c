/* A library that reads a variable no library defines: the loader refuses it. */
extern int tarv_defined_nowhere;
int lib_read_undefined(void) { return tarv_defined_nowhere; }
