/*
 * Starts programs for the tests in a process group of their own, waits for them with a deadline
 * and signals them. spawn forks and stores the pid in a Child; Child::wait polls until the process
 * is reaped and keeps its code. That stored code marks the pid as spent, so the destructor kills
 * and reaps only a child without one.
 */
#include "child_process.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool installed(const char* tool) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (holds()) return true;
        std::this_thread::sleep_for(every);
    }
    // One last look, so a condition met during the final sleep still counts and a zero timeout
    // checks once.
    return holds();
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        // A death by signal is reported as a shell does: SIGKILL (9) gives 137.
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

namespace {

// Whether a signal sent to the process (kill, not to one of its threads) waits in its
// shared pending set; false once the process has ended (a zombie keeps the signal that
// ended it there).
bool holds_pending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX", 6) != std::string::npos) return false;
        // The mask is hexadecimal with signal n at bit n-1: SIGTERM (15) pending alone reads 4000.
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

}  // namespace

void send_and_see_taken(pid_t pid, int signal, std::chrono::milliseconds timeout) {
    kill(pid, signal);
    wait_until([&] { return !holds_pending(pid, signal); }, timeout, 1ms);
}

Child::~Child() {
    if (pid > 0 && !exit_code) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (!exit_code) exit_code = wait_exit(pid, timeout);
    return exit_code;
}

void spawn(Child& child, const std::vector<std::string>& argv, const std::vector<std::string>& settings,
           const fs::path& dir, const fs::path& out, const fs::path& err, int keep_fd) {
    std::vector<std::string> env = child_environment(settings, {"DISPLAY="});
    // Prepared before the fork, since allocating in the child could hang on a lock another thread
    // held.
    std::vector<std::string> args = argv;
    const auto cargv = exec_array(args);
    const auto cenv = exec_array(env);
    child.pid = fork();
    if (child.pid == 0) {
        setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
        // Must follow the redirections: in, o or e may itself be descriptor 3, which this
        // replaces.
        if (keep_fd >= 0 && dup2(keep_fd, 3) < 0) _exit(126);
        // Comes after the opens, so relative output paths resolve against the caller's directory,
        // not dir.
        if (chdir(dir.c_str()) != 0) _exit(126);
        execvpe(cargv[0], cargv.data(), cenv.data());
        // Reached only if the exec failed; 126 above means the setup did.
        _exit(127);
    }
}

}  // namespace test
