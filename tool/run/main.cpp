#include <iostream>

#include "tool/run/backends.h"
#include "tool/run/command_line.h"

int main(int argc, char** argv) {
    const sheetcook::RunBackends backends = sheetcook::make_run_backends();
    return sheetcook::run_generator(argc, argv, backends.sets, std::cout, std::cin);
}
