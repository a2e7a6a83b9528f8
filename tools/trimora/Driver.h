// The body of the tool: the command line, and the run over every file entry of trimora.ini.
#pragma once

#include <string>

// Reads a log mask the way a formatted stream extraction of an int does (leading white space,
// optional sign, digits; text after the number ignored). False when no int can be read.
bool ParseLogMask(const std::string& argument, int& mask);

// The whole program: sets the log mask from the first argument when there is one (a bad one is
// reported on standard error and the default kept), then runs MinifyFiles and returns its result.
int TrimoraMain(int argc, char** argv);

// Minifies every file entry of trimora.ini in the current directory, writes the outputs and
// copies the referenced files that are not embedded. Every failure is logged. Returns 0, or 1
// when an entry failed: its source could not be read, or its output or one of its copies was not
// written (an output is then left as it was before the run). A missing source is only warned of.
int MinifyFiles();
