// tarv-aot-recomp: chosen functions of the game's executable into C (see driver.cpp).
#include "driver.h"

int main(int argc, char **argv) { return recomp::run_main(argc, argv); }
