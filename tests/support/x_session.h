// Child processes and an X server of a test's own (Xvfb), for the runs in a real window
// and in a real terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "headless_run.h"
#include "png_read.h"

namespace test {

bool installed(const char* tool);

// Polls until `holds` is true; false when the timeout passes first. For what real time
// brings about (a child's output, a file, a picture), so that a slow machine only waits
// longer.
bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every = std::chrono::milliseconds(20));

// Waits up to `timeout` for the child to end; its exit code (128 + signal), or none.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);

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

// Starts argv[0] with the environment's non-PC_ variables and `settings` (which replace
// any of the same name), standard input from /dev/null and output into files; `keep_fd`
// stays open as file descriptor 3.
void spawn(Child& child, const std::vector<std::string>& argv, const std::vector<std::string>& settings,
           const std::filesystem::path& dir, const std::filesystem::path& out, const std::filesystem::path& err,
           int keep_fd = -1);

// An X server of its own for one test, on a display number it picks itself.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; }
    // Ends the server, as a display that goes away; its clients lose their connection.
    void stop();

    // Runs a tool (argv[0] on the PATH) against this server; its standard output.
    std::string run(const std::vector<std::string>& argv,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Runs xdotool with these arguments; its standard output.
    std::string xdotool(const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // What the X server shows of a window (ImageMagick's import, which the program in it
    // does not see), kept as `file` if one is named; none if it could not be taken.
    std::optional<PngPicture> capture(const std::string& window, const std::filesystem::path& file = {}) const;

private:
    std::filesystem::path dir_;
    Child server_;
    mutable int captures_ = 0;
    std::string display_;
};

}  // namespace test
