// The typed attribute record: storage format, setters, getters, number texts, scratch ring.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "store/Data.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/Xml.h"

namespace {

constexpr int W = (int)sizeof(wchar_t);

// The string slot that a text of len characters gets.
int StringSlot(int len) {
  int need = (len + 1) * W;
  for (int s : TData::StringSizes) {
    if (s > need) return s;
  }
  return -1;
}

class DataTest : public ::testing::Test {
protected:
  TTree Tree{L"Grid"};
  TNode* Rec = Tree.CreateElement(nullptr);
  ~DataTest() override { delete Rec; }
  int Idx(const wchar_t* name) { return Tree.GetIndex(name, 1); }
};

// Switches the process locale to one with a decimal comma for one test, as hosts do.
class CommaLocale {
public:
  CommaLocale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    Old = old ? old : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "de-DE"}) {
      if (std::setlocale(LC_ALL, name)) {
        Active = true;
        break;
      }
    }
  }
  ~CommaLocale() { std::setlocale(LC_ALL, Old.c_str()); }
  bool Active = false;

private:
  std::string Old;
};

TEST_F(DataTest, EmptyRecordYieldsEmptyValues) {
  int a = Idx(L"A");
  EXPECT_EQ(0, Rec->GetInt(a));
  EXPECT_EQ(0.0, Rec->GetDouble(a));
  EXPECT_EQ(0, Rec->GetByte(a));
  ASSERT_NE(nullptr, Rec->GetString(a));
  EXPECT_STREQ(L"", Rec->GetString(a));
  EXPECT_STREQ(L"", Rec->GetString(-1));
  EXPECT_FALSE(Rec->Has(a));
  EXPECT_EQ(0, Rec->GetTypeBase(a));
  EXPECT_EQ(0, Rec->GetArrayBase(a)[0]);
  EXPECT_STREQ(L"", Rec->GetName());
  EXPECT_STREQ(L"", Rec->GetId());
  const int* list = nullptr;
  EXPECT_EQ(0, Rec->GetIndexes(list));
  EXPECT_EQ(nullptr, Rec->Values);
  EXPECT_EQ(FState, Rec->Flags);
}

TEST_F(DataTest, EntryIndexGrowsInStepsOfFour) {
  struct Case { std::vector<int> numbers; int count; } cases[] = {
      {{0}, 8}, {{0, 9}, 12}, {{9}, 12}, {{7}, 8}, {{8}, 12}, {{0, 11, 12}, 16}};
  for (const Case& c : cases) {
    TNode* r = Tree.CreateElement(nullptr);
    for (int n : c.numbers) r->SetInt(n, n);
    EXPECT_EQ(c.count, r->EntryCount) << c.numbers.back();
    for (int n : c.numbers) EXPECT_EQ(n, r->GetInt(n));
    delete r;
  }
}

TEST_F(DataTest, StringReusesItsSlotUntilItOutgrowsIt) {
  int a = Idx(L"A"), b = Idx(L"B"), c = Idx(L"C");
  Rec->SetInt(a, 7);
  Rec->SetString(b, L"x");
  Rec->SetDouble(c, 2.5);
  int pos = Rec->GetPos(b, TypeString);
  EXPECT_EQ(0, pos % W);
  EXPECT_EQ(StringSlot(1), Rec->GetLength(b));
  int used = Rec->Used;
  // A text up to the slot's size is written in place.
  int fitting = StringSlot(1) / W - 1;
  std::wstring inPlace(fitting, L'y');
  Rec->SetString(b, inPlace.c_str());
  EXPECT_EQ(pos, Rec->GetPos(b, TypeString));
  EXPECT_EQ(used, Rec->Used);
  // One more character takes a new slot at the end; the old one is compacted away.
  std::wstring longer(fitting + 1, L'z');
  Rec->SetString(b, longer.c_str());
  EXPECT_EQ(StringSlot(fitting + 1), Rec->GetLength(b));
  EXPECT_EQ(used - StringSlot(1) + StringSlot(fitting + 1), Rec->Used);
  EXPECT_STREQ(longer.c_str(), Rec->GetString(b));
  EXPECT_EQ(7, Rec->GetInt(a));
  EXPECT_EQ(2.5, Rec->GetDouble(c));
}

