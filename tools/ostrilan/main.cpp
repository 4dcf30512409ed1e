// ostrilan: the command-line client of the driver service. See RunOstrilan.h.
#include <iostream>

#include "RunOstrilan.h"
#include "Terminal.h"

int main(int argc, char** argv) {
    return OstrilanCli::RunOstrilan(argc, argv, std::cout, std::cerr, OstrilanCli::StandardErrorIsTerminal());
}
