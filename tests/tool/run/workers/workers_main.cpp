// sheetcook on the number of image workers that the environment variable SHEETCOOK_WORKERS gives, where the program
// itself takes one per core: a test compares runs on one thread and on several on any machine.
#include <cstdlib>
#include <iostream>

#include "tool/image/parallel_bands.h"
#include "tool/run/backends.h"
#include "tool/run/stop_signals.h"

int main(int argc, char** argv) {
    sheetcook::remove_unfinished_files_on_stop_signals();
    if (const char* workers = std::getenv("SHEETCOOK_WORKERS")) {
        sheetcook::set_image_worker_count(static_cast<unsigned>(std::strtoul(workers, nullptr, 10)));
    }
    const int exit_code = sheetcook::run_with_run_backends(argc, argv, std::cout, std::cin);
    sheetcook::end_run_unless_stopped();
    return exit_code;
}
