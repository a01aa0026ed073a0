#include <iostream>

#include "tool/run/backends.h"
#include "tool/run/command_line.h"
#include "tool/run/stop_signals.h"

int main(int argc, char** argv) {
    sheetcook::remove_unfinished_files_on_stop_signals();
    const sheetcook::RunBackends backends = sheetcook::make_run_backends();
    return sheetcook::run_generator(argc, argv, backends.sets, std::cout, std::cin);
}
