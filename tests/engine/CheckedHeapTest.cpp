// The checked heap of the Windows 64-bit build: block layout, fill, and the reports on
// damaged blocks and refused sizes in the text log. Other builds use the C heap (see
// LogTest).
#include <gtest/gtest.h>

#include "store/Alloc.h"
#include "store/Log.h"

#if defined(ORVANO_LOG)
#include <windows.h>

#include "tests/LogFolder.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t Word(const void* at) {
  std::uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}

std::string Ptr(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

class CheckedHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = NewLogFolder("ovheap_");
    Prefix = Dir + "\\";
    ASSERT_EQ(0, LogSetDebugA(4, Prefix.c_str()));
    char name[32];
    std::snprintf(name, sizeof name, "T_%08lu.log", static_cast<unsigned long>(GetCurrentThreadId()));
    LogName = Prefix + name;
  }
  void TearDown() override {
    LogReset();
    RemoveLogFolder(Dir);
  }
  // The report lines written since the last call.
  std::vector<std::string> Reports() {
    std::ifstream in(LogName, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t at = Seen;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
    Seen = at;
    return lines;
  }
  using Lines = std::vector<std::string>;

  std::string Dir, Prefix, LogName;
  std::size_t Seen = 0;
};

TEST_F(CheckedHeap, BlocksAreGuardedFilledAndFreedSilently) {
  for (std::size_t n : {0u, 1u, 10u, 4096u}) {
    unsigned char* p = static_cast<unsigned char*>(OvMalloc(n));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(n, Word(p - 8));
    EXPECT_EQ(0x12345678u, Word(p - 4));
    EXPECT_EQ(0x23456789u, Word(p + n));  // for 0 bytes directly behind the lower guard
    for (std::size_t i = 0; i < n; i++) ASSERT_EQ(0xC8, p[i]) << i;
    OvFree(p);
  }
  // Growing keeps the bytes and fills only the new ones; shrinking keeps what stays.
  unsigned char* p = static_cast<unsigned char*>(OvMalloc(4));
  std::memcpy(p, "abcd", 4);
  p = static_cast<unsigned char*>(OvRealloc(p, 8));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, std::memcmp(p, "abcd\xC8\xC8\xC8\xC8", 8));
  EXPECT_EQ(0x23456789u, Word(p + 8));
  p = static_cast<unsigned char*>(OvRealloc(p, 2));
  EXPECT_EQ(0, std::memcmp(p, "ab", 2));
  EXPECT_EQ(2u, Word(p - 8));
  EXPECT_EQ(0x23456789u, Word(p + 2));
  OvFree(p);
  EXPECT_EQ(Lines(), Reports());
}

TEST_F(CheckedHeap, DamagedGuardsAreReportedAndTheBlockStillFreed) {
  // One byte written past a block of 10.
  char* p = static_cast<char*>(DbgMalloc(10));
  p[10] = 0;
  DbgFree(p);
  EXPECT_EQ(Lines{"Dbg: !!! free(" + Ptr(p) + "), chybna horni mez (23456700)"}, Reports());

  // One byte written before a block: the lower guard, and the size word is not used.
  p = static_cast<char*>(DbgMalloc(10));
  p[-1] = 0x7F;
  std::memset(p + 10, 0, 4);
  DbgFree(p);
  EXPECT_EQ(Lines{"Dbg: !!! free(" + Ptr(p) + "), chybna dolni mez (7F345678)"}, Reports());

  // The realloc forms, after which the block is whole again.
  p = static_cast<char*>(DbgMalloc(10));
  std::memcpy(p, "0123456789", 10);
  p[11] = 0;
  char* q = static_cast<char*>(DbgRealloc(p, 20));
  EXPECT_EQ(Lines{"Dbg: !!! realloc(" + Ptr(p) + ",20), chybna horni mez (23450089)"}, Reports());
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(0, std::memcmp(q, "0123456789", 10));
  EXPECT_EQ(0x23456789u, Word(q + 20));
  q[-4] = 0;
  p = static_cast<char*>(DbgRealloc(q, 30));
  EXPECT_EQ(Lines{"Dbg: !!! realloc(" + Ptr(q) + ",30), chybna dolni mez (12345600)"}, Reports());
  ASSERT_NE(nullptr, p);
  DbgFree(p);
  EXPECT_EQ(Lines(), Reports());
}

// With the lower guard broken the size word is not trusted: a realloc must not fill
// from it (a negative size would fill before the block, over the caller's bytes).
TEST_F(CheckedHeap, ReallocOfDamagedHeadFillsNothingFromTheSizeWord) {
  char* p = static_cast<char*>(DbgMalloc(10));
  std::memcpy(p, "0123456789", 10);
  std::uint32_t negative = static_cast<std::uint32_t>(-64);
  std::memcpy(p - 8, &negative, 4);
  p[-4] = 0;
  char* q = static_cast<char*>(DbgRealloc(p, 16));
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(0, std::memcmp(q, "0123456789", 10));
  EXPECT_EQ(16u, Word(q - 8));
  EXPECT_EQ(0x23456789u, Word(q + 16));
  EXPECT_EQ(Lines{"Dbg: !!! realloc(" + Ptr(p) + ",16), chybna dolni mez (12345600)"}, Reports());
  DbgFree(q);

  // An intact lower guard with a size word the block cannot hold is damage too: the
  // upper guard is not looked for outside the block.
  p = static_cast<char*>(DbgMalloc(10));
  std::uint32_t huge = 0x7FFFFF00;
  std::memcpy(p - 8, &huge, 4);
  DbgFree(p);
  EXPECT_EQ(Lines{"Dbg: !!! free(" + Ptr(p) + "), chybna dolni mez (7FFFFF00)"}, Reports());
}

TEST_F(CheckedHeap, NullPointersAndSizesBeyondTheSizeWord) {
  DbgFree(nullptr);
  void* p = DbgRealloc(nullptr, 8);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(Lines({"Dbg: ! free(NULL)", "Dbg: ! realloc(NULL,8)"}), Reports());

  // The size word is a signed 32-bit value: larger sizes are refused, not wrapped.
  std::memcpy(p, "keep", 4);
  EXPECT_EQ(nullptr, DbgMalloc(0x7FFFFFF4));
  EXPECT_EQ(nullptr, DbgMalloc(static_cast<std::size_t>(-1)));
  EXPECT_EQ(nullptr, DbgRealloc(p, static_cast<std::size_t>(0x80000000u)));
  EXPECT_EQ(Lines({"Dbg: !!! malloc(2147483636) => NULL", "Dbg: !!! malloc(-1) => NULL",
                   "Dbg: !!! realloc(" + Ptr(p) + ",2147483648) => NULL"}),
            Reports());
  // A refused realloc leaves the old block as it was.
  EXPECT_EQ(0, std::memcmp(p, "keep", 4));
  DbgFree(p);
  EXPECT_EQ(Lines(), Reports());
}

TEST_F(CheckedHeap, ReportsOnlyWithTheTextLog) {
  ASSERT_EQ(0, LogSetDebugA(3, nullptr));
  char* p = static_cast<char*>(DbgMalloc(4));
  p[4] = 0;
  DbgFree(p);
  DbgFree(nullptr);
  EXPECT_FALSE(std::filesystem::exists(LogName));
}

}  // namespace
#endif
