// The id scheme: the highest id of the grid and the ids given after it.
#include <string>
#include <vector>

#include "GridFixture.h"

namespace {

std::wstring Attr(const wchar_t* name, const std::wstring& value) {
  return std::wstring(L" ") + name + L"='" + value + L"'";
}

// A grid with an id scheme and data rows of the given ids; a head row of headId when
// it is not empty (its id is registered before the first data row).
std::unique_ptr<TGrid> GridWithIds(const std::wstring& chars, int numberId, const std::vector<std::wstring>& ids,
                                   const std::wstring& prefix = L"", const std::wstring& postfix = L"",
                                   const std::wstring& headId = L"") {
  std::wstring layout = L"<Grid><Cfg" + Attr(L"IdChars", chars) + Attr(L"NumberId", std::to_wstring(numberId)) +
                        Attr(L"IdPrefix", prefix) + Attr(L"IdPostfix", postfix) +
                        L"/><Def><D Name='R' Kind='Data'/><D Name='H' Kind='Fixed'/></Def>";
  if (!headId.empty()) layout += L"<Head><I Def='H' id='" + headId + L"'/></Head>";
  layout += L"</Grid>";
  std::wstring data = L"<Grid><Body><B>";
  for (const std::wstring& id : ids) data += L"<I id='" + id + L"'/>";
  data += L"</B></Body></Grid>";
  return MakeGrid(layout.c_str(), data.c_str());
}

std::vector<std::wstring> Range(int from, int to) {
  std::vector<std::wstring> ids;
  for (int i = from; i <= to; i++) ids.push_back(std::to_wstring(i));
  return ids;
}

// The next n ids, each given to a fresh row appended to the first page.
std::vector<std::wstring> Give(TGrid& grid, TIds& ids, int n) {
  std::vector<std::wstring> given;
  for (int i = 0; i < n; i++) {
    TNode* row = grid.Tree->CreateElement(L"I");
    grid.Body->FirstChild->AppendChild(row);
    grid.SetDef(row);
    given.push_back(grid.SetId(&ids, row, false));
    EXPECT_EQ(row, grid.Tree->GetRowById(given.back().c_str()));
  }
  return given;
}

}  // namespace

TEST(GridIds, LastIdAndNextIdsOfEachScheme) {
  struct Case {
    const wchar_t* chars;
    int numberId;
    std::vector<std::wstring> ids;
    const wchar_t* prefix;
    const wchar_t* postfix;
    const wchar_t* last;
    std::vector<std::wstring> next;
  } cases[] = {
      {L"0123456789", 1, Range(1, 99), L"", L"", L"99", {L"100", L"101"}},
      {L"0123456789", 0, Range(0, 9), L"", L"", L"9", {L"00", L"01"}},
      {L"AB", 0, {L"A", L"BB"}, L"", L"", L"BB", {L"AAA", L"AAB"}},
      {L"AB", 0, {L"A"}, L"", L"", L"A", {L"B", L"AA"}},
      {L"0123456789", 1, {}, L"", L"", L"", {L"1", L"2"}},
      {L"0123456789", 1, {L"x", L"y"}, L"", L"", L"", {L"1", L"2"}},
      // The longer id wins whatever the order of registration.
      {L"0123456789", 1, {L"10", L"9"}, L"", L"", L"10", {L"11"}},
      // Equal lengths compare by rank, not by character code.
      {L"9876543210", 0, {L"12", L"21", L"05"}, L"", L"", L"05", {L"04"}},
      // Prefix and postfix characters must be in IdChars for a longer id to count.
      {L"0123456789R", 1, {L"R5R", L"R12R"}, L"R", L"R", L"R12R", {L"R13R"}},
      // A prefix outside IdChars: no id is ever taken, and the ids given skip the ones
      // the rows hold instead of taking them over.
      {L"0123456789", 1, {L"P1", L"P2"}, L"P", L"", L"", {L"P3", L"P4"}},
      // One digit, NumberId set: the lead digit is the only one there is.
      {L"0", 1, {}, L"", L"", L"", {L"0", L"00"}},
  };
  for (const Case& c : cases) {
    auto grid = GridWithIds(c.chars, c.numberId, c.ids, c.prefix, c.postfix);
    TIds ids;
    EXPECT_EQ(std::wstring(c.last), Str(grid->GetLastId(&ids))) << c.chars;
    EXPECT_TRUE(ids.Ready);
    EXPECT_EQ(c.next, Give(*grid, ids, static_cast<int>(c.next.size()))) << c.chars;
    // A fresh search finds the ids given, unless the scheme cannot see them at all.
    TIds again;
    const bool visible = std::wstring(c.prefix) != L"P";
    EXPECT_EQ(visible ? c.next.back() : L"", Str(grid->GetLastId(&again))) << c.chars;
  }
}

