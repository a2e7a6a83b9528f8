// Uploads and requests that bring many new attribute names: what a full name table
// refuses, and what such names cost the rows that take them.
#include <string>

#include "GridFixture.h"
#include "store/System.h"

namespace {

const wchar_t* const Layout =
    L"<Grid><Cfg Paging='3' IdChars='0123456789' NumberId='1'/><Cols><C Name='A' Type='Int'/></Cols>"
    L"<Head><I Kind='Filter' id='f1'/></Head></Grid>";
const wchar_t* const Data = L"<Grid><Body><B><I id='1' A='1'/><I id='2' A='2'/><I id='3' A='3'/></B></Body></Grid>";

std::wstring Upload(const std::wstring& rows) { return L"<Grid><Changes>" + rows + L"</Changes></Grid>"; }

// Gives every number the half has left to names of its own (1 low, 2 high).
void FillHalf(TTree* tree, int half) {
  const int used = half == 1 ? tree->Names.LowCount() : tree->Names.HighCount();
  for (int i = used; i < TIndextable::MaxNumbers; i++)
    ASSERT_NE(-1, tree->GetSpecIndex((L"Filler" + std::to_wstring(i)).c_str(), half));
}

std::wstring RecordXml(TGrid& grid) {
  if (!grid.Changes) return L"<null>";
  wchar_t* xml = static_cast<TNodeXml*>(grid.Changes)->GetXml(nullptr, nullptr, nullptr, 0);
  std::wstring s = xml ? xml : L"<null>";
  TextFree(xml);
  return s;
}

}  // namespace

// Regression: once the rows' half of the grid's name table was full, every new name
// uploaded to a row was dropped while Save returned 0 and the record listed it.
TEST(GridNames, ChangeRowsTheGridCannotStoreAreRefused) {
  auto grid = MakeGrid(Layout, Data);
  const int a = grid->Tree->GetIndex(L"A", 0);
  // Both halves: rows below the pages take high numbers, added rows low ones.
  FillHalf(grid->Tree, 1);
  FillHalf(grid->Tree, 2);
  const std::wstring upload = Upload(
      L"<I id='1' A='7'/>"
      L"<I id='2' A='8' Fresh='x'/>"
      L"<I id='9' Added='1' Parent='0' A='9' Other='y'/>"
      // What placing takes out of a moved row needs no number.
      L"<I id='3' Moved='1' Next='1' A='6'/>");
  EXPECT_EQ(2, grid->Save(upload.c_str(), TGrid::SaveRecordChanges));
  TNode* row2 = grid->Tree->GetRowById(L"2");
  EXPECT_EQ(7, grid->Tree->GetRowById(L"1")->GetInt(a));
  EXPECT_EQ(2, row2->GetInt(a));
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"9"));
  EXPECT_EQ(6, grid->Tree->GetRowById(L"3")->GetInt(a));
  EXPECT_EQ(L"B(I#3,I#1,I#2)", Shape(grid->Body->FirstChild));
  EXPECT_EQ(-1, grid->Tree->GetIndex(L"Fresh", 0));
  EXPECT_EQ(L"<Changes><I id=\"1\" A=\"7\"/><I id=\"3\" A=\"6\" Moved=\"1\" Next=\"1\"/></Changes>", RecordXml(*grid));
}

// A change row that the record cannot hold whole is not applied either: the record
// would not tell the browser of it.
TEST(GridNames, ChangeRowsTheRecordCannotHoldAreRefused) {
  auto grid = MakeGrid(Layout, Data);
  EXPECT_EQ(0, grid->Save(Upload(L"<I id='1' A='5'/>").c_str(), TGrid::SaveRecordChanges));
  FillHalf(grid->AllocChanges()->OwnerTree, 1);
  EXPECT_EQ(1, grid->Save(Upload(L"<I id='1' A='7'/><I id='2' Fresh='x'/>").c_str(), TGrid::SaveRecordChanges));
  EXPECT_STREQ(L"", grid->Tree->GetRowById(L"2")->GetString(L"Fresh"));
  EXPECT_EQ(L"<Changes><I id=\"1\" A=\"5\"/><I id=\"1\" A=\"7\"/></Changes>", RecordXml(*grid));
}

// Regression: settings of a request whose names found no number were dropped and the
// body answered as if they had been taken.
TEST(GridNames, RequestsWhoseSettingsCannotBeStoredAnswerNull) {
  const wchar_t* const requests[] = {
      L"<Grid><Cfg Fresh='1'/></Grid>",
      L"<Grid><Filters><I id='f1' Fresh='1'/></Filters></Grid>",
      L"<Grid><Toolbar Fresh='1'/></Grid>",
      L"<Grid><Cfg><X Fresh='1'/></Cfg></Grid>",
  };
  for (const wchar_t* request : requests) {
    auto grid = MakeGrid(Layout, Data);
    FillHalf(grid->Tree, 1);
    EXPECT_EQ(nullptr, grid->GetBody(request, nullptr)) << request;
    EXPECT_EQ(-3, grid->UpdateGrid(request)) << request;
    // Settings of names the grid knows are still taken.
    wchar_t* answer = grid->GetBody(L"<Grid><Cfg Paging='3'/></Grid>", nullptr);
    EXPECT_NE(nullptr, answer) << request;
    TextFree(answer);
  }
}

// Regression: each row's entry index was sized by the highest attribute number it held,
// so that rows given one new name each cost the square of their number in memory (an
// upload of 32,000 such rows took gigabytes), and kept it.
TEST(GridNames, RowsGivenOneOfThousandsOfNamesCostWhatTheyHold) {
  const int rows = 3000;
  std::wstring data = L"<Grid><Body><B>";
  for (int i = 1; i <= rows; i++) data += L"<I id='" + std::to_wstring(i) + L"' A='1'/>";
  data += L"</B></Body></Grid>";
  auto grid = MakeGrid(Layout, data.c_str());
  std::wstring changes;
  for (int i = 1; i <= rows; i++) changes += L"<I id='" + std::to_wstring(i) + L"' N" + std::to_wstring(i) + L"='5'/>";
  EXPECT_EQ(0, grid->Save(Upload(changes).c_str(), TGrid::SaveRecordChanges));
  size_t bytes = 0, recorded = 0;
  for (int i = 1; i <= rows; i++) {
    TNode* row = grid->Tree->GetRowById(std::to_wstring(i).c_str());
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(5, row->GetInt((L"N" + std::to_wstring(i)).c_str())) << i;
    bytes += row->EntryBytes();
  }
  for (TNode* entry = grid->Changes->FirstChild; entry; entry = entry->Next) recorded += entry->EntryBytes();
  EXPECT_LE(bytes, static_cast<size_t>(rows) * 64);
  EXPECT_LE(recorded, static_cast<size_t>(rows) * 64);
  // Written and read again, the rows keep their values and their small indexes.
  int length = 0;
  wchar_t* text = grid->GetData(0, &length);
  ASSERT_NE(nullptr, text);
  auto again = MakeGrid(text);
  TextFree(text);
  TNode* last = again->Tree->GetRowById(std::to_wstring(rows).c_str());
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(5, last->GetInt((L"N" + std::to_wstring(rows)).c_str()));
  EXPECT_LE(last->EntryBytes(), 64u);
}
