/*
 * Passes the arguments after the program name to runCommandLine and returns its result as exit
 * status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "catverify/command_line.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return catverify::runCommandLine(arguments, std::cout, std::cerr);
}