TEST(GridIds, WhichIdsTheSearchSees) {
  // Ids registered before the first data row are not looked at.
  auto grid = GridWithIds(L"0123456789", 1, Range(1, 3), L"", L"", L"500");
  TIds ids;
  EXPECT_EQ(L"3", Str(grid->GetLastId(&ids)));
  // A deleted row's id still counts.
  delete grid->Tree->GetRowById(L"3");
  TIds fresh;
  EXPECT_EQ(L"3", Str(grid->GetLastId(&fresh)));
  EXPECT_EQ(L"4", Str(grid->SetId(&fresh, grid->Body->FirstChild->FirstChild, false)));
}

// A generated id once took over the entry of a row the search does not see (a head
// row here), leaving that row unreachable by its id.
TEST(GridIds, GivenIdNeverTakesOneInUse) {
  auto grid = GridWithIds(L"0123456789", 1, Range(1, 3), L"", L"", L"4");
  TNode* head = grid->Tree->GetRowById(L"4");
  ASSERT_NE(nullptr, head);
  TIds ids;
  ids.Claimed.insert(L"5");
  TNode* row = grid->Tree->GetRowById(L"1");
  EXPECT_EQ(L"6", Str(grid->SetId(&ids, row, false)));
  EXPECT_EQ(head, grid->Tree->GetRowById(L"4"));
  EXPECT_EQ(row, grid->Tree->GetRowById(L"6"));
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"1"));
}

// LastId was a buffer of 256 characters that a long id overran. Then a browser's id of
// 20,000 digits became the id counted from, and every id given after it was as long:
// ids longer than 255 characters stay outside the scheme, and none is given.
TEST(GridIds, IdsLongerThan255CharactersAreNotCountedFromNorGiven) {
  const struct {
    size_t nines;
    const wchar_t* last;  // null: the nines
    std::wstring next;    // empty: no id left, the row keeps its own
  } cases[] = {
      {300, L"1", L"2"},
      {20000, L"1", L"2"},
      {254, nullptr, L"1" + std::wstring(254, L'0')},
      {255, nullptr, L""},
  };
  for (const auto& c : cases) {
    const std::wstring nines(c.nines, L'9');
    auto grid = GridWithIds(L"0123456789", 1, {L"1", nines});
    // The host's row is found by its long id as any other.
    EXPECT_NE(nullptr, grid->Tree->GetRowById(nines.c_str()));
    TIds ids;
    EXPECT_EQ(c.last ? c.last : nines, Str(grid->GetLastId(&ids))) << c.nines;
    TNode* row = grid->Tree->GetRowById(L"1");
    EXPECT_EQ(c.next, Str(grid->SetId(&ids, row, false))) << c.nines;
    EXPECT_EQ(c.next.empty() ? L"1" : c.next, Str(row->GetId())) << c.nines;
  }
}

TEST(GridIds, SubtreeNumberedRowBeforeChildren) {
  auto grid = GridWithIds(L"0123456789", 1, Range(1, 9));
  TNode* top = grid->Tree->GetRowById(L"1");
  for (const wchar_t* name : {L"a", L"b"}) {
    TNode* child = grid->Tree->CreateElement(L"I");
    child->SetString(L"Name", name);
    top->AppendChild(child);
    child->AppendChild(grid->Tree->CreateElement(L"I"));
  }
  TIds ids;
  EXPECT_EQ(L"14", Str(grid->SetId(&ids, top, true)));
  EXPECT_EQ(L"I#10(I:a#11(I#12),I:b#13(I#14))", Shape(top));
}

TEST(GridIds, NoSchemeOrNoStateChangesNothing) {
  auto grid = GridWithIds(L"", 1, Range(1, 3));
  TIds ids;
  EXPECT_EQ(L"", Str(grid->GetLastId(&ids)));
  EXPECT_FALSE(ids.Ready);
  TNode* row = grid->Tree->GetRowById(L"2");
  EXPECT_EQ(L"", Str(grid->SetId(&ids, row, true)));
  EXPECT_EQ(L"2", Str(row->GetId()));
  EXPECT_EQ(L"", Str(grid->GetLastId(nullptr)));
  EXPECT_EQ(L"", Str(grid->SetId(nullptr, row, false)));
}

// The generator once pointed into Cfg's value buffer, which Save's writing of
// RootCount can move before the copies are numbered.
TEST(GridIds, SchemeOutlivesChangesOfCfg) {
  auto grid = GridWithIds(L"0123456789", 1, Range(1, 3), L"N", L"");
  TIds ids;
  grid->GetLastId(&ids);
  for (int i = 0; i < 200; i++) grid->Cfg->SetString((L"Filler" + std::to_wstring(i)).c_str(), L"a long value to move the buffer");
  grid->Cfg->SetString(L"IdPrefix", L"Q");
  TNode* row = grid->Tree->GetRowById(L"1");
  EXPECT_EQ(L"N1", Str(grid->SetId(&ids, row, false)));
}
