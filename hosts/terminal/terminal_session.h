// The terminal as the host holds it: its settings saved and put in raw mode, the
// signals that must leave it sane (restored from a handler with bytes prepared in
// advance), and the thread that writes frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pc {

struct PictureJob;

// Reads the terminal's settings and prepares raw input: every key (Ctrl+C, Ctrl+S,
// Ctrl+Z too) reaches the program. False with a message when standard input is no
// terminal or one is already held.
bool prepare_terminal(std::string& error);
// Raw mode on, and the handlers that restore the terminal on every way out.
void enter_terminal();
// The last output, then the terminal as it was; the handlers go.
void leave_terminal(const std::string& last_output);
// The host asks the terminal as it runs (a status report after each frame): from now on
// the terminal is given back, on every way out, only once what it still has to answer
// has been read.
void read_answers_before_leaving();
// What a handler writes before it gives the terminal back: the painter's leave sequence.
void set_restore_text(const std::string& leave);

// The terminal's size in cells, and in pixels where the terminal tells the kernel (0 if not).
bool terminal_size(int& columns, int& rows);
void terminal_pixels(int& width, int& height);
// What the signals said since the last call: resized (SIGWINCH), resumed after a stop,
// interrupted (SIGINT, which the host takes as it takes Ctrl+C).
bool take_resized();
bool take_resumed();
int take_interrupts();
bool signal_pending();

void write_all(int fd, const char* data, std::size_t size);

// Writes frames on its own thread: the machine hands a frame over only when the last
// one is out, and drops it otherwise. A frame goes out in pieces; once a signal handler
// has begun to restore the terminal, the rest of it is dropped.
class FrameWriter {
public:
    FrameWriter();
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    bool idle() const { return !busy_.load(std::memory_order_acquire); }
    // Only when idle(): takes the bytes (leaves `bytes` empty), and the picture to encode
    // into them before they go.
    void submit(std::string& bytes, std::unique_ptr<PictureJob> picture = nullptr);
    void drain();
    // What has gone out: bytes, and frames written whole.
    std::uint64_t bytes_written() const { return bytes_.load(std::memory_order_relaxed); }
    std::uint64_t frames_written() const { return frames_.load(std::memory_order_relaxed); }

private:
    void run();
    bool write_in_pieces(std::string_view bytes);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::unique_ptr<PictureJob> picture_;
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> bytes_{0}, frames_{0};
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace pc
