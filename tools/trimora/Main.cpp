/*
 * Program entry point that passes the command line to TrimoraMain and exits with its result, 0 or
 * 1.
 */
#include "Driver.h"

int main(int argc, char** argv) { return TrimoraMain(argc, argv); }
