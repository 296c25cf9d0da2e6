#include "dravint/application.h"
#include "entry/program_traits.h"
#include "hosts/process/runtime.h"

int main(int argc, char** argv) { return pc::run_program(argc, argv, dravint_program, dravint_traits); }
