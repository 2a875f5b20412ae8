/*
 * Passes every argument after the program name to RunGerber2nc, with the standard streams, and
 * returns its status.
 */
#include "tools/gerber2nc/Gerber2nc.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunGerber2nc(args, std::cout, std::cerr);
}
