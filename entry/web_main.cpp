// Both programs in one WebAssembly module: the page names the one to run.
#include <cstring>

#include "dravint/application.h"
#include "entry/program_traits.h"
#include "hosts/web/web_host.h"
#include "newsview/newsview.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "newsview") == 0)
        return pc::run_in_page("newsview", newsview_program, newsview_traits);
    return pc::run_in_page("dravint", dravint_program, dravint_traits);
}
