// Platform key events given to the machine frame by frame, for the hosts that receive
// presses and releases (the window, the web page). The events of a frame go in order;
// a key that went down stays down for the rest of the frame, so that a program polling
// port 60h once a frame sees its make code however briefly it was pressed; its release,
// and what follows, waits for the next frame.
#pragma once

#include <algorithm>
#include <deque>
#include <vector>

namespace pc {

// `is_down`/`is_up` tell an event's kind, `code` names its key, `handle` carries it out.
template <class Event, class IsDown, class IsUp, class Code, class Handle>
void apply_frame_events(std::deque<Event>& events, IsDown is_down, IsUp is_up, Code code, Handle handle) {
    std::vector<decltype(code(events.front()))> went_down;
    while (!events.empty()) {
        Event& e = events.front();
        if (is_up(e) && std::find(went_down.begin(), went_down.end(), code(e)) != went_down.end()) return;
        if (is_down(e)) went_down.push_back(code(e));
        handle(e);
        events.pop_front();
    }
}

}  // namespace pc
