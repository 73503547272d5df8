/*
 * Passes the command line to the shell and returns its result as the exit status.
 */
#include "shell/shell.h"

int main(int argc, char** argv) { return movane::shell::run(argc, argv); }
