/*
 * Drives a tmux server by command lines: the methods that type, look or wait end in tmux(), which
 * runs one command in a shell and returns its text. Typing does not wait for the program to react,
 * so a test follows it with a wait, which polls the pane. Finding a program's process goes through
 * /proc instead, starting from the pane's shell.
 */
#include "tmux_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "headless_run.h"

namespace test {

namespace fs = std::filesystem;

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped one and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TmuxRun::TmuxRun(int columns, int rows) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test's name and the process id keep apart tests run side by side; two of these alive in
    // one test would share the server and the folder.
    socket_ = "pc-" + test + "-" + std::to_string(getpid());
    dir_ = fs::temp_directory_path() / socket_;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The shell in the pane starts in the scratch folder, with a prompt to wait for.
    tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
         shell_quote(dir_.string()) + " " + shell_quote("env PS1='pc$ ' PC_HOST=terminal bash --norc --noprofile"));
    tmux("set-option -g status off");
    wait_for("pc$");
}

TmuxRun::~TmuxRun() {
    tmux("kill-server");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    // kill-server leaves the socket behind.
    const char* tmpdir = std::getenv("TMUX_TMPDIR");
    fs::remove(fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / ("tmux-" + std::to_string(getuid())) / socket_, ec);
}

std::string TmuxRun::tmux(const std::string& args) const {
    // The arguments pass through a shell, so callers quote what it must not interpret. Error
    // messages come back among the text, and the exit status is dropped.
    const std::string command = "env -u TMUX LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " " + args + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

void TmuxRun::type(const std::string& text) const { tmux("send-keys -l " + shell_quote(text)); }
void TmuxRun::keys(const std::string& names) const { tmux("send-keys " + names); }

void TmuxRun::run(const std::string& command) const {
    type(command);
    keys("Enter");
}

void TmuxRun::run_program(const std::string& command) const {
    // The quotes leave $? to the inner bash. The typed line shows EXIT= too, so a wait must look
    // for it with its number.
    run("bash -c " + shell_quote(command + "; echo EXIT=$?"));
}

std::string TmuxRun::pane() const { return tmux("capture-pane -p"); }
std::string TmuxRun::format(const std::string& f) const { return tmux("display-message -p " + shell_quote(f)); }

bool TmuxRun::wait_until(const std::function<bool(const std::string&)>& holds) const {
    return test::wait_until([&] { return holds(pane()); }, hang_bound, std::chrono::milliseconds(40));
}

bool TmuxRun::wait_for(const std::string& text) const {
    return wait_until([&](const std::string& p) { return p.find(text) != std::string::npos; });
}

pid_t TmuxRun::program_pid(const std::string& name) const {
    std::vector<pid_t> family = {std::atoi(format("#{pane_pid}").c_str())};
    // A pass may meet a child before its parent, so passes repeat until one adds no process.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            if (pid <= 0 || std::find(family.begin(), family.end(), pid) != family.end()) continue;
            const std::string stat = read_file(entry.path() / "stat");
            // The name in parentheses may itself hold spaces or a closing one, so the fields are
            // read after the last: 412 (a) b) S 400 gives state S and parent 400.
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (std::find(family.begin(), family.end(), parent) == family.end()) continue;
            family.push_back(pid);
            grew = true;
            const std::string comm = read_file(entry.path() / "comm");
            // The kernel cuts this name to 15 characters, so a longer one never matches.
            if (comm == name + "\n") return pid;
        }
    }
    return 0;
}

}  // namespace test
