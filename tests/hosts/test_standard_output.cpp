// Writes to standard output that fail are never taken for done: DOS's standard output
// that cannot take a write is a short write, as a full disk's is (the program's
// run-time failure 101); the host's own output that fails is said, with a code that is
// not 0; a pipe whose reader has gone ends the run without a word, by SIGPIPE.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "headless_run.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

enum class Out { file, full_file, dev_full, closed, pipe_without_reader };

struct Outcome {
    int exit_code = -1;  // -1 when a signal ended it
    int signal = 0;
    std::string out, err;
};

// dravint on the headless host with its standard output as `kind`; standard error kept
// (in a pipe: a full disk takes no file).
Outcome run_dravint(Out kind, const std::string& keys, const std::vector<std::string>& settings = {}) {
    test::ScratchDir dir;
    std::ofstream("keys.txt") << keys;
    std::vector<std::string> added = {"PC_HOST=headless", "PC_KEYS=keys.txt"};
    added.insert(added.end(), settings.begin(), settings.end());
    std::vector<std::string> env = test::child_environment(added, {"DISPLAY", "WAYLAND_DISPLAY"});
    std::vector<std::string> argv = {KELWARN_BUILD_DIR "/dravint"};
    const auto cargv = test::exec_array(argv);
    const auto cenv = test::exec_array(env);
    int err_ends[2] = {-1, -1};
    if (pipe(err_ends) != 0) return {};
    int pipe_ends[2] = {-1, -1};
    if (kind == Out::pipe_without_reader) {
        if (pipe(pipe_ends) != 0) return {};
        ::close(pipe_ends[0]);  // nobody will ever read it
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = err_ends[1];
        const int in = ::open("/dev/null", O_RDONLY);
        int out = -1;
        switch (kind) {
        case Out::file:
        case Out::full_file: out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
        case Out::dev_full: out = ::open("/dev/full", O_WRONLY); break;
        case Out::closed: out = ::dup(in); break;
        case Out::pipe_without_reader: out = pipe_ends[1]; break;
        }
        if (err < 0 || in < 0 || out < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
        if (kind == Out::closed) ::close(1);
        if (kind == Out::full_file) {
            // The disk is full: a write fails (EFBIG) instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit none{0, 0};
            if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(126);
        }
        signal(SIGPIPE, SIG_DFL);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    ::close(err_ends[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err_ends[0], buffer, sizeof buffer)) > 0;) outcome.err.append(buffer, static_cast<std::size_t>(n));
    ::close(err_ends[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return outcome;
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    outcome.out = test::read_file(dir.path / "out.txt");
    return outcome;
}

// An alias that begins with NUL (an extended key) names no file: the application goes
// to standard output.
const std::string to_standard_output =
    "{wait 500}{Esc}{idle}{F1}neo{Enter}n{Enter}r{Enter}m{Enter}e@x{Enter}a{Enter}b{Enter}c{Enter}";

TEST(StandardOutput, AWriteThatFailsIsNeverTakenForDone) {
    const struct {
        const char* what;
        Out out;
        int exit_code;  // -1: ended by SIGPIPE
        const char* said;  // on standard error; "" for nothing at all
    } cases[] = {
        {"a file", Out::file, 0, ""},
        // The application's first line is taken only in part: the program's failure.
        {"a file on a full disk", Out::full_file, 101, "headless: cannot print the last screen on standard output: File too large\n"},
        // A device is the screen's place (DOS writes on the screen); the last screen cannot be printed.
        {"/dev/full", Out::dev_full, 74, "headless: cannot print the last screen on standard output: No space left on device\n"},
        {"a closed standard output", Out::closed, 74, "headless: cannot print the last screen on standard output: Bad file descriptor\n"},
        {"a pipe whose reader has gone", Out::pipe_without_reader, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run_dravint(c.out, to_standard_output);
        if (c.exit_code < 0) {
            EXPECT_EQ(o.signal, SIGPIPE);
        } else {
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.exit_code, c.exit_code);
        }
        EXPECT_EQ(o.err, c.said);
    }
    // Where the output takes it all, the application and the last screen are there.
    const Outcome o = run_dravint(Out::file, to_standard_output);
    EXPECT_EQ(o.out.rfind("klw_registration dravint. 0.1b + \r\n", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("reason[3]  : C\r\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("{ your application has"), std::string::npos) << o.out;
}

TEST(StandardOutput, ADumpThatCannotBeWrittenIsSaidAndFailsTheRun) {
    const std::string keys = "{wait 500}{Esc}{idle}neo{Enter}n{Enter}r{Enter}m{Enter}e@x{Enter}a{Enter}b{Enter}c{Enter}";
    const Outcome o = run_dravint(Out::file, keys, {"PC_DUMP=/dev/null/dump"});
    EXPECT_EQ(o.exit_code, 74);
    EXPECT_NE(o.err.find("headless: cannot write /dev/null/dump/trace.jsonl; the run has no trace\n"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("headless: cannot write /dev/null/dump/screen.txt\n"), std::string::npos) << o.err;
    // The program's own failure keeps its code.
    const Outcome failed = run_dravint(Out::file, keys, {"PC_DUMP=/dev/null/dump", "PC_DOS_FAULT=create:1:5"});
    EXPECT_EQ(failed.exit_code, 5);
}

}  // namespace
