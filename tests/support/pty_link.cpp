/*
 * Runs a program in a forked child on a pty of its own and plays the terminal at the other end
 * from a single loop. Each turn types the keys that are due, writes the answers that are due,
 * reads no more than the link's rate allows and queues answers to the queries found in what came.
 * The loop ends when the pty can no longer be read; only then is the child waited for and the rest
 * of its errors collected. terminal_stats works on the error text of a finished run.
 */
#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <utility>

#include "child_process.h"

namespace test {
namespace {

using Clock = std::chrono::steady_clock;
// Tested before a read is added, so the output may pass this by less than one read. Beyond it
// bytes are still counted and queries answered, but keys see no newer output.
constexpr std::size_t output_limit = 64 << 20;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An answer's ESC forms as their 8-bit C1 controls.
std::string eight_bit_controls(const std::string& answer) {
    // ESC [ 0 n (4 bytes) becomes 0x9B 0 n (3 bytes). An ESC at the very end, or before a byte not
    // listed here, is copied as it is.
    std::string out;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const char* c1 = nullptr;
        if (answer[i] == '\x1b' && i + 1 < answer.size()) {
            switch (answer[i + 1]) {
            case '[': c1 = "\x9b"; break;
            case ']': c1 = "\x9d"; break;
            case 'P': c1 = "\x90"; break;
            case '_': c1 = "\x9f"; break;
            case '\\': c1 = "\x9c"; break;
            default: break;
            }
        }
        if (c1) {
            out += c1;
            ++i;
        } else {
            out += answer[i];
        }
    }
    return out;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // The pty is non-blocking: when it takes no more input, wait up to 100 ms for room and go
        // on from the byte reached. An error other than these two drops the rest without telling
        // the caller.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace

PtyLinkRun run_over_pty_link(const PtyLink& link) {
    PtyLinkRun run;
    std::vector<std::string> added = {"TERM=xterm-256color", "COLORTERM=truecolor", "PC_HOST=terminal",
                                      "PC_TERM_STATS=1", "LC_ALL=" + link.locale};
    added.insert(added.end(), link.settings.begin(), link.settings.end());
    std::vector<std::string> env = child_environment(added, {"TMUX"});
    const std::string path = std::string(KELWARN_BUILD_DIR) + "/" + link.program;
    const auto envp = exec_array(env);

    int errors[2];
    if (pipe(errors) != 0) return run;
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(link.columns);
    ws.ws_row = static_cast<unsigned short>(link.rows);
    ws.ws_xpixel = static_cast<unsigned short>(link.x_pixels);
    ws.ws_ypixel = static_cast<unsigned short>(link.y_pixels);
    int master = -1;
    const auto start = Clock::now();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return run;
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), link.arguments.begin(), link.arguments.end());
    const auto argv = exec_array(arguments);
    if (pid == 0) {
        dup2(errors[1], 2);
        close(errors[0]);
        close(errors[1]);
        // A folder that cannot be entered shows as exit code 126, a program that cannot be started
        // as 127. _exit skips the exit handlers and stdio buffers copied from the parent.
        if (!link.folder.empty() && chdir(link.folder.c_str()) != 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // With this copy left open, the last read of the errors would never see the end of the pipe.
    close(errors[1]);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);

    // What the terminal at the far end answers, as it reads each query.
    const bool answers = !link.device_attributes.empty();
    std::vector<std::pair<std::string, std::string>> replies = {
        {"\x1b[c", link.device_attributes},
        {"\x1b[5n", answers ? "\x1b[0n" : ""},
        {"\x1b_Gi=31,", link.kitty ? "\x1b_Gi=31;OK\x1b\\" : ""},
        {"\x1b[>q", link.version.empty() ? "" : "\x1bP>|" + link.version + "\x1b\\"},
        {"\x1b]4;255;?", link.palette ? "\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\" : ""},
    };
    if (answers) replies.insert(replies.end(), link.more_answers.begin(), link.more_answers.end());
    // The answers on their way, in the order the terminal wrote them: when each piece is due.
    std::vector<std::pair<double, std::string>> outgoing;
    auto send_answer = [&](std::string answer, double now) {
        if (link.eight_bit) answer = eight_bit_controls(answer);
        double due = now + link.answer_delay_ms / 1000.0;
        for (int copy = 0; copy < (link.twice ? 2 : 1); ++copy) {
            const std::size_t cut = link.split_gap_ms > 0 ? 1 : answer.size();
            // Not due before the piece queued last, since the writing loops stop at the first
            // piece not yet due. With a delay of 50 ms, a gap of 20 ms and twice set, a query read
            // at 1.000 s gives pieces at 1.050 and 1.070, then the second copy's at 1.070 and
            // 1.090.
            due = std::max(due, outgoing.empty() ? 0.0 : outgoing.back().first);
            outgoing.emplace_back(due, answer.substr(0, cut));
            if (cut < answer.size()) outgoing.emplace_back(due + link.split_gap_ms / 1000.0, answer.substr(cut));
        }
    };
    std::string recent;  // the last bytes carried, where a query may begin
    std::size_t next_key = 0;
    std::size_t key_mark = 0;  // where the output stood when the last key went
    bool terminated = false;
    double credit = 0, credited_at = 0;  // what a rate-limited link may carry now, and since when
    char buffer[4096];
    for (;;) {
        const double t = since(start);
        // Keys go strictly in list order, so one that waits holds back those after it. The search
        // starts where the output stood at the last key, so text shown before that key does not
        // count.
        while (next_key < link.keys.size() && t * 1000 >= link.keys[next_key].at_ms &&
               run.output.find(link.keys[next_key].after, key_mark) != std::string::npos &&
               (!link.keys[next_key].answers_through || outgoing.empty()) &&
               (!link.keys[next_key].ready || link.keys[next_key].ready(run.output))) {
            write_all(master, link.keys[next_key++].bytes);
            key_mark = run.output.size();
        }
        std::size_t sent = 0;
        while (sent < outgoing.size() && outgoing[sent].first <= t) write_all(master, outgoing[sent++].second);
        outgoing.erase(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(sent));
        // Sent once, and reading goes on: what the program still writes is kept, and the loop ends
        // by the pty closing.
        if (!terminated && t * 1000 >= link.time_limit_ms) {
            kill(pid, SIGTERM);
            terminated = true;
        }
        std::size_t allowed = sizeof buffer;
        if (link.bytes_per_second > 0) {
            // Small reads, as a link delivers them: a fiftieth of a second at a time. What
            // the link could have carried while nothing came is not made up later: it holds
            // no more than one such read, so that it never carries more than its rate
            // however long the program took to start.
            const double rate = static_cast<double>(link.bytes_per_second), most = rate / 50 + 1;
            // The one byte added to most lets very slow links move at all: at 10 bytes a second
            // most is 1.2, and a whole byte is there after 0.1 s. At 5000 it is 101 bytes.
            credit = std::min(credit + (t - credited_at) * rate, most);
            credited_at = t;
            allowed = static_cast<std::size_t>(std::clamp(credit, 0.0, static_cast<double>(sizeof buffer)));
        }
        // A read of zero bytes would return 0 and pass for the end of the output.
        if (allowed == 0) {
            usleep(2000);
            continue;
        }
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 10);
        const ssize_t n = ::read(master, buffer, allowed);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;  // EIO: every holder of the pty's other end has gone
        if (run.first_output_ms < 0) run.first_output_ms = since(start) * 1000;
        run.bytes += static_cast<std::uint64_t>(n);
        credit -= static_cast<double>(n);
        run.seconds = since(start);
        const std::size_t seen = recent.size();
        recent.append(buffer, static_cast<std::size_t>(n));
        // Answered in the order the queries came, as a terminal reads them.
        std::vector<std::pair<std::size_t, const std::string*>> due;
        for (const auto& [query, answer] : replies) {
            // Only a match that reaches past the bytes kept from earlier reads is new. With 32
            // kept, a 4-byte query at 30 ends at 34 and is answered; one at 28 ends at 32 and was
            // seen before.
            for (std::size_t at = recent.find(query); at != std::string::npos; at = recent.find(query, at + 1))
                if (at + query.size() > seen && !answer.empty()) due.emplace_back(at, &answer);
        }
        std::sort(due.begin(), due.end());
        for (const auto& [at, answer] : due) send_answer(*answer, since(start));
        while (!outgoing.empty() && outgoing.front().first <= since(start)) {
            write_all(master, outgoing.front().second);
            outgoing.erase(outgoing.begin());
        }
        if (run.first_clear_ms < 0 && recent.find("\x1b[2J") != std::string::npos)
            run.first_clear_ms = since(start) * 1000;
        // Keep what may be the start of a query cut by the read.
        if (recent.size() > 32) recent.erase(0, recent.size() - 32);
        if (run.output.size() < output_limit) run.output.append(buffer, static_cast<std::size_t>(n));
        // Emptied after each read of the pty, since a full pipe would block the program. The
        // buffer can be reused because its bytes have been copied by now.
        for (ssize_t e; (e = ::read(errors[0], buffer, sizeof buffer)) > 0;)
            run.errors.append(buffer, static_cast<std::size_t>(e));
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Blocking again, so the reading stops at the end of the pipe and not at a moment when it is
    // empty.
    fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) & ~O_NONBLOCK);
    for (ssize_t e; (e = ::read(errors[0], buffer, sizeof buffer)) > 0;)
        run.errors.append(buffer, static_cast<std::size_t>(e));
    close(errors[0]);
    close(master);
    // A SIGTERM that kills the program gives 128 + 15 = 143; if the program handles it and exits,
    // its own code stands.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TerminalStats terminal_stats(const std::string& errors) {
    TerminalStats s;
    // The rates a second are matched but not captured, so groups 1 to 7 skip them. The wording
    // must agree with the line the host prints, or the early return leaves the numbers at -1.
    static const std::regex line(
        R"(terminal: (\w+), ([0-9.]+) s virtual in ([0-9.]+) s real, (\d+) frames, (\d+) written \([0-9.]+ a second\), (\d+) bytes \([0-9.]+ a second\), (\d+) resyncs)");
    std::smatch m;
    if (!std::regex_search(errors, m, line)) return s;
    s.graphics = m[1];
    s.virtual_s = std::stod(m[2]);
    s.real_s = std::stod(m[3]);
    s.frames = std::stoll(m[4]);
    s.written = std::stoll(m[5]);
    s.bytes = std::stoll(m[6]);
    s.resyncs = std::stoll(m[7]);
    return s;
}

}  // namespace test
