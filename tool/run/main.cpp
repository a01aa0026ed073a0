#include <iostream>

#include "tool/run/backends.h"
#include "tool/run/command_line.h"
#include "tool/run/stop_signals.h"

int main(int argc, char** argv) {
    sheetcook::remove_unfinished_files_on_stop_signals();
    const sheetcook::RunBackends backends = sheetcook::make_run_backends();
    const int exit_code = sheetcook::run_generator(argc, argv, backends.sets, std::cout, std::cin);
    // A stop that came before the run's end ends it with the signal's status.
    sheetcook::end_run_unless_stopped();
    return exit_code;
}
