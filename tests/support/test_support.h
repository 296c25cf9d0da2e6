// A fresh machine with the console attached, fed by the headless host's key script.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "hosts/headless/headless_host.h"
#include "machine/machine.h"

namespace test {

// Ends a piece of program that keeps calling on the machine (DOS, the keyboard) while no
// virtual time passes: it is in a loop that cannot end, such as a short write taken for
// a whole one and tried again, and the test fails at once instead of at the suite's time
// limit. Real pieces make a few thousand calls at one instant at the most.
struct EndlessLoopGuard final : pc::TraceSink {
    static constexpr long calls_limit = 1'000'000;
    pc::Micros at = 0;
    long calls = 0;
    bool tripped = false;

    void event(pc::Micros t, const pc::TraceEvent&) override {
        if (t != at) {
            at = t;
            calls = 0;
        }
        if (++calls <= calls_limit) return;
        tripped = true;
        throw pc::ProgramExit{-2};
    }
};

struct Rig {
    pc::Machine machine;
    std::unique_ptr<pc::HeadlessHost> host;
    EndlessLoopGuard guard;

    explicit Rig(const std::string& script = "") {
        pc::HeadlessOptions options;
        std::string error;
        EXPECT_TRUE(pc::parse_key_script(script, options.script, error)) << error;
        options.time_limit_us = 3'600'000'000;
        options.port_poll_grace_us.reset();  // parts of programs poll without a script
        host = std::make_unique<pc::HeadlessHost>(machine, std::move(options));
        machine.attach({host.get(), &guard});
        console_attach(machine);
        console_start_up();
    }
    ~Rig() { machine.attach({}); }

    // Runs a piece of program; returns the exit code it ended with, or -1 if it returned.
    template <class F>
    int run(F&& f) {
        try {
            f();
        } catch (const pc::ProgramExit& e) {
            if (guard.tripped) ADD_FAILURE() << "the program called on the machine " << guard.calls_limit
                                             << " times with no time passing: a loop that cannot end";
            return e.code;
        }
        return -1;
    }

    std::uint8_t ch(int x, int y) const { return machine.text_memory[((y - 1) * 80 + (x - 1)) * 2]; }
    std::uint8_t attr(int x, int y) const { return machine.text_memory[((y - 1) * 80 + (x - 1)) * 2 + 1]; }
    std::string row_text(int y, int from = 1, int to = 80) const {
        std::string s;
        for (int x = from; x <= to; ++x) s += static_cast<char>(ch(x, y));
        return s;
    }
};

// A scratch directory that is the current directory while it lives.
struct ScratchDir {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path path;
    ScratchDir() {
        path = std::filesystem::temp_directory_path() /
               ("kelwarn-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
    ~ScratchDir() {
        std::filesystem::current_path(previous);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace test
