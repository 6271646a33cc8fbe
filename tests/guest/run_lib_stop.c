/* A library whose crc32 cannot run (ud2): the main job must show the step that stopped. */
unsigned long crc32(unsigned long crc, const unsigned char *p, unsigned n) { __builtin_trap(); }