TEST_F(DataTest, NumberSlotsGrowButNeverShrink) {
  int a = Idx(L"A");
  Rec->SetByte(a, 5);
  int bytePos = Rec->GetPos(a, TypeByte);
  Rec->SetInt(a, 100000);
  EXPECT_NE(bytePos, Rec->GetPos(a, TypeInt));
  EXPECT_EQ(100000, Rec->GetInt(a));
  int intPos = Rec->GetPos(a, TypeInt);
  Rec->SetByte(a, -3);
  EXPECT_EQ(intPos, Rec->GetPos(a, TypeByte));
  EXPECT_EQ(4, Rec->GetLength(a));
  EXPECT_EQ(TypeByte, Rec->GetTypeBase(a));
  EXPECT_EQ(-3, Rec->GetInt(a));
}

TEST_F(DataTest, EntriesWidenWhenTheBufferReaches512Bytes) {
  std::vector<int> idx;
  for (int i = 0; i < 60; i++) idx.push_back(Idx((L"N" + std::to_wstring(i)).c_str()));
  int k = 0;
  for (; k < 60 && Rec->Alloc < 512; k++) {
    EXPECT_EQ(2, Rec->EntryWidth);
    EXPECT_LE(Rec->Alloc, 256);
    Rec->SetDouble(idx[k], k + 0.5);
  }
  ASSERT_GE(Rec->Alloc, 512);
  EXPECT_EQ(4, Rec->EntryWidth);
  for (; k < 60; k++) Rec->SetString(idx[k], L"text");
  for (int i = 0; i < 60; i++) {
    if (Rec->GetTypeBase(idx[i]) == TypeDouble) {
      EXPECT_EQ(i + 0.5, Rec->GetDouble(idx[i]));
    } else {
      EXPECT_STREQ(L"text", Rec->GetString(idx[i]));
    }
  }
}

TEST_F(DataTest, BaseRecordShowsThroughOneLevelDeep) {
  int a = Idx(L"A"), b = Idx(L"B");
  TNode* def = Tree.CreateElement(L"R");
  TNode* grand = Tree.CreateElement(L"C");
  def->BaseRecord = grand;
  Rec->BaseRecord = def;
  def->SetString(a, L"from default");
  grand->SetInt(b, 9);
  Rec->SetString(a, L"own");
  EXPECT_STREQ(L"own", Rec->GetString(a));
  Rec->SetNull(a);
  EXPECT_FALSE(Rec->HasBase(a));
  EXPECT_TRUE(Rec->Has(a));
  EXPECT_STREQ(L"from default", Rec->GetString(a));
  EXPECT_STREQ(L"", Rec->GetStringBase(a));
  // The default row's own default row is never consulted.
  EXPECT_FALSE(Rec->Has(b));
  EXPECT_EQ(0, Rec->GetInt(b));
  EXPECT_EQ(9, def->GetInt(b));
  delete def;
  delete grand;
}

TEST_F(DataTest, GettersConvertBetweenTypes) {
  int a = Idx(L"A");
  struct Case { const char* what; void (*set)(TData*, int); int i; double d; signed char b; const wchar_t* s; } cases[] = {
      {"double -2.7", [](TData* r, int x) { r->SetDouble(x, -2.7); }, -2, -2.7, -2, L"-2.7"},
      {"text 42abc", [](TData* r, int x) { r->SetString(x, L" 42abc"); }, 42, 42, 42, L" 42abc"},
      {"text 1.5", [](TData* r, int x) { r->SetString(x, L"1.5"); }, 1, 1.5, 1, L"1.5"},
      {"text abc", [](TData* r, int x) { r->SetString(x, L"abc"); }, 0, 0, 0, L"abc"},
      {"int -5", [](TData* r, int x) { r->SetInt(x, -5); }, -5, -5, -5, L"-5"},
      {"int 200", [](TData* r, int x) { r->SetInt(x, 200); }, 200, 200, -56, L"200"},
      {"byte -7", [](TData* r, int x) { r->SetByte(x, -7); }, -7, -7, -7, L"-7"},
      {"double 3.0", [](TData* r, int x) { r->SetDouble(x, 3.0); }, 3, 3, 3, L"3"},
      {"text 300", [](TData* r, int x) { r->SetString(x, L"300"); }, 300, 300, 44, L"300"},
      {"text 3000000000 saturates", [](TData* r, int x) { r->SetString(x, L"3000000000"); }, INT_MAX, 3e9, -1, L"3000000000"},
      {"double 1e20 saturates", [](TData* r, int x) { r->SetDouble(x, 1e20); }, INT_MAX, 1e20, -1, L"1e+20"},
      {"double NaN", [](TData* r, int x) { r->SetDouble(x, std::nan("")); }, 0, 0, 0, L"NaN"},
  };
  for (const Case& c : cases) {
    c.set(Rec, a);
    EXPECT_EQ(c.i, Rec->GetInt(a)) << c.what;
    if (!std::isnan(Rec->GetDoubleBase(a))) {
      EXPECT_EQ(c.d, Rec->GetDouble(a)) << c.what;
    }
    EXPECT_EQ(c.b, Rec->GetByte(a)) << c.what;
    EXPECT_STREQ(c.s, Rec->GetString(a)) << c.what;
  }
}

