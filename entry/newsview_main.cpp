/*
 * Starts newsview through the shared process runner, with traits that let the cursor keys scroll
 * and a given file stand in for the news file.
 */
#include "entry/program_traits.h"
#include "hosts/process/runtime.h"
#include "newsview/newsview.h"

namespace {

constexpr const char* about =
    "Shows the kelwarn pack's ANSI-art news (news1197.klw in the current folder)\n"
    "and scrolls it: Up/Down a line, PgUp/PgDn a page, Home/End, Esc ends. FILE,\n"
    "when given, is shown in place of the news file: any ANSI file, a regular file\n"
    "of at most 16 MiB.\n";

}  // namespace

int main(int argc, char** argv) {
    return pc::run_program(argc, argv, {"newsview", about, newsview_program, newsview_traits});
}
