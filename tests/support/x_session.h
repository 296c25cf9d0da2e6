// An X server of a test's own (Xvfb), for the runs in a real window and in a real
// terminal: tools run against it, a window as it shows it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "png_read.h"

namespace test {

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

    // Runs a tool (argv[0] on the PATH) against this server to its end (or for at most the
    // bound against a hang); its standard output.
    std::string run(const std::vector<std::string>& argv) const;
    // Runs xdotool with these arguments; its standard output.
    std::string xdotool(const std::vector<std::string>& args) const;
    // What the X server shows of a window (ImageMagick's import, which the program in it
    // does not see), kept as `file` if one is named; none if it could not be taken. The
    // window must be on the screen (xdotool search --onlyvisible): of one not yet mapped,
    // import waits for a click to choose another.
    std::optional<PngPicture> capture(const std::string& window, const std::filesystem::path& file = {}) const;

private:
    std::filesystem::path dir_;
    Child server_;
    mutable int captures_ = 0;
    std::string display_;
};

}  // namespace test