TEST_F(DataTest, GetStringIntoBufferNeverWritesPastItsSize) {
  int a = Idx(L"A");
  struct Case { const wchar_t* stored; int size; const wchar_t* written; int result; } cases[] = {
      {L"abcdef", 4, L"abc", 4}, {L"abc", 4, L"abc", 3}, {L"abcd", 4, L"abc", 4},
      {L"", 4, L"", 0},          {L"x", 1, L"", 1},
  };
  for (const Case& c : cases) {
    Rec->SetString(a, c.stored);
    wchar_t buffer[8];
    std::wmemset(buffer, L'#', 8);
    EXPECT_EQ(c.result, Rec->GetString(a, buffer, c.size)) << c.stored;
    EXPECT_STREQ(c.written, buffer);
    EXPECT_EQ(L'#', buffer[c.size]) << "wrote past the size for " << c.stored;
  }
  // Numbers are cut like texts.
  Rec->SetDouble(a, -12345.5);
  wchar_t small[4];
  std::wmemset(small, L'#', 4);
  EXPECT_EQ(3, Rec->GetString(a, small, 3));
  EXPECT_STREQ(L"-1", small);
  EXPECT_EQ(L'#', small[3]);
  // Size 0 writes nothing.
  wchar_t none = L'#';
  EXPECT_EQ(0, Rec->GetString(a, &none, 0));
  EXPECT_EQ(L'#', none);
  // A missing value writes the empty text.
  wchar_t empty[4] = L"zz";
  EXPECT_EQ(0, Rec->GetString(Idx(L"Missing"), empty, 4));
  EXPECT_STREQ(L"", empty);
}

TEST_F(DataTest, SetStringReadsNoFurtherThanTheText) {
  int a = Idx(L"A");
  Rec->SetString(a, L"ab", 10);
  EXPECT_STREQ(L"ab", Rec->GetString(a));
  Rec->SetString(a, L"abcdef", 3);
  EXPECT_STREQ(L"abc", Rec->GetString(a));
  Rec->SetStringMax(a, L"abcdef", 2);
  EXPECT_STREQ(L"ab", Rec->GetString(a));
  Rec->SetStringMax(a, L"abcdef", 0);
  EXPECT_STREQ(L"abcdef", Rec->GetString(a));
  Rec->SetString(a, nullptr);
  EXPECT_EQ(TypeString, Rec->GetTypeBase(a));
  EXPECT_STREQ(L"", Rec->GetString(a));
}

TEST_F(DataTest, ArraysStoreCountAndItems) {
  int a = Idx(L"A");
  int items[] = {4, -5, 6};
  Rec->SetArray(a, items, 3);
  const int* arr = Rec->GetArrayBase(a);
  ASSERT_EQ(3, arr[0]);
  EXPECT_EQ(-5, arr[2]);
  EXPECT_EQ(4, Rec->GetLength(a));
  EXPECT_EQ(0, (int)(reinterpret_cast<const unsigned char*>(arr) - Rec->Values) % 4);
  // An array reads as no value through the scalar getters.
  EXPECT_EQ(0, Rec->GetInt(a));
  EXPECT_STREQ(L"", Rec->GetString(a));
  // Replacing or clearing an array reclaims all its bytes.
  int used = Rec->Used;
  Rec->SetArray(a, items, 3);
  EXPECT_EQ(used, Rec->Used);
  Rec->SetNull(a);
  EXPECT_EQ(0, Rec->GetArrayBase(a)[0]);
}

