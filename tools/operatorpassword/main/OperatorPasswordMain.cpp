/*
 * Passes the arguments after the program name, and the standard streams, to the password tool.
 */
#include "tools/operatorpassword/OperatorPasswordTool.h"

#include <iostream>

int main(int argc, char** argv) {
    return RunOperatorPasswordTool(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
}
