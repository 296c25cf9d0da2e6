// The tmux pane the terminal host runs in, asked of tmux itself (its display-message
// command, on the server that TMUX names): whether it lets a program's bytes pass through
// to the terminal outside tmux (allow-passthrough), and where the pane lies on that
// terminal, for pictures sent through.
#pragma once

#include <optional>
#include <string>

namespace pc {

struct TmuxPane {
    std::string tty;  // the pane's terminal device
    bool passthrough = false;
    int top = 0, left = 0;  // the pane's first cell on the terminal outside, from 0
    bool operator==(const TmuxPane&) const = default;
};

// What tmux answers for "#{pane_tty} #{allow-passthrough} #{pane_top} #{pane_left}
// #{status} #{status-position}"; null for an answer of another form.
std::optional<TmuxPane> parse_tmux_pane(const std::string& answer);

// Null where the host is not in tmux (TMUX unset) or tmux does not answer in time.
std::optional<TmuxPane> ask_tmux_pane(int timeout_ms);

}  // namespace pc
