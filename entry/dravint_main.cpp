/*
 * Hands dravint's entry point, about text and traits to the shared process runner, whose result
 * becomes the exit status.
 */
#include "dravint/application.h"
#include "entry/program_traits.h"
#include "hosts/process/runtime.h"

namespace {

constexpr const char* about =
    "Signs up a new member of the kelwarn art group: a 256-colour picture intro\n"
    "(Esc ends it), an enrollment form of eight answers, and the application file\n"
    "ALIAS.app written in the current folder.\n";

}  // namespace

int main(int argc, char** argv) { return pc::run_program(argc, argv, {"dravint", about, dravint_program, dravint_traits}); }
