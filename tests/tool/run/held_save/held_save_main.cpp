// sheetcook with its saves held: every file a run starts writing under a temporary name is announced on standard
// output ("held <path>"), and the thread that made it then waits for ever, so that a test can stop the run by a
// signal while the save is pending.
#include <unistd.h>

#include <iostream>
#include <string>

#include "tool/run/backends.h"
#include "tool/run/command_line.h"
#include "tool/run/stop_signals.h"
#include "tool/text/unfinished_files.h"

namespace {

void hold(const std::string& path) {
    const std::string line = "held " + path + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        return;
    }
    for (;;) {
        ::pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    sheetcook::remove_unfinished_files_on_stop_signals();
    sheetcook::observe_unfinished_files(&hold);
    const sheetcook::RunBackends backends = sheetcook::make_run_backends();
    return sheetcook::run_generator(argc, argv, backends.sets, std::cout, std::cin);
}
