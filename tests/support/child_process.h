// Starting the pack's programs (and the tools beside them) as child processes for the
// tests and benchmarks: the environment they get, a quiet run measured by wait4, a child
// watched while it runs, and waits on what real time brings. (The benchmarks take only
// what is defined here in the header; the rest is in child_process.cpp.)
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace test {

// The caller's environment without the pack's settings (PC_*), without the variables
// `added` sets and without those beginning with one of `dropped`; then `added`.
inline std::vector<std::string> child_environment(const std::vector<std::string>& added,
                                                  std::initializer_list<std::string_view> dropped = {}) {
    auto keep = [&](std::string_view variable) {
        if (variable.starts_with("PC_")) return false;
        if (std::any_of(dropped.begin(), dropped.end(), [&](std::string_view d) { return variable.starts_with(d); }))
            return false;
        const std::string_view name = variable.substr(0, variable.find('=') + 1);
        return std::none_of(added.begin(), added.end(), [&](const std::string& a) { return a.starts_with(name); });
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (keep(*e)) env.emplace_back(*e);
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

// argv or envp as exec takes them: pointers into `strings`, which must outlive them.
inline std::vector<char*> exec_array(std::vector<std::string>& strings) {
    std::vector<char*> array;
    for (auto& s : strings) array.push_back(s.data());
    array.push_back(nullptr);
    return array;
}

struct QuietRun {
    int exit_code = -1;  // -1: it could not be started, or a signal ended it
    double cpu_seconds = 0;  // user and system
    double max_rss_mb = 0;
};

// Runs argv[0] (a path) in `dir` with `env`, its standard streams on /dev/null.
inline QuietRun run_quietly(std::vector<std::string> argv, std::vector<std::string> env,
                            const std::filesystem::path& dir) {
    const auto cargv = exec_array(argv);
    const auto cenv = exec_array(env);
    QuietRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024;
    return run;
}

// Whether a tool is on the PATH.
bool installed(const char* tool);

// How long a real-time test waits for what a host is to show, write or do: a bound only
// against a hang, which a loaded machine of two cores (or the sanitizer build) never
// comes near; what the wait is for decides when it ends.
inline constexpr std::chrono::milliseconds hang_bound = std::chrono::seconds(120);

// Polls until `holds` is true; false when the timeout passes first. For what real time
// brings about (a child's output, a file, a picture), so that a slow machine only waits
// longer.
bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every = std::chrono::milliseconds(20));

// Waits up to `timeout` for the child to end; its exit code (128 + signal), or none.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);

// Sends `signal` to the process and waits until it has taken it (the kernel holds it
// pending no longer, or the process is gone): a signal sent after this one is a delivery
// of its own, not merged with this one while both wait.
void send_and_see_taken(pid_t pid, int signal, std::chrono::milliseconds timeout = hang_bound);

// A child process, killed if it is still running when this goes.
struct Child {
    pid_t pid = -1;
    std::optional<int> exit_code;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();
    std::optional<int> wait(std::chrono::milliseconds timeout);
};

// Starts argv[0] (on the PATH) with the environment's non-PC_ variables but DISPLAY, and
// `settings` (which replace any of the same name), standard input from /dev/null and
// output into files, in a process group of its own; `keep_fd` stays open as file
// descriptor 3.
void spawn(Child& child, const std::vector<std::string>& argv, const std::vector<std::string>& settings,
           const std::filesystem::path& dir, const std::filesystem::path& out, const std::filesystem::path& err,
           int keep_fd = -1);

}  // namespace test
