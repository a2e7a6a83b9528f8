/*
 * Checks that OvPlaceholder returns 1 and that wchar_t is at least two bytes wide.
 */
#include <gtest/gtest.h>
#include <cwchar>
int OvPlaceholder();
TEST(Smoke, Runs) { EXPECT_EQ(1, OvPlaceholder()); EXPECT_GE(sizeof(wchar_t), 2u); }
