#pragma once

#include <signal.h>

// A run stopped by SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE (its output closed, as `sheetcook ... | head` does) or
// SIGXCPU (a CPU-time limit reached) removes the files it was still writing under temporary names, then ends as the signal ends a program (its default
// action, so the parent sees the signal in the exit status). A file-size limit makes a write fail with its reason
// (SIGXFSZ is ignored) rather than kill the run in the middle of a save.
namespace sheetcook {

// Blocks the stop signals and hands them to a thread of their own, which waits for them (sigwait). SIGPIPE, which
// goes to the thread whose write found the pipe closed, is passed on to that thread by a handler that does nothing
// else. Must be called before the program starts any other thread, which then inherit the blocked signals. A signal
// the program was started ignoring (nohup's SIGHUP) stays ignored.
void remove_unfinished_files_on_stop_signals();

// The signal by which the run's end asks the thread that waits for the stop signals whether a stop came first.
int end_question_signal();

// For that thread (and tests): waits for the next of the `watched` signals, the stop signals and the end question, and
// returns the one to act on. A stop signal that arrived before the question is returned in the question's place, and
// the question is then left unanswered, as the stop ends the process.
int next_signal_to_act_on(const sigset_t& watched);

// For the end of the run: returns when no stop signal arrived before the call; otherwise the stop ends the process
// with the signal's status and this never returns.
void end_run_unless_stopped();

// For tests: called on the thread that stops the run, with the signal, before the stop removes anything.
void observe_stop_signal(void (*observer)(int signal_number));

// True once a stop signal was received. For tests that hold a run at a point and let it go on once stopped.
bool stop_signal_received();

}  // namespace sheetcook
