// The console log of Trimora: one line per event on standard output, under a level mask.
#pragma once

#include <string>

// Bit n set: messages of level n are written. Level 0 is always written.
extern int LogMask;
// Level number (0 to 4) to its name: fatal, error, warn, info, debug.
extern const char* const LogLevelNames[5];

void SetLogMask(int mask);
// Writes "[name] message" and a line end to standard output and flushes it, when the level passes
// the mask. Levels outside 0 to 4 are never written.
void LogMessage(int level, std::string message);
void LogWarn(std::string message);
void LogInfo(std::string message);
void LogDebug(std::string message);
