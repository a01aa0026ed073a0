/*
 * Runs a program in a forked child whose standard input and output are pipes, and blocks until it
 * has ended. A third pipe holds the child back until the parent's before_start hook has returned.
 * The parent then writes the input, gathers output until it ends or the time limit passes, and
 * reaps the child for its exit code or signal. Standard error is not redirected.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>

namespace sheetcook::testing {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, const std::string& input) {
    ProcessOptions options;
    options.input = input;
    return run_process(program, arguments, folder, options);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, const ProcessOptions& options) {
    int out_pipe[2];
    int in_pipe[2];
    int start_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(in_pipe) != 0 || ::pipe(start_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Built before the fork, so the child need not allocate. The pointers borrow from program and
    // arguments, and execv needs the closing null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(start_pipe[1]);
        // Starts once the parent is done with its preparations (it closes its end).
        char go = 0;
        // No byte is ever sent: the read ends at end of file, which needs the child's own copy of
        // the write end closed above.
        while (::read(start_pipe[0], &go, 1) < 0 && errno == EINTR) {
        }
        ::close(start_pipe[0]);
        // The runner ignores SIGPIPE for itself; the program starts as from a shell, with the default action.
        std::signal(SIGPIPE, SIG_DFL);
        // 126 tells of a folder that could not be entered, 127 of a program that could not be
        // started. _exit skips the exit handlers and stream buffers copied from the parent.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(start_pipe[0]);
    if (options.before_start) options.before_start(static_cast<int>(child));
    ::close(start_pipe[1]);
    // The input is small; a program that does not read it still gets a closed pipe at the end.
    std::signal(SIGPIPE, SIG_IGN);
    // A single write before any output is read, so the input must fit in the pipe's buffer. With
    // SIGPIPE ignored, a program that has already gone gives an error here, which is dropped.
    if (!options.input.empty()) {
        const ssize_t written = ::write(in_pipe[1], options.input.data(), options.input.size());
        (void)written;
    }
    ::close(in_pipe[1]);
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.time_limit_seconds);
    char buffer[4096];
    for (;;) {
        if (options.time_limit_seconds > 0) {
            // Worked out anew each round, so output does not extend the limit: with 2 seconds,
            // data at 1.5 leaves a wait of at most 500 ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{out_pipe[0], POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
            if (ready == 0) {
                result.timed_out = true;
                ::kill(child, SIGKILL);
                break;
            }
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
        }
        const ssize_t count = ::read(out_pipe[0], buffer, sizeof buffer);
        if (count > 0) {
            result.output.append(buffer, size_t(count));
            if (options.on_output) options.on_output(static_cast<int>(child), result.output);
        } else if (count == 0 || errno != EINTR) {
            // A count of 0 means that no process holds the write end any more.
            break;
        }
    }
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program returning 3 gives exit code 3 and signal 0; one killed at the limit gives -1 and
    // SIGKILL.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace sheetcook::testing
