#include <iostream>

#include "tool/run/backends.h"
#include "tool/run/stop_signals.h"

int main(int argc, char** argv) {
    sheetcook::remove_unfinished_files_on_stop_signals();
    const int exit_code = sheetcook::run_with_run_backends(argc, argv, std::cout, std::cin);
    // A stop that came before the run's end ends it with the signal's status.
    sheetcook::end_run_unless_stopped();
    return exit_code;
}
