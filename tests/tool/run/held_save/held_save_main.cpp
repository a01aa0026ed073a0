// sheetcook with a save held at one step, so that a test can stop the run by a signal there. The step is chosen by
// the environment variable SHEETCOOK_HOLD:
//   "create N" (the default, N = 1): the N-th file the run starts writing under a temporary name is announced on
//   standard output ("held <path>"), and the thread that made it then waits for ever;
//   "resume N": as "create N", but the thread goes on writing once a stop signal was received;
//   "place N": once the N-th target of the run is put in place, it is announced ("placed <path>"), and the thread
//   putting it in place waits until a stop signal was received, then goes on;
//   "end": the program announces "started" and waits for a stop signal, which is announced ("signalled"); the run
//   then starts, and the stop waits until the run has returned, so that it comes while the run ends.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tool/run/backends.h"
#include "tool/run/command_line.h"
#include "tool/run/stop_signals.h"
#include "tool/text/unfinished_files.h"

namespace {

int hold_at = 1;
std::atomic<int> seen{0};

void announce(const std::string& what, const std::string& path) {
    const std::string line = what + " " + path + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        ::_exit(125);
    }
}

void hold_created(const std::string& path) {
    if (++seen != hold_at) {
        return;
    }
    announce("held", path);
    for (;;) {
        ::pause();
    }
}

void resume_created(const std::string& path) {
    if (++seen != hold_at) {
        return;
    }
    announce("held", path);
    while (!sheetcook::stop_signal_received()) {
        sched_yield();
    }
}

void hold_placed(const std::string& target, bool) {
    if (++seen != hold_at) {
        return;
    }
    announce("placed", target);
    while (!sheetcook::stop_signal_received()) {
        sched_yield();
    }
}

std::atomic<bool> signal_seen{false};
std::atomic<bool> run_returned{false};

void stop_once_run_returned(int) {
    signal_seen = true;
    announce("signalled", "");
    while (!run_returned) {
        sched_yield();
    }
    // Time for a run that would not wait to leave.
    ::usleep(200000);
}

}  // namespace

int main(int argc, char** argv) {
    sheetcook::remove_unfinished_files_on_stop_signals();
    std::string step = "create";
    if (const char* hold = std::getenv("SHEETCOOK_HOLD")) {
        std::istringstream(hold) >> step >> hold_at;
    }
    if (step == "place") {
        sheetcook::observe_files_put_in_place(&hold_placed);
    } else if (step == "end") {
        sheetcook::observe_stop_signal(&stop_once_run_returned);
        announce("started", "");
        // The run starts once the signal is there, so that it surely comes before the end.
        while (!signal_seen) {
            sched_yield();
        }
    } else if (step == "resume") {
        sheetcook::observe_unfinished_files(&resume_created);
    } else {
        sheetcook::observe_unfinished_files(&hold_created);
    }
    const sheetcook::RunBackends backends = sheetcook::make_run_backends();
    const int exit_code = sheetcook::run_generator(argc, argv, backends.sets, std::cout, std::cin);
    run_returned = true;
    sheetcook::end_run_unless_stopped();
    return exit_code;
}
