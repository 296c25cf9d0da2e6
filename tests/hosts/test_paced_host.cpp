// The paced host of the window and the page, on the machine's clock alone: what it tells
// its platform of the program comes after the picture it is about.
#include "hosts/pacing/paced_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A platform that keeps what it was shown and told, in order; it needs no real time.
class Platform final : public pc::PacedHost {
public:
    explicit Platform(pc::Machine& machine) : PacedHost(machine) {}
    std::vector<std::string> told;  // "picture X" (text memory's first character), "idle"
    int finish(int exit_code, bool) override { return exit_code; }

private:
    void wait_until(std::int64_t) override {}
    pc::PixelLayout layout() const override { return {}; }
    bool present(const pc::PixelPicture&, const pc::DirtyRect& changed, bool exposed) override {
        if (!changed.empty() || exposed) told.push_back(std::string("picture ") + static_cast<char>(machine_.text_memory[0]));
        return true;
    }
    void idle(bool waiting) override {
        if (!waiting) return;
        told.push_back("idle");
        throw pc::ProgramExit{0};
    }
};

// The program writes and then waits for a key: the platform hears that it waits (the
// page's "idle", on which a test or a visitor reads the screen) only once the screen it
// waits on has been presented.
TEST(PacedHost, TheProgramWaitsOnlyOnceItsScreenIsShown) {
    pc::Machine machine;
    Platform platform(machine);
    machine.attach({&platform});
    machine.advance_to(pc::frame_start_us(3));  // a few frames shown already
    machine.text_cell(0, 0)[0] = 'A';
    ++machine.text_generation;
    try {
        machine.bios_read_key();
    } catch (const pc::ProgramExit&) {
    }
    machine.attach({});
    ASSERT_GE(platform.told.size(), 2u);
    EXPECT_EQ(platform.told.back(), "idle");
    EXPECT_EQ(platform.told[platform.told.size() - 2], "picture A");
}

}  // namespace
