/*
 * Checks that the log mask chooses which levels are printed to standard output, where bit 1<<level
 * enables a level and level zero always prints. It also checks that the warn, info and debug
 * shorthands print their level tags, and that the default mask is 30.
 */
#include "TrimoraTestSupport.h"

using namespace trimora_test;

namespace {

std::string LogAllLevels(int mask) {
  SetLogMask(mask);
  Console console;
  for (int level = 0; level <= 4; ++level) LogMessage(level, "m" + std::to_string(level));
  // Restores the default mask 30 before returning, so later tests such as DefaultMaskIsThirty
  // still see the default.
  SetLogMask(30);
  return console.Stdout();
}

}  // namespace

TEST(TrimoraLog, MaskSelectsLevelsAndLevelZeroAlwaysPasses) {
  struct Case {
    int mask;
    const char* lines;
  } cases[] = {
      {30, "[fatal] m0\n[error] m1\n[warn] m2\n[info] m3\n[debug] m4\n"},
      {4, "[fatal] m0\n[warn] m2\n"},
      {8, "[fatal] m0\n[info] m3\n"},
      {0, "[fatal] m0\n"},
      {-1, "[fatal] m0\n[error] m1\n[warn] m2\n[info] m3\n[debug] m4\n"},
      {1, "[fatal] m0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogAllLevels(c.mask), c.lines) << "mask " << c.mask;
}

TEST(TrimoraLog, ShorthandsWriteWarnInfoDebug) {
  Console console;
  LogWarn("File 'css/site.css' does not exist.");
  LogInfo("a -> b");
  LogDebug("Copied x -> y");
  EXPECT_EQ(console.Stdout(),
            "[warn] File 'css/site.css' does not exist.\n[info] a -> b\n[debug] Copied x -> y\n");
}

TEST(TrimoraLog, DefaultMaskIsThirty) { EXPECT_EQ(LogMask, 30); }