// An array is no scalar value: the getters without Base show the base record's value
// over it, while the Base forms read nothing.
TEST_F(DataTest, BaseRecordShowsThroughAnArray) {
  int a = Idx(L"A");
  TNode* def = Tree.CreateElement(L"D");
  def->SetDouble(a, -2.5);
  Rec->BaseRecord = def;
  int items[] = {7, 8};
  Rec->SetArray(a, items, 2);
  EXPECT_EQ(-2, Rec->GetInt(a));
  EXPECT_EQ(-2.5, Rec->GetDouble(a));
  EXPECT_EQ(-2, Rec->GetByte(a));
  EXPECT_STREQ(L"-2.5", Rec->GetString(a));
  EXPECT_TRUE(Rec->CmpString(a, L"-2.5"));
  EXPECT_EQ(0, Rec->GetIntBase(a));
  EXPECT_EQ(0.0, Rec->GetDoubleBase(a));
  EXPECT_EQ(0, Rec->GetByteBase(a));
  EXPECT_STREQ(L"", Rec->GetStringBase(a));
  wchar_t buffer[8] = L"zz";
  EXPECT_EQ(0, Rec->GetStringBase(a, buffer, 8));
  EXPECT_STREQ(L"", buffer);
  EXPECT_EQ(2, Rec->GetArrayBase(a)[0]);
  Rec->BaseRecord = nullptr;
  delete def;
}

TEST_F(DataTest, SetterIgnoresIndexesWhoseHalfIsUnassigned) {
  int lowOnly = Tree.GetSpecIndex(L"LowOnly", 1);
  int highOnly = Tree.GetSpecIndex(L"HighOnly", 2);
  TNode* spec = Tree.CreateElement(nullptr);
  spec->Flags |= FSpec;
  struct Case { TData* rec; int idx; } cases[] = {
      {spec, lowOnly}, {Rec, highOnly}, {Rec, -1}, {spec, -1}, {Rec, TData::MaxEntry + 1}, {Rec, 0xFFFF}};
  for (const Case& c : cases) {
    short before = c.rec->EntryCount;
    EXPECT_FALSE(c.rec->SetInt(c.idx, 1)) << c.idx;
    EXPECT_FALSE(c.rec->SetString(c.idx, L"x")) << c.idx;
    EXPECT_FALSE(c.rec->SetNull(c.idx)) << c.idx;
    EXPECT_EQ(before, c.rec->EntryCount) << c.idx;
    EXPECT_FALSE(c.rec->Has(c.idx));
  }
  EXPECT_TRUE(Rec->SetInt(TData::MaxEntry, 5));
  EXPECT_EQ(5, Rec->GetInt(TData::MaxEntry));
  EXPECT_TRUE(spec->SetInt(highOnly, 6));
  EXPECT_EQ(6, spec->GetInt(highOnly));
  delete spec;
}

TEST_F(DataTest, ValuesPastTheSixteenMegabyteLimitAreRefused) {
  int a = Idx(L"A"), b = Idx(L"B"), c = Idx(L"C");
  // A string whose need reaches the last slot size is refused.
  std::wstring huge(TData::MaxValues / W, L'h');
  EXPECT_FALSE(Rec->SetString(a, huge.c_str()));
  EXPECT_FALSE(Rec->Has(a));
  // Two half-size slots fill the buffer to its limit; one byte more is refused.
  std::wstring half(TData::MaxValues / 2 / W - 2, L'x');
  ASSERT_TRUE(Rec->SetString(a, half.c_str()));
  ASSERT_TRUE(Rec->SetString(b, half.c_str()));
  EXPECT_EQ(TData::MaxValues, Rec->Used);
  int used = Rec->Used;
  EXPECT_FALSE(Rec->SetByte(c, 1));
  EXPECT_FALSE(Rec->Has(c));
  EXPECT_EQ(used, Rec->Used);
  EXPECT_EQ(half.size(), std::wcslen(Rec->GetString(b)));
  // Values that fit old slots are still stored.
  EXPECT_TRUE(Rec->SetString(a, L"short"));
  EXPECT_STREQ(L"short", Rec->GetString(a));
}

TEST_F(DataTest, StringsStayAlignedThroughCompactionAndReuse) {
  int a = Idx(L"A"), b = Idx(L"B"), c = Idx(L"C"), d = Idx(L"D");
  Rec->SetByte(a, 1);
  Rec->SetInt(c, 2);  // an int slot at an odd offset
  Rec->SetString(b, L"aligned");
  Rec->SetString(d, L"x");
  // The byte grows into an int: its 1-byte slot is not compacted (that would shift the
  // strings behind it by one byte).
  Rec->SetInt(a, 70000);
  Rec->SetString(d, L"a longer text that takes a new slot");
  for (int idx : {b, d}) {
    EXPECT_EQ(0, Rec->GetPos(idx, TypeString) % W);
  }
  EXPECT_STREQ(L"aligned", Rec->GetString(b));
  // An empty text fits the cleared int slot by size but not by alignment.
  Rec->SetNull(c);
  Rec->SetString(c, L"");
  EXPECT_EQ(0, Rec->GetPos(c, TypeString) % W);
  EXPECT_STREQ(L"", Rec->GetString(c));
  EXPECT_EQ(70000, Rec->GetInt(a));
}

