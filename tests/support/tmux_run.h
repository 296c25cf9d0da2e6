// A tmux server of a test's own with a shell in one pane, in a scratch folder: keys go
// in by send-keys, the pane's text comes out by capture-pane, and every wait is on
// what the pane shows.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace test {

std::string shell_quote(const std::string& s);

class TmuxRun {
public:
    TmuxRun(int columns, int rows);
    ~TmuxRun();
    TmuxRun(const TmuxRun&) = delete;
    TmuxRun& operator=(const TmuxRun&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // Runs tmux on this server; what it printed.
    std::string tmux(const std::string& args) const;
    void type(const std::string& text) const;   // literally
    void keys(const std::string& names) const;  // tmux key names, or -H and hex bytes
    void run(const std::string& command) const;  // typed at the shell, then Enter
    // A program, then its exit status on the line below it. (Under a non-interactive
    // shell: an interactive one drops the rest of the line when SIGINT ended the child.)
    void run_program(const std::string& command) const;
    std::string pane() const;
    std::string format(const std::string& f) const;

    // Polls the pane until the test holds; false once the bound against a hang has passed.
    bool wait_until(const std::function<bool(const std::string&)>& holds) const;
    bool wait_for(const std::string& text) const;

    // The process of that name running under the pane's shell; 0 if there is none.
    pid_t program_pid(const std::string& name) const;

private:
    std::string socket_;
    std::filesystem::path dir_;
};

}  // namespace test
