#include "tool/run/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <thread>

#include "tool/text/unfinished_files.h"

namespace sheetcook {

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXCPU};

pthread_t stop_thread;
bool stop_thread_running = false;
std::atomic<void (*)(int)> signal_observer{nullptr};

std::mutex end_mutex;
std::condition_variable end_answered;
bool no_stop_before_end = false;

[[noreturn]] void stop_on_signals(sigset_t watched) {
    int signal_number = 0;
    for (;;) {
        signal_number = next_signal_to_act_on(watched);
        if (signal_number != end_question_signal()) break;
        const std::lock_guard<std::mutex> lock(end_mutex);
        no_stop_before_end = true;
        end_answered.notify_all();
    }
    if (auto* const observe = signal_observer.load()) {
        observe(signal_number);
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

int end_question_signal() { return SIGRTMIN; }

int next_signal_to_act_on(const sigset_t& watched) {
    int signal_number = 0;
    while (sigwait(&watched, &signal_number) != 0) {
    }
    if (signal_number != end_question_signal()) {
        return signal_number;
    }
    // The question is sent to this thread alone, and a thread is handed the signals sent to it before those sent to
    // the whole process: a stop signal still pending now arrived before the question, and is taken in its place.
    sigset_t stops = watched;
    sigdelset(&stops, end_question_signal());
    const timespec no_wait{};
    const int pending_stop = sigtimedwait(&stops, nullptr, &no_wait);
    return pending_stop > 0 ? pending_stop : signal_number;
}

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
    if (sigisemptyset(&watched)) {
        return;
    }
    sigaddset(&watched, end_question_signal());
    if (pthread_sigmask(SIG_BLOCK, &watched, nullptr) != 0) {
        return;
    }
    try {
        std::thread thread(stop_on_signals, watched);
        stop_thread = thread.native_handle();
        thread.detach();
        stop_thread_running = true;
    } catch (const std::exception&) {
        // No thread to be had (none left, or no memory for its start): the signals act as they did.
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

void end_run_unless_stopped() {
    if (stop_thread_running) {
        std::unique_lock<std::mutex> lock(end_mutex);
        no_stop_before_end = false;
        if (pthread_kill(stop_thread, end_question_signal()) == 0) {
            end_answered.wait(lock, [] { return no_stop_before_end; });
        }
    }
    // A stop that began ends the process with the signal's status.
    wait_for_stop_in_progress();
    remove_files_left_behind();
}

void observe_stop_signal(void (*observer)(int signal_number)) { signal_observer.store(observer); }

}  // namespace sheetcook
