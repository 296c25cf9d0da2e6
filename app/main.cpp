#include "app/application.h"
#include "console/host/host.h"

int main(int argc, char** argv) { return pc::run_program(argc, argv, dravint_program); }
