#include "dravint/application.h"
#include "hosts/process/runtime.h"

int main(int argc, char** argv) { return pc::run_program(argc, argv, dravint_program); }
