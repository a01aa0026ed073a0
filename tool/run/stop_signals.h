#pragma once

// A run stopped by SIGTERM, SIGHUP or SIGINT removes the files it was still writing under temporary names, then ends
// as the signal ends a program (its default action, so the parent sees the signal in the exit status).
namespace sheetcook {

// Blocks the three signals and hands them to a thread of their own, which waits for them (sigwait), so nothing is
// done in a signal handler. Must be called before the program starts any other thread, which then inherit the
// blocked signals. A signal the program was started ignoring (nohup's SIGHUP) stays ignored.
void remove_unfinished_files_on_stop_signals();

}  // namespace sheetcook
