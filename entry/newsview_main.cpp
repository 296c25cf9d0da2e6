#include "entry/program_traits.h"
#include "hosts/process/runtime.h"
#include "newsview/newsview.h"

int main(int argc, char** argv) { return pc::run_program(argc, argv, newsview_program, newsview_traits); }