TEST_F(DataTest, SetStringFromTheSameRecordCopiesTheSourceFirst) {
  int a = Idx(L"A"), b = Idx(L"B");
  std::wstring text;
  for (int round = 0; round < 12; round++) {
    text += L"0123456789abcdef";
    Rec->SetString(b, text.c_str());
    Rec->SetString(a, L"x");
    // a's new slot makes the buffer grow and move, and compacts a's old slot away.
    Rec->SetString(a, Rec->GetString(b));
    ASSERT_STREQ(text.c_str(), Rec->GetString(a)) << round;
    // A part of its own text, moving while it is copied.
    Rec->SetString(b, Rec->GetString(b) + 1);
    ASSERT_STREQ(text.c_str() + 1, Rec->GetString(b)) << round;
  }
  int items[] = {1, 2, 3, 4};
  Rec->SetArray(a, items, 4);
  Rec->SetArray(b, Rec->GetArrayBase(a) + 1, 4);
  EXPECT_EQ(4, Rec->GetArrayBase(b)[4]);
}

// Records that every request clears and sets again (sort and group settings of Cfg,
// filter values) used to grow by a slot per request.
TEST_F(DataTest, RecordsClearedAndSetByEveryRequestKeepTheirSize) {
  int sort = Idx(L"Sort"), cols = Idx(L"SortCols"), group = Idx(L"Group"), fil = Idx(L"AFilter");
  int used = 0, alloc = 0;
  static const wchar_t* const texts[] = {L"A,-B", L"C", L"A,B,C,D,E,F,G", L""};
  for (int i = 0; i < 1000000; i++) {
    Rec->SetNull(sort);
    Rec->SetNull(cols);
    Rec->SetNull(group);
    Rec->SetNull(fil);
    Rec->SetString(sort, texts[i % 4]);
    Rec->SetInt(cols, i);
    if (i % 3) Rec->SetString(group, texts[(i + 1) % 4]);
    Rec->SetDouble(fil, i * 0.5);
    if (i == 10) {
      used = Rec->Used;
      alloc = Rec->Alloc;
    }
  }
  EXPECT_EQ(used, Rec->Used);
  EXPECT_EQ(alloc, Rec->Alloc);
  EXPECT_STREQ(texts[999999 % 4], Rec->GetString(sort));
  // A cleared value keeps its slot size in the tag (the writer sizes by it) and reads
  // as none.
  Rec->SetNull(sort);
  EXPECT_EQ(StringSlot(13), Rec->GetLength(sort));
  EXPECT_FALSE(Rec->Has(sort));
  // A cleared slot that the next value outgrows is compacted away.
  int before = Rec->Used;
  std::wstring longer(40, L'q');
  Rec->SetString(sort, longer.c_str());
  EXPECT_EQ(before - StringSlot(13) + StringSlot(40), Rec->Used);
  EXPECT_EQ(999999, Rec->GetInt(cols));
}

TEST(DataTables, SizeTablesAgreeWithTheirFunctions) {
  TData::Initialize();
  EXPECT_EQ(0, TData::MaxLog2[0]);
  EXPECT_EQ(1, TData::MaxLog2[1]);
  EXPECT_EQ(0, TData::Log2[1]);
  EXPECT_EQ(2, TData::Log2[3]);
  EXPECT_EQ(4096, TData::MaxLog2[4096]);
  EXPECT_EQ(12, TData::Log2[4096]);
  for (int n = 0; n <= 4096; n++) {
    ASSERT_EQ(TData::MaxLog2[n], TData::GetMaxLog2(n));
    ASSERT_EQ(TData::Log2[n], TData::GetLog2(n));
  }
  EXPECT_EQ(13, TData::GetLog2(4097));
  EXPECT_EQ(8192, TData::GetMaxLog2(5000));
  EXPECT_EQ(16777216, TData::GetMaxLog2(16777216));
  EXPECT_EQ(8, TData::StringSizes[0]);
  EXPECT_EQ(16777216, TData::StringSizes[21]);
}

struct ToStringCase { double value; int precision; const wchar_t* text; };

