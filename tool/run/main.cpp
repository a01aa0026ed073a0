#include <iostream>

#include "tool/run/backends.h"
#include "tool/run/command_line.h"

int main(int argc, char** argv) {
    const kst::RunBackends backends = kst::make_run_backends();
    return kst::run_generator(argc, argv, backends.sets, std::cout, std::cin);
}
