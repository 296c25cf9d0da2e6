/*
 * Hands dravint_program and the command line to pc::run_program, whose result becomes the exit
 * status.
 */
#include "app/application.h"
#include "hosts/runtime.h"

int main(int argc, char** argv) { return pc::run_program(argc, argv, dravint_program); }
