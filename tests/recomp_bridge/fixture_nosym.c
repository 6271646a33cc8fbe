/* A shared library without the recompiled library's entry. */
int fixture_nothing_here(void) { return 0; }
