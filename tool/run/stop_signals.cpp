#include "tool/run/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <system_error>
#include <thread>

#include "tool/text/unfinished_files.h"

namespace sheetcook {

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};

pthread_t stop_thread;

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

// SIGPIPE is raised in the thread that wrote: it is handed to the thread that waits for the stop signals.
void pass_on_to_stop_thread(int signal_number) { pthread_kill(stop_thread, signal_number); }

}  // namespace

void remove_unfinished_files_on_stop_signals() {
    // A write past a file-size limit then fails with EFBIG, and the save reports it.
    std::signal(SIGXFSZ, SIG_IGN);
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
        std::thread thread(stop_on_signals, watched);
        stop_thread = thread.native_handle();
        thread.detach();
    } catch (const std::system_error&) {
        // No thread to be had: the signals act as they did.
        pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
        return;
    }
    if (sigismember(&watched, SIGPIPE) == 1) {
        struct sigaction pass_on {};
        pass_on.sa_handler = &pass_on_to_stop_thread;
        sigemptyset(&pass_on.sa_mask);
        pass_on.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &pass_on, nullptr);
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    }
}

bool stop_signal_received() { return stop_has_begun(); }

}  // namespace sheetcook
