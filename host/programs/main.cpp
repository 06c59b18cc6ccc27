// The program's entry point: everything happens in the host library (host/rez_main.h).
#include "host/rez_main.h"

int main(int argc, char **argv) { return rez_program_main(argc, argv); }
