// Another host's link with a look at what passes through it: every call goes on to
// that host, and the tests see each frame begin and count the bells; and a link that
// only counts the bells.
#pragma once

#include <functional>
#include <string_view>

#include "machine/machine.h"

namespace test {

struct HostTap final : pc::HostLink {
    pc::HostLink& inner;
    std::function<void(pc::Machine&)> on_frame;  // after the host's own frame_started
    int bells = 0;

    explicit HostTap(pc::HostLink& host, std::function<void(pc::Machine&)> each_frame = {})
        : inner(host), on_frame(std::move(each_frame)) {}
    pc::Micros next_event(const pc::Machine& m) override { return inner.next_event(m); }
    void time_passed(pc::Machine& m) override { inner.time_passed(m); }
    void wait_for_key(pc::Machine& m) override { inner.wait_for_key(m); }
    void bell(pc::Machine& m) override {
        ++bells;
        inner.bell(m);
    }
    void frame_started(pc::Machine& m) override {
        inner.frame_started(m);
        if (on_frame) on_frame(m);
    }
    std::optional<std::size_t> standard_output(std::string_view bytes) override { return inner.standard_output(bytes); }
};

// A host link for a machine whose clock the test moves itself: it only counts the bells.
struct BellCounter final : pc::HostLink {
    int bells = 0;
    pc::Micros next_event(const pc::Machine&) override { return ~pc::Micros{0}; }
    void time_passed(pc::Machine&) override {}
    void wait_for_key(pc::Machine&) override {}
    void bell(pc::Machine&) override { ++bells; }
};

}  // namespace test
