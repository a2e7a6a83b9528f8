#include "Log.h"

#include <iostream>

int LogMask = 30;
const char* const LogLevelNames[5] = {"fatal", "error", "warn", "info", "debug"};

void SetLogMask(int mask) { LogMask = mask; }

void LogMessage(int level, std::string message) {
  if (level < 0 || level > 4) return;
  if (level != 0 && ((1 << level) & LogMask) == 0) return;
  // One stream insertion per line, flushed at once, so that lines keep the order of the events.
  std::string line;
  line.reserve(message.size() + 10);
  line += '[';
  line += LogLevelNames[level];
  line += "] ";
  line += message;
  line += '\n';
  std::cout << line;
  std::cout.flush();
}

void LogWarn(std::string message) { LogMessage(2, std::move(message)); }
void LogInfo(std::string message) { LogMessage(3, std::move(message)); }
void LogDebug(std::string message) { LogMessage(4, std::move(message)); }
