/*
 * Stands in for a real terminal behind the terminal host's port. What the host writes or submits
 * is kept in `written` and then searched for queries, whose answers go on the timeline a round
 * trip after the bytes are out; read takes them from there and moves the virtual clock. The port
 * itself holds just two counters. The rest of the state is FakeTerminal's, so a test can set and
 * inspect it while the host holds the port.
 */
#include "fake_terminal.h"

#include <algorithm>
#include <utility>

#include "hosts/terminal/terminal_picture.h"
#include "machine/machine.h"

namespace test {

class FakePort final : public pc::TerminalPort {
public:
    explicit FakePort(FakeTerminal& t) : t_(t) {}

    void enter() override { t_.entered = true; }
    void leave(const std::string& last_output) override {
        // Goes through write, so the last output is kept and its queries are looked for like any
        // others, before `left` is set.
        write(last_output);
        t_.left = true;
    }
    void set_restore_text(const std::string& leave) override { t_.restore_text = leave; }
    void read_answers_before_leaving() override {}

    void write(std::string_view bytes) override {
        const std::int64_t now = t_.clock_.now;
        // Outside the frames: out at once whatever the link's rate, stamped -1, and left out of
        // what bytes_written and frames_written count.
        t_.written.push_back({now, now, -1, std::string(bytes)});
        t_.read_by_terminal(std::string(bytes), now);
    }
    bool writer_idle() const override { return t_.clock_.now >= t_.busy_until_; }
    void submit(std::string& frame, std::unique_ptr<pc::PictureJob> picture) override {
        std::string bytes = frame;
        frame.clear();
        // The picture is encoded during this call, and its bytes go in at insert_at, an offset
        // into the frame's own text.
        if (picture) bytes.insert(picture->insert_at, picture->encode());
        const std::int64_t now = t_.clock_.now;
        // At 10,000 bytes a second, 2,500 bytes take 250,000 microseconds. The time runs from now,
        // not from the end of an earlier frame, so it fits a host that submits once writer_idle
        // says it may.
        const std::int64_t carried =
            t_.bytes_per_second > 0 ? static_cast<std::int64_t>(bytes.size()) * 1'000'000 / t_.bytes_per_second : 0;
        t_.busy_until_ = now + carried;
        const std::int64_t number = t_.machine_ ? static_cast<std::int64_t>(t_.machine_->frame_number()) : -1;
        t_.written.push_back({now, now + carried, number, bytes});
        if (t_.on_frame) t_.on_frame(t_.written.back());
        bytes_ += bytes.size();
        ++frames_;
        // The queries count as read when the link has carried the whole frame, so a slow link
        // delays the answers too.
        t_.read_by_terminal(bytes, now + carried);
    }
    void drain() override { t_.clock_.move_to(t_.busy_until_); }
    std::uint64_t bytes_written() const override { return bytes_; }
    std::uint64_t frames_written() const override { return frames_; }

    std::string read(std::int64_t until_us) override {
        auto& timeline = t_.timeline_;
        if (timeline.empty() || timeline.begin()->first > until_us) {
            t_.clock_.move_to(until_us);
            return {};
        }
        // An entry already overdue is delivered at the present instant. Everything due by `at`
        // comes in this one read; later entries stay on the timeline even if they are due before
        // until_us.
        const std::int64_t at = std::max(timeline.begin()->first, t_.clock_.now);
        t_.clock_.move_to(at);
        std::string bytes;
        while (!timeline.empty() && timeline.begin()->first <= at) {
            bytes += timeline.begin()->second;
            timeline.erase(timeline.begin());
        }
        return bytes;
    }

    bool size(int& columns, int& rows) override {
        columns = t_.columns;
        rows = t_.rows;
        return true;
    }
    void pixels(int& width, int& height) override {
        width = t_.x_pixels;
        height = t_.y_pixels;
    }
    bool take_resized() override { return false; }
    bool take_resumed() override { return false; }
    int take_interrupts() override { return 0; }
    std::optional<pc::TmuxPane> tmux_pane() override { return std::nullopt; }
    void end_as_interrupted() override { t_.ended_as_interrupted = true; }

private:
    FakeTerminal& t_;
    std::uint64_t bytes_ = 0, frames_ = 0;
};

std::unique_ptr<pc::TerminalPort> FakeTerminal::port() { return std::make_unique<FakePort>(*this); }

std::string FakeTerminal::stream() const {
    std::string s;
    for (const Written& w : written) s += w.bytes;
    return s;
}

// Answered in the order the queries came, as a terminal reads them.
void FakeTerminal::read_by_terminal(const std::string& bytes, std::int64_t out_us) {
    if (device_attributes.empty()) return;
    const struct {
        std::string query;
        int kind;  // 0 attributes, 1 status, 2 kitty, 3 palette, 4 name
    } queries[] = {{"\x1b[c", 0}, {"\x1b[5n", 1}, {"\x1b_Gi=31,", 2}, {"\x1b]4;255;?", 3}, {"\x1b[>q", 4}};
    // The search goes query by query, so the finds are sorted by position afterwards. A query has
    // to be whole within one write to be found.
    std::vector<std::pair<std::size_t, int>> found;
    for (const auto& q : queries)
        for (std::size_t at = bytes.find(q.query); at != std::string::npos; at = bytes.find(q.query, at + 1))
            found.emplace_back(at, q.kind);
    std::sort(found.begin(), found.end());
    for (const auto& [at, kind] : found) {
        std::string answer;
        if (kind == 0) answer = device_attributes;
        // `lost` is looked up before the count goes up, so the first report is number 0 and lost =
        // {1} silences the second. An unanswered report still takes a number.
        if (kind == 1 && answers_status && !lost.count(status_reports_)) answer = "\x1b[0n";
        if (kind == 1) ++status_reports_;
        if (kind == 2 && kitty) answer = "\x1b_Gi=31;OK\x1b\\";
        if (kind == 3 && palette) answer = "\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\";
        if (kind == 4 && !version.empty()) answer = "\x1bP>|" + version + "\x1b\\";
        // Answers to one write share an instant; a multimap keeps equal keys in the order of
        // insertion, so read returns them in the order of the queries.
        if (!answer.empty()) timeline_.emplace(out_us + round_trip_us, answer);
    }
}

}  // namespace test
