/* A library that reads the C library's own data (getopt's optarg): the loader refuses it. */
extern char *optarg;
char *lib_option_argument(void) { return optarg; }
