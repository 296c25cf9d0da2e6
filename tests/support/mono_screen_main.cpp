/*
 * Hands the monochrome test screen to the host runtime to run.
 */
#include "hosts/process/runtime.h"
#include "mono_screen.h"

int main(int argc, char** argv) {
    return pc::run_program(argc, argv, {"mono_screen", "A monochrome text screen, for the tests.\n", mono_screen_program});
}