TEST(DataToString, WritesDecimalsByPrecision) {
  const ToStringCase cases[] = {
      {2.5, 10000, L"2.5"},        {1.23456, 10000, L"1.2346"}, {0.0001, 10000, L"0.0001"},
      {0.99999, 10000, L"1"},      {-0.99999, 10000, L"-1"},    {-0.25, 10000, L"-0.25"},
      {-2.5, 10000, L"-2.5"},      {3.0, 10000, L"3"},          {1e17, 10000, L"100000000000000000"},
      {1e18, 10000, L"1e+18"},     {0.00004, 10000, L"4e-05"},  {-1.5e20, 10000, L"-1.5e+20"},
      {0.0, 10000, L"0"},          {-0.0, 10000, L"0"},         {1.23456, 100, L"1.23"},
      {1.05, 100, L"1.05"},        {-1.00001, 10000, L"-1"},    {123456.789, 1, L"123457"},
      {std::numeric_limits<double>::infinity(), 10000, L"inf"}, {std::nan(""), 10000, L"NaN"},
  };
  for (const ToStringCase& c : cases) {
    wchar_t buffer[TData::ToStringSize];
    wchar_t* end = TData::ToString(c.value, buffer, c.precision);
    EXPECT_STREQ(c.text, buffer) << c.value;
    EXPECT_EQ(std::wcslen(buffer), (size_t)(end - buffer));
  }
}

// A host that switches to a locale with a decimal comma used to turn "2.5" into 2 and
// write "1,5e+18".
TEST_F(DataTest, NumbersAsTextIgnoreTheProcessLocale) {
  CommaLocale comma;
  int a = Idx(L"A");
  Rec->SetString(a, L"2.5");
  EXPECT_EQ(2.5, Rec->GetDouble(a));
  Rec->SetString(a, L" -1.25e3x");
  EXPECT_EQ(-1250.0, Rec->GetDouble(a));
  EXPECT_EQ(-1, Rec->GetInt(a));
  Rec->SetDouble(a, 1.5);
  EXPECT_STREQ(L"1.5", Rec->GetString(a));
  Rec->SetDouble(a, 1.5e18);
  EXPECT_STREQ(L"1.5e+18", Rec->GetString(a));
  Rec->SetDouble(a, 0.00004);
  EXPECT_STREQ(L"4e-05", Rec->GetString(a));
  if (!comma.Active) GTEST_SKIP() << "no locale with a decimal comma on this system";
}

TEST_F(DataTest, NumberTextsUseTheTreePrecision) {
  int a = Idx(L"A");
  Rec->SetDouble(a, 1.23456);
  EXPECT_STREQ(L"1.2346", Rec->GetString(a));
  Tree.Precision = 100;
  EXPECT_STREQ(L"1.23", Rec->GetString(a));
}

TEST_F(DataTest, ScratchRingWrapsWithoutOverlappingTheLastBlock) {
  wchar_t* first = Rec->GetTmp(100);
  ASSERT_EQ(Tree.Tmp, first);
  wchar_t* last = first;
  int lastSize = 101;
  for (int i = 0; i < 400; i++) {
    int n = 37 + (i * 131) % 3000;
    wchar_t* block = Rec->GetTmp(n);
    ASSERT_GE(block, Tree.Tmp);
    ASSERT_LE(block + n + 1, Tree.TmpEnd);
    // The new block never overlaps the block handed out just before it.
    ASSERT_TRUE(block + n + 1 <= last || block >= last + lastSize) << i;
    std::wmemset(block, L'x', n + 1);
    last = block;
    lastSize = n + 1;
  }
}

// Blocks sized by the data (a long text with a format, a long list item) used to be
// written past the ring's end.
TEST_F(DataTest, LargeScratchBlocksComeFromTheHeap) {
  wchar_t* ring = Rec->GetTmp(10);
  std::wmemset(ring, L'r', 11);
  wchar_t* big = Rec->GetTmp(50000);
  ASSERT_NE(nullptr, big);
  EXPECT_TRUE(big + 50001 <= Tree.Tmp || big >= Tree.Tmp + TTree::TmpSize + TTree::TmpMargin);
  std::wmemset(big, L'b', 50001);
  wchar_t* big2 = Rec->GetTmp(TTree::TmpMaxRingBlock);
  ASSERT_NE(nullptr, big2);
  std::wmemset(big2, L'c', TTree::TmpMaxRingBlock + 1);
  // The previous large block survives the next large request.
  EXPECT_EQ(L'b', big[50000]);
  EXPECT_EQ(L'r', ring[10]);
  // Just below the limit the ring serves the block.
  wchar_t* inRing = Rec->GetTmp(TTree::TmpMaxRingBlock - 1);
  EXPECT_TRUE(inRing >= Tree.Tmp && inRing + TTree::TmpMaxRingBlock <= Tree.TmpEnd);
}

