#include "tool/run/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <system_error>
#include <thread>

#include "tool/text/unfinished_files.h"

namespace sheetcook {

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT};

[[noreturn]] void stop_on_signals(sigset_t watched) {
    int signal_number = 0;
    while (sigwait(&watched, &signal_number) != 0) {
    }
    remove_unfinished_files();
    // Ended by the signal's own default action, delivered to this thread once it is unblocked here.
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

}  // namespace

void remove_unfinished_files_on_stop_signals() {
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal_number : stop_signals) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&watched, signal_number);
        }
    }
    if (sigisemptyset(&watched) || pthread_sigmask(SIG_BLOCK, &watched, nullptr) != 0) {
        return;
    }
    try {
        std::thread(stop_on_signals, watched).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the signals act as they did.
        pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
    }
}

}  // namespace sheetcook
