/*
 * Starts a private Xvfb, learns its display number through a pipe, and points tools at it through
 * DISPLAY. The server's and tools' output goes to files in one per-process directory, which the
 * destructor removes after stopping the server. Tool runs reuse the same output file names, so
 * each result is read back before the next run.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "headless_run.h"

namespace test {

namespace fs = std::filesystem;

XServer::XServer() : dir_(fs::temp_directory_path() / ("kelwarn-x-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    int fds[2];
    if (pipe(fds) != 0) return;
    spawn(server_, {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, dir_,
          dir_ / "xvfb.out", dir_ / "xvfb.err", fds[1]);
    // With this copy left open, a server that died early would never produce end-of-file on the
    // read end.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + hang_bound;
    while (std::chrono::steady_clock::now() < until && poll(&p, 1, 100) >= 0) {
        char c = 0;
        if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
        // Xvfb ends the number with a newline: "99\n" becomes ":99". End-of-file before any digit
        // leaves display_ empty.
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}
XServer::~XServer() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void XServer::stop() {
    // Makes a repeated call harmless: a finished process's pid may already belong to another.
    if (server_.pid <= 0 || server_.exit_code) return;
    kill(server_.pid, SIGTERM);
    server_.wait(hang_bound);
}

std::string XServer::run(const std::vector<std::string>& argv) const {
    Child tool;
    spawn(tool, argv, {"DISPLAY=" + display_}, dir_, dir_ / "tool.out", dir_ / "tool.err");
    tool.wait(hang_bound);
    return read_file(dir_ / "tool.out");
}

std::string XServer::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::optional<PngPicture> XServer::capture(const std::string& window, const fs::path& file) const {
    const fs::path shot = file.empty() ? dir_ / ("capture-" + std::to_string(++captures_) + ".png") : file;
    Child import;
    spawn(import, {"import", "-window", window, "png:" + shot.string()}, {"DISPLAY=" + display_}, dir_,
          dir_ / "import.out", dir_ / "import.err");
    import.wait(hang_bound);
    auto picture = read_png(shot);
    std::error_code ec;
    // Only a self-named shot is deleted, after decoding; a caller's file stays.
    if (file.empty()) fs::remove(shot, ec);
    return picture;
}

}  // namespace test