// Regression: a record's entry index was sized by the highest entry number it held, so
// that rows given one each of thousands of names held an index each of thousands of
// entries (an upload of 32,000 such rows took gigabytes).
TEST_F(DataTest, FewValuesUnderHighNumbersCostWhatTheyHold) {
  struct Case { std::vector<int> numbers; bool listed; } cases[] = {
      {{3, 4, 30000}, true},
      {{TData::MaxEntry}, true},
      {{3, 300}, true},
      {{3, 200}, false},          // short indexes stay dense
      {{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
        32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58,
        59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 256},
       false},                    // and so do full ones
  };
  for (const Case& c : cases) {
    TNode* r = Tree.CreateElement(L"I");
    for (int n : c.numbers) ASSERT_TRUE(r->SetInt(n, n)) << n;
    EXPECT_EQ(c.listed, r->EntryWidth == TData::ListedWidth) << c.numbers.back();
    if (c.listed) {
      EXPECT_LE(r->EntryBytes(), 8 + 8 * (c.numbers.size() + 4)) << c.numbers.back();
    }
    for (int n : c.numbers) EXPECT_EQ(n, r->GetInt(n));
    EXPECT_STREQ(L"I", r->GetName());
    EXPECT_FALSE(r->Has(c.numbers.back() - 1));
    const int* list = nullptr;
    std::vector<int> listed(c.numbers.begin(), c.numbers.end());
    ASSERT_EQ((int)listed.size(), r->GetIndexes(list));
    EXPECT_EQ(listed, std::vector<int>(list, list + listed.size()));
    delete r;
  }
}

// A listed index against a plain model of the record, through every kind of change:
// values of each type, strings that outgrow their slot (compaction), cleared values,
// arrays, copies, and enough values that the index goes back to dense.
TEST_F(DataTest, ListedIndexHoldsWhatADenseOneHolds) {
  struct TValue { int Type; std::wstring Text; };
  // The first numbers are set first (the index lists them), then the rest too: below
  // the highest number in the first case, so that the index fills and goes back to
  // dense; among high numbers in the second (a record of the other half).
  struct Case { bool spec; std::vector<int> first; int from, to, step; bool denseAgain; } cases[] = {
      {false, {3, 5, 9, 40, 257, 300, 299, 12, 7, 100}, 10, 250, 2, true},
      {true, {3, 5, 9, 40, 257, 300, 1000, 4097, 20000, 32763}, 600, 900, 3, false},
  };
  for (const Case& c : cases) {
    const bool spec = c.spec;
    std::vector<int> pool = c.first;
    for (int n = c.from; n < c.to; n += c.step) pool.push_back(n);
    TNode* r = Tree.CreateElement(L"I");
    if (spec) r->Flags |= FSpec;
    std::vector<TValue> model(TData::MaxEntry + 1, TValue{TypeNone, L""});
    unsigned seed = spec ? 7u : 99u;
    auto next = [&seed](unsigned m) { return seed = seed * 1103515245u + 12345u, (seed >> 8) % m; };
    bool wasListed = false, wasDenseAgain = false;
    for (int step = 0; step < 3000; step++) {
      // The first steps use the first ten numbers only, so that the index lists them.
      const int n = pool[next(step < 600 ? 10u : (unsigned)pool.size())];
      const int idx = r->EntryIndex(n);
      switch (next(6)) {
        case 0: ASSERT_TRUE(r->SetInt(idx, n * 1000)); model[n] = {TypeInt, std::to_wstring(n * 1000)}; break;
        case 1: ASSERT_TRUE(r->SetByte(idx, n % 100)); model[n] = {TypeByte, std::to_wstring(n % 100)}; break;
        case 2: {
          std::wstring text(next(40), L'a' + (wchar_t)(n % 26));
          ASSERT_TRUE(r->SetString(idx, text.c_str()));
          model[n] = {TypeString, text};
          break;
        }
        case 3: ASSERT_TRUE(r->SetDouble(idx, n + 0.5)); model[n] = {TypeDouble, std::to_wstring(n) + L".5"}; break;
        case 4: r->SetNull(idx); model[n] = {TypeNone, L""}; break;
        default: {
          const int items[3] = {n, n + 1, n + 2};
          ASSERT_TRUE(r->SetArray(idx, items, 3));
          model[n] = {TypeArray, L""};
          break;
        }
      }
      wasListed |= r->EntryWidth == TData::ListedWidth;
      wasDenseAgain |= wasListed && r->EntryWidth != TData::ListedWidth;
      if (step % 97 && step != 2999) continue;
      TNode* copy = r->Duplicate();
      ASSERT_NE(nullptr, copy);
      for (const TNode* rec : {static_cast<const TNode*>(r), static_cast<const TNode*>(copy)}) {
        std::vector<int> expected;
        for (int k : pool) {
          const TValue& v = model[k];
          const int at = rec->EntryIndex(k);
          ASSERT_EQ(v.Type, rec->GetTypeBase(at)) << k << " step " << step;
          if (v.Type != TypeNone && v.Type != TypeArray) {
            EXPECT_EQ(v.Text, rec->GetString(at)) << k;
          }
          if (v.Type == TypeArray) {
            EXPECT_EQ(k + 2, rec->GetArrayBase(at)[3]) << k;
          }
        }
        for (int k = 3; k <= TData::MaxEntry; k++)
          if (model[k].Type != TypeNone) expected.push_back(rec->EntryIndex(k));
        const int* list = nullptr;
        const int count = rec->GetIndexes(list);
        EXPECT_EQ(expected, std::vector<int>(list, list + count)) << "step " << step;
      }
      delete copy;
    }
    EXPECT_TRUE(wasListed);
    EXPECT_EQ(c.denseAgain, wasDenseAgain);
    delete r;
  }
}

