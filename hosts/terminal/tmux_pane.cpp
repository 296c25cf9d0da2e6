/*
 * Asks tmux for one line about the pane and turns it into a TmuxPane. ask_tmux_pane spawns the
 * tmux client with its output on a pipe, gathers what it prints until end of file or the deadline,
 * reaps the child and hands the text to parse_tmux_pane. A failed spawn or a timeout leaves that
 * text empty, which the parser answers with null.
 */
#include "hosts/terminal/tmux_pane.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "hosts/settings/host_env.h"

extern char** environ;

namespace pc {
namespace {

// The order here is the order in which parse_tmux_pane extracts the fields, so the two change
// together. Fields are split at spaces: one that expands to nothing leaves five words, and the
// answer is refused.
constexpr const char* pane_format =
    "#{pane_tty} #{allow-passthrough} #{pane_top} #{pane_left} #{status} #{status-position}";

// Monotonic, so that setting the system's clock neither stretches nor cuts a wait.
std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

// For example, "/dev/pts/3 on 0 0 2 top" gives passthrough and a top of 2; with "bottom" at the
// end, top stays 0.
std::optional<TmuxPane> parse_tmux_pane(const std::string& answer) {
    std::istringstream in(answer);
    std::string passthrough, status, position;
    TmuxPane pane;
    if (!(in >> pane.tty >> passthrough >> pane.top >> pane.left >> status >> position)) return std::nullopt;
    // tmux 3.3 tells the option as 1 or 0; later ones as on, off or all.
    pane.passthrough = passthrough == "1" || passthrough == "on" || passthrough == "all";
    // A status line at the top comes before the panes: "on" is one line, "2" to "5" that many.
    if (position == "top" && status != "off") pane.top += status == "on" ? 1 : std::atoi(status.c_str());
    return pane;
}

std::optional<TmuxPane> ask_tmux_pane(int timeout_ms) {
    if (env("TMUX") == nullptr) return std::nullopt;
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child except the copy made as its standard
    // output. With the parent's write end closed after the spawn, end of file then means that
    // tmux's output is over.
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<const char*> argv = {"tmux", "display-message", "-p"};
    if (const char* pane = env("TMUX_PANE")) argv.insert(argv.end(), {"-t", pane});  // else the client's own
    argv.insert(argv.end(), {pane_format, nullptr});
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string answer;
    if (spawned == 0) {
        bool ended = false;
        const std::int64_t end = now_ms() + timeout_ms;
        // The time left is worked out anew each round, also after an interrupted call, so signals
        // and small reads cannot extend the deadline.
        for (std::int64_t left = timeout_ms; left > 0 && !ended; left = end - now_ms()) {
            pollfd fd{out[0], POLLIN, 0};
            const int n = poll(&fd, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            char buffer[256];
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) ended = true;
            else answer.append(buffer, static_cast<std::size_t>(got));
        }
        // A tmux that has not answered in time is not waited for.
        if (!ended) {
            // Killed before the wait below, which would otherwise last as long as tmux does.
            kill(pid, SIGKILL);
            // A partial line might still parse, so it is dropped.
            answer.clear();
        }
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out[0]);
    return parse_tmux_pane(answer);
}

}  // namespace pc