// The reader packs a row that holds few of a tree's thousands of names as a listed
// index, the last of a repeated attribute winning as in a dense one; the writer writes
// it back unchanged.
TEST(DataListed, ReaderPacksAndWriterWritesAListedRecord) {
  TTree tree(L"Grid");
  for (int i = 0; i < 2000; i++) tree.GetIndex((L"N" + std::to_wstring(i)).c_str(), 1);
  ASSERT_NE(nullptr, tree.SetXml(L"<Grid><I id='r' N1999='x' N5='7' N1999='yy'>t</I><I N3='1' N4='2'/></Grid>"));
  TNode* row = tree.GetRowById(L"r");
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(TData::ListedWidth, row->EntryWidth);
  EXPECT_LE(row->EntryBytes(), 8u + 8 * 5);
  EXPECT_STREQ(L"yy", row->GetString(tree.GetIndex(L"N1999", 0)));
  EXPECT_EQ(7, row->GetInt(tree.GetIndex(L"N5", 0)));
  EXPECT_STREQ(L"t", row->GetString(IndexText));
  EXPECT_NE(TData::ListedWidth, row->Next->EntryWidth);
  wchar_t* text = tree.GetXml(nullptr, 0);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ(L"<?xml version=\"1.0\"?><Grid><I id=\"r\" N5=\"7\" N1999=\"yy\">t</I><I N3=\"1\" N4=\"2\"/></Grid>", text);
  TextFree(text);
}

// Regression: a merge into a record whose half of the name table had no number left
// dropped the values of new names and told nobody.
TEST(DataListed, MergeTellsOfValuesItCannotStore) {
  TTree full(L"Grid"), other(L"Grid");
  TNode* to = full.CreateElement(L"I");
  // The low half full, the high half nearly empty.
  full.GetSpecIndex(L"Known", 1);
  for (int i = full.Names.LowCount(); i < TIndextable::MaxNumbers; i++)
    ASSERT_NE(-1, full.GetSpecIndex((L"F" + std::to_wstring(i)).c_str(), 1));
  TNode* from = other.CreateElement(L"I");
  from->SetInt(other.GetIndex(L"Known", 1), 1);
  EXPECT_TRUE(to->CanMerge(from));
  EXPECT_TRUE(to->Merge(from, 1));
  from->SetInt(other.GetIndex(L"New", 1), 2);
  EXPECT_FALSE(to->CanMerge(from));
  const int skip[] = {other.GetIndex(L"New", 0)};
  EXPECT_TRUE(to->CanMerge(from, skip, 1));
  EXPECT_FALSE(to->Merge(from, 1));
  EXPECT_EQ(1, to->GetInt(full.GetIndex(L"Known", 0)));
  EXPECT_EQ(-1, full.GetIndex(L"New", 0));
  // A copy that would lack the value is none.
  EXPECT_EQ(nullptr, from->CopyNode(&full, false));
  // The other half still has numbers: a record of that half takes the name.
  TNode* spec = full.CreateElement(L"I");
  spec->Flags |= FSpec;
  EXPECT_TRUE(spec->CanMerge(from));
  EXPECT_TRUE(spec->Merge(from, 1));
  EXPECT_EQ(2, spec->GetInt(L"New"));
  delete spec;
  delete from;
  delete to;
}

}  // namespace
