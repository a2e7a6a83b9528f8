// Uploaded changes: adding, deleting, changing, moving and copying rows, new ids for
// taken ones, copy rules, the root count and the change record.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "GridFixture.h"
#include "store/System.h"
#include "tests/ChangeRecordCheck.h"

namespace {

const wchar_t* const Layout =
    L"<Grid><Cfg IdChars='0123456789' NumberId='1'/>"
    L"<Cols><C Name='A' Type='Int'/><C Name='B'/><C Name='G'/></Cols>"
    L"<Def><D Name='R' Kind='Data'/><D Name='Group' Group='1' Kind='Data'/><D Name='H' Kind='Fixed'/></Def>"
    L"<Head><I id='h1' Def='H'/><I Kind='Filter' id='f1'/></Head>"
    L"</Grid>";

// Page 1: 1, 2 (children 21, 22), 3; page 2: 4, 5.
const wchar_t* const Data =
    L"<Grid><Body><B><I id='1' A='1'/><I id='2' A='2'><I id='21' A='21'/><I id='22' A='22'/></I><I id='3' A='3'/></B>"
    L"<B><I id='4' A='4'/><I id='5' A='5'/></B></Body></Grid>";

std::unique_ptr<TGrid> MakeSaveGrid(const wchar_t* cfg = L"", const wchar_t* data = Data) {
  std::wstring layout = Layout;
  if (cfg[0]) layout.replace(layout.find(L"<Cfg ") + 5, 0, std::wstring(cfg) + L" ");
  auto grid = MakeGrid(layout.c_str(), data);
  grid->ServerPaging = grid->Cfg->GetInt(L"Paging") == 3;
  return grid;
}

std::wstring Upload(const std::wstring& rows) { return L"<Grid><Changes>" + rows + L"</Changes></Grid>"; }

int Save(TGrid& grid, const std::wstring& rows, int flags = 0) { return grid.Save(Upload(rows).c_str(), flags); }

std::wstring Pages(TGrid& grid) { return Shape(grid.Body); }

// The record as XML without declaration and spaces between elements.
std::wstring Record(TGrid& grid) {
  if (!grid.Changes) return L"<null>";
  wchar_t* xml = grid.Changes->OwnerTree->GetXml(nullptr, 0);
  std::wstring s = xml ? xml : L"";
  TextFree(xml);
  size_t start = s.find(L"<Changes");
  s = start == std::wstring::npos ? s : s.substr(start);
  size_t end = s.rfind(L"</Grid>");
  if (end != std::wstring::npos) s.erase(end);
  std::wstring out;
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] != L'\n' && s[i] != L'\r') out += s[i];
  return out;
}

// The tree's invariants after any upload: every link agrees with its reverse, no node is
// met twice (no cycle), every registered id names a live node of the tree that carries
// it, and no two live rows below Body share an id.
void CheckTree(TGrid& grid) {
  std::unordered_set<TNode*> live;
  TNode* root = grid.Tree->Root;
  for (TNode* node = root; node;) {
    ASSERT_TRUE(live.insert(node).second) << "cycle";
    for (TNode* c = node->FirstChild; c; c = c->Next) {
      ASSERT_EQ(node, c->Parent);
      ASSERT_EQ(c->Next ? c : node->LastChild, c->Next ? c->Next->Prev : c);
    }
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != root && !node->Next) node = node->Parent;
    node = node == root ? nullptr : node->Next;
  }
  const wchar_t* const* ids = nullptr;
  int count = grid.Tree->GetIds(ids);
  std::unordered_set<TNode*> registered;
  std::unordered_set<std::wstring> keys;
  for (int i = 0; i < count; i++) {
    // A key removed and entered again is listed once per entry.
    if (!keys.insert(ids[i]).second) continue;
    TNode* row = grid.Tree->GetRowById(ids[i]);
    if (!row) continue;
    ASSERT_TRUE(live.count(row)) << "id " << ids[i] << " names a freed or detached row";
    ASSERT_EQ(std::wstring(ids[i]), std::wstring(row->GetId()));
    ASSERT_TRUE(registered.insert(row).second);
  }
  std::unordered_map<std::wstring, int> seen;
  for (TNode* node : live) {
    bool inBody = false;
    for (TNode* up = node->Parent; up; up = up->Parent) inBody |= up == grid.Body;
    if (inBody && node->Parent != grid.Body && node->GetId()[0]) {
      ASSERT_EQ(1, ++seen[node->GetId()]) << "two rows share " << node->GetId();
      ASSERT_EQ(node, grid.Tree->GetRowById(node->GetId())) << node->GetId();
    }
  }
}

}  // namespace

TEST(GridSave, ResultCodes) {
  struct Case {
    const wchar_t* text;
    int result;
  } cases[] = {
      {nullptr, 0},
      {L"", 0},
      {L"<Grid><Changes><I id='1' A='9'", -3},
      {L"no xml", -3},
      {L"<Grid><Other><I id='1' A='9'/></Other></Grid>", 0},
      {L"<Grid><Changes><I A='9'/><I id='' A='9'/><I id='1' A='9'/><I B='x'/></Changes></Grid>", 3},
  };
  for (const Case& c : cases) {
    auto grid = MakeSaveGrid();
    EXPECT_EQ(c.result, grid->Save(c.text, 3)) << (c.text ? c.text : L"null");
    // Only the upload with ids changes row 1.
    EXPECT_EQ(c.result == 3 ? 9 : 1, grid->Tree->GetRowById(L"1")->GetInt(L"A"));
    if (c.result <= 0) {
      EXPECT_EQ(nullptr, grid->Changes);
    }
    CheckTree(*grid);
  }
}

TEST(GridSave, PlainChangeMergesValuesOnly) {
  auto grid = MakeSaveGrid(L"RootCount='5'");
  EXPECT_EQ(0, Save(*grid, L"<I id='3' A='30' B='b' Changed='1'/>"));
  TNode* row = grid->Tree->GetRowById(L"3");
  EXPECT_EQ(30, row->GetInt(L"A"));
  EXPECT_EQ(L"b", Str(row->GetString(L"B")));
  EXPECT_FALSE(row->Has(L"Changed"));
  EXPECT_EQ(1, grid->Body->GetInt(L"UpdateState"));
  EXPECT_EQ(5, grid->Cfg->GetInt(L"RootCount"));
  // Without flags and without server paging nothing is recorded.
  EXPECT_EQ(nullptr, grid->Changes);
  // An unknown id is passed over and not counted.
  EXPECT_EQ(0, Save(*grid, L"<I id='77' A='1'/>"));
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"77"));
}

TEST(GridSave, AddedRowsAndTheirIds) {
  auto grid = MakeSaveGrid(L"RootCount='5'");
  // 9 is free and kept; 3 is taken and becomes 23 (after 22); the row added below
  // "3" and the copy follow the new id.
  EXPECT_EQ(0, Save(*grid,
                    L"<I id='9' Added='1' Parent='0' A='9'/>"
                    L"<I id='3' Added='1' Next='4' A='33'/>"
                    L"<I id='8' Added='1' Parent='3' Next='' A='8'/>",
                    2));
  EXPECT_EQ(L"Body(B(I#1,I#2(I#21,I#22),I#3,I#9),B(I#23(I#8),I#4,I#5))", Pages(*grid));
  EXPECT_EQ(33, grid->Tree->GetRowById(L"23")->GetInt(L"A"));
  EXPECT_EQ(3, grid->Tree->GetRowById(L"3")->GetInt(L"A"));
  EXPECT_EQ(7, grid->Cfg->GetInt(L"RootCount"));
  EXPECT_EQ(L"<Changes><I id=\"3\" NewId=\"23\" Changed=\"1\"/></Changes>", Record(*grid));
  CheckTree(*grid);
}

TEST(GridSave, CollidingRowsGetConsecutiveIdsAndSkipClaimedOnes) {
  auto grid = MakeSaveGrid();
  // 1 and 2 are taken: the next ids after 22 are 23 and 24, but 23 is claimed by the
  // third added row, so they become 24 and 25. The record lists the last first.
  EXPECT_EQ(0, Save(*grid,
                    L"<I id='1' Added='1' Parent='0'/><I id='2' Added='1' Parent='0'/>"
                    L"<I id='23' Added='1' Parent='0' Prev='2'/>",
                    2));
  // 23 names 2 (now 25) as Prev under the same parent: appended behind the others.
  EXPECT_EQ(L"Body(B(I#1,I#2(I#21,I#22),I#3,I#24,I#25,I#23),B(I#4,I#5))", Pages(*grid));
  EXPECT_NE(nullptr, grid->Tree->GetRowById(L"23"));
  EXPECT_EQ(L"<Changes><I id=\"2\" NewId=\"25\" Changed=\"1\"/><I id=\"1\" NewId=\"24\" Changed=\"1\"/></Changes>",
            Record(*grid));
  CheckTree(*grid);
}

TEST(GridSave, Placement) {
  struct Case {
    const wchar_t* change;
    const wchar_t* pages;
    int reload;
  } cases[] = {
      // Parent "0": the end of the first page.
      {L"<I id='9' Added='1' Parent='0'/>", L"Body(B(I#1,I#2(I#21,I#22),I#3,I#9),B(I#4,I#5))", 0},
      // Nothing that names a row: the end of the last page, and a reload.
      {L"<I id='9' Added='1' Parent='x' Next='y' Prev='z'/>", L"Body(B(I#1,I#2(I#21,I#22),I#3),B(I#4,I#5,I#9))", 1},
      // Parent by id, before Next.
      {L"<I id='9' Added='1' Parent='2' Next='22'/>", L"Body(B(I#1,I#2(I#21,I#9,I#22),I#3),B(I#4,I#5))", 0},
      // Next under another parent than Parent, Prev under Parent: right behind Prev.
      {L"<I id='5' Moved='1' Parent='2' Next='3' Prev='21'/>", L"Body(B(I#1,I#2(I#21,I#5,I#22),I#3),B(I#4))", 0},
      // Only Prev: right behind it under its parent.
      {L"<I id='1' Moved='1' Prev='4'/>", L"Body(B(I#2(I#21,I#22),I#3),B(I#4,I#1,I#5))", 0},
      // Only Next.
      {L"<I id='21' Moved='1' Next='1'/>", L"Body(B(I#21,I#1,I#2(I#22),I#3),B(I#4,I#5))", 0},
      // A page position that names no page names the row of that id.
      {L"<I id='9' Added='1' Parent='2'/>", L"Body(B(I#1,I#2(I#21,I#22,I#9),I#3),B(I#4,I#5))", 0},
      {L"<I id='9' Added='1' Parent='1'/>", L"Body(B(I#1,I#2(I#21,I#22),I#3),B(I#4,I#5,I#9))", 0},
      // Placed before itself: stays.
      {L"<I id='3' Moved='1' Prev='2'/>", L"Body(B(I#1,I#2(I#21,I#22),I#3),B(I#4,I#5))", 0},
  };
  for (const Case& c : cases) {
    auto grid = MakeSaveGrid(L"Paging='3'");
    EXPECT_EQ(0, Save(*grid, c.change)) << c.change;
    EXPECT_EQ(std::wstring(c.pages), Pages(*grid)) << c.change;
    EXPECT_EQ(c.reload, grid->Changes ? grid->Changes->GetInt(L"Reload") : 0) << c.change;
    CheckTree(*grid);
  }
}

TEST(GridSave, RootCountFollowsRootRows) {
  struct Case {
    const wchar_t* change;
    int rootCount;
  } cases[] = {
      {L"<I id='9' Added='1' Parent='0'/>", 6},
      {L"<I id='9' Added='1' Parent='2'/>", 5},
      {L"<I id='3' Deleted='1'/>", 4},
      {L"<I id='21' Deleted='1'/>", 5},
      {L"<I id='21' Moved='1' Parent='1'/>", 6},
      {L"<I id='3' Moved='1' Parent='2'/>", 4},
      {L"<I id='3' Moved='1' Next='4'/>", 5},
      // Added and deleted at once: made and gone, nothing counted.
      {L"<I id='9' Added='1' Deleted='1' Parent='0'/>", 5},
  };
  for (const Case& c : cases) {
    auto grid = MakeSaveGrid(L"RootCount='5'");
    EXPECT_EQ(0, Save(*grid, c.change)) << c.change;
    EXPECT_EQ(c.rootCount, grid->Cfg->GetInt(L"RootCount")) << c.change;
    CheckTree(*grid);
  }
}

TEST(GridSave, DeletionTakesTheSubtreeAndItsIds) {
  auto grid = MakeSaveGrid();
  EXPECT_EQ(0, Save(*grid, L"<I id='2' Deleted='1'/>"));
  EXPECT_EQ(L"Body(B(I#1,I#3),B(I#4,I#5))", Pages(*grid));
  for (const wchar_t* id : {L"2", L"21", L"22"}) EXPECT_EQ(nullptr, grid->Tree->GetRowById(id));
  CheckTree(*grid);
}

TEST(GridSave, EmptiedGroupRowsGoWithTheirLastRow) {
  const wchar_t* data =
      L"<Grid><Body><B><I id='g1' Def='Group'><I id='g2' Def='Group'><I id='x'/></I></I><I id='y'/></B></Body></Grid>";
  auto grid = MakeSaveGrid(L"Paging='3' RootCount='2'", data);
  EXPECT_EQ(0, Save(*grid, L"<I id='x' Deleted='1'/>", 1));
  EXPECT_EQ(L"Body(B(I#y))", Pages(*grid));
  EXPECT_EQ(1, grid->Cfg->GetInt(L"RootCount"));
  EXPECT_EQ(L"<Changes><I id=\"x\" Deleted=\"1\"/><I id=\"g2\" Deleted=\"1\"/><I id=\"g1\" Deleted=\"1\"/></Changes>",
            Record(*grid));
  CheckTree(*grid);

  // A move out of a group empties it the same way; without server paging the group
  // rows stay.
  for (int paging : {3, 0}) {
    grid = MakeSaveGrid(paging == 3 ? L"Paging='3'" : L"", data);
    EXPECT_EQ(0, Save(*grid, L"<I id='x' Moved='1' Next='y'/>"));
    EXPECT_EQ(paging == 3 ? L"Body(B(I#x,I#y))" : L"Body(B(I#g1(I#g2),I#x,I#y))", Pages(*grid));
    CheckTree(*grid);
  }
}

TEST(GridSave, ChangeOfAGroupedColumnAsksForReload) {
  const wchar_t* data = L"<Grid><Body><B><I id='g1' Def='Group' G='a'><I id='x' G='a'/></I></B></Body></Grid>";
  for (const wchar_t* value : {L"a", L"b"}) {
    auto grid = MakeSaveGrid(L"Paging='3'", data);
    grid->GroupCount = 1;
    grid->GroupCols[0] = grid->Tree->GetIndex(L"G", 1);
    EXPECT_EQ(0, Save(*grid, std::wstring(L"<I id='x' G='") + value + L"'/>"));
    EXPECT_EQ(value[0] == L'b' ? 1 : 0, grid->Changes ? grid->Changes->GetInt(L"Reload") : 0);
  }
}

// Deleting or moving rows that an engine list or the layout holds (fixed and filter
// rows, pages, sections, default rows, the root) left dangling pointers and a body
// without pages; such change rows are passed over like unknown ids.
TEST(GridSave, OnlyDataRowsBelowPagesAreDeletedOrMoved) {
  const wchar_t* data =
      L"<Grid id='root'><Body id='body'><B><I id='1'/></B><B id='p2'><I id='2'/></B></Body>"
      L"<Foot id='foot'/></Grid>";
  const wchar_t* targets[] = {L"h1", L"f1", L"p2", L"body", L"root", L"foot"};
  for (const wchar_t* target : targets) {
    for (const wchar_t* how : {L"Deleted='1'", L"Moved='1' Parent='1'"}) {
      auto grid = MakeSaveGrid(L"", data);
      std::wstring before = Shape(grid->Tree->Root);
      TNode* fixed = grid->FixedRows.Items[0];
      TNode* filter = grid->FilterRows.Items[0];
      // Refused rows are counted, and not recorded as applied; the root and the foot
      // carry no id of the id table.
      const bool row = grid->Tree->GetRowById(target) != nullptr;
      EXPECT_EQ(row ? 1 : 0, Save(*grid, std::wstring(L"<I id='") + target + L"' " + how + L"/>", TGrid::SaveRecordChanges))
          << target << how;
      EXPECT_EQ(std::wstring::npos, Record(*grid).find(L"<I ")) << target << how;
      EXPECT_EQ(before, Shape(grid->Tree->Root)) << target << how;
      EXPECT_EQ(fixed, grid->Tree->GetRowById(L"h1"));
      EXPECT_EQ(filter, grid->Tree->GetRowById(L"f1"));
      CheckTree(*grid);
    }
  }
  // Nor is a row placed outside the pages: next to a page, into a section or the root.
  for (const wchar_t* place : {L"Next='p2'", L"Parent='body'", L"Prev='h1'", L"Parent='h1'", L"Next='f1'"}) {
    auto grid = MakeSaveGrid(L"", data);
    std::wstring before = Shape(grid->Tree->Root);
    EXPECT_EQ(2, Save(*grid, std::wstring(L"<I id='1' Moved='1' ") + place + L"/><I id='9' Added='1' " + place + L"/>",
                      TGrid::SaveRecordChanges))
        << place;
    EXPECT_EQ(std::wstring::npos, Record(*grid).find(L"<I ")) << place;
    EXPECT_EQ(before, Shape(grid->Tree->Root)) << place;
    EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"9"));
    CheckTree(*grid);
  }
  // Plain changes of fixed rows stay allowed.
  auto grid = MakeSaveGrid(L"", data);
  EXPECT_EQ(0, Save(*grid, L"<I id='h1' A='7'/>"));
  EXPECT_EQ(7, grid->Tree->GetRowById(L"h1")->GetInt(L"A"));
}

// A row moved below itself or beside a row of its own subtree was cut off the tree
// into a cycle.
TEST(GridSave, NoRowIsPlacedIntoItsOwnSubtree) {
  const wchar_t* changes[] = {
      L"<I id='2' Moved='1' Parent='2'/>",   L"<I id='2' Moved='1' Parent='21'/>",
      L"<I id='2' Moved='1' Next='22'/>",    L"<I id='2' Moved='1' Prev='21'/>",
      L"<I id='2' Moved='1' Next='2'/>",     L"<I id='2' Moved='1' Prev='2'/>",
  };
  for (const wchar_t* change : changes) {
    auto grid = MakeSaveGrid();
    std::wstring before = Pages(*grid);
    EXPECT_EQ(1, Save(*grid, change)) << change;
    EXPECT_EQ(before, Pages(*grid)) << change;
    CheckTree(*grid);
  }
}

TEST(GridSave, CopyGivesCopiedChildrenNewIds) {
  auto grid = MakeSaveGrid();
  TNode* child21 = grid->Tree->GetRowById(L"21");
  // The added row 9 copies the children of 2; a row added below 9 by the same upload
  // keeps its id, only the copies are renumbered.
  EXPECT_EQ(0, Save(*grid, L"<I id='9' Added='1' Parent='0' Copy='2'/><I id='91' Added='1' Parent='9'/>"));
  EXPECT_EQ(L"I#9(I#92,I#93,I#91)", Shape(grid->Tree->GetRowById(L"9")));
  EXPECT_EQ(L"I#2(I#21,I#22)", Shape(grid->Tree->GetRowById(L"2")));
  // The originals stay registered (renumbering the copies once removed their entries).
  EXPECT_EQ(child21, grid->Tree->GetRowById(L"21"));
  EXPECT_EQ(21, grid->Tree->GetRowById(L"92")->GetInt(L"A"));
  EXPECT_FALSE(grid->Tree->GetRowById(L"9")->Has(L"Copy"));
  CheckTree(*grid);
}

TEST(GridSave, CopyOfItsOwnOrAnAncestorsChildren) {
  auto grid = MakeSaveGrid();
  // 9 goes below 2 and copies 2's children: 21, 22 and itself, as it was before it
  // got any copy.
  EXPECT_EQ(0, Save(*grid, L"<I id='9' Added='1' Parent='2' Copy='2'/>"));
  EXPECT_EQ(L"I#2(I#21,I#22,I#9(I#23,I#24,I#25))", Shape(grid->Tree->GetRowById(L"2")));
  CheckTree(*grid);
  // A missing source copies nothing.
  EXPECT_EQ(0, Save(*grid, L"<I id='8' Added='1' Parent='0' Copy='nothing'/>"));
  EXPECT_EQ(L"I#8", Shape(grid->Tree->GetRowById(L"8")));
}

// Without an id scheme a taken id cannot be replaced: the added row is not applied and
// counted, instead of taking the existing row's id; copies lose their sources' ids.
TEST(GridSave, WithoutIdScheme) {
  auto grid = MakeSaveGrid();
  grid->Cfg->SetString(L"IdChars", L"");
  TNode* one = grid->Tree->GetRowById(L"1");
  EXPECT_EQ(1, Save(*grid, L"<I id='1' Added='1' Parent='0' A='99'/><I id='9' Added='1' Parent='0' Copy='2'/>"));
  EXPECT_EQ(one, grid->Tree->GetRowById(L"1"));
  EXPECT_EQ(1, one->GetInt(L"A"));
  EXPECT_EQ(L"I#9(I,I)", Shape(grid->Tree->GetRowById(L"9")));
  CheckTree(*grid);
}

TEST(GridSave, CopyRules) {
  const wchar_t* data =
      L"<Grid><Body><B>"
      L"<I id='p' ACopyTo='Children,A,Parent,B'><I id='c1' ACopyTo='Children,A'><I id='g1'/></I>"
      L"<I id='c2' Def='Kid'><I id='g2'/></I><I id='c3'/></I>"
      L"<I id='s' ACopyTo='Next,B,Prev,B,Child_-1,B,Sibling_0,G'><I id='s1'/></I><I id='t'/>"
      L"</B></Body></Grid>";
  struct Case {
    const wchar_t* change;
    const wchar_t* expect;  // id:col=value ...
  } cases[] = {
      // Children, passed on by c1's own rule to g1; c2 has no rule of its own.
      {L"<I id='p' A='7'/>", L"c1:A=7 g1:A=7 c2:A=7 g2:A= c3:A=7"},
      // A change of another column applies no rule of A.
      {L"<I id='c1' B='x'/>", L"g1:A=1"},
      {L"<I id='s' A='5'/>", L"t:B=5 p:B=5 s1:B=5 p:G=5"},
  };
  for (const Case& c : cases) {
    auto grid = MakeSaveGrid(L"", data);
    grid->Tree->GetRowById(L"g1")->SetInt(L"A", 1);
    EXPECT_EQ(0, Save(*grid, c.change));
    std::wstring text = c.expect;
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find(L' ', pos);
      if (end == std::wstring::npos) end = text.size();
      std::wstring item = text.substr(pos, end - pos);
      pos = end + 1;
      size_t colon = item.find(L':'), eq = item.find(L'=');
      TNode* row = grid->Tree->GetRowById(item.substr(0, colon).c_str());
      ASSERT_NE(nullptr, row) << item;
      EXPECT_EQ(item.substr(eq + 1), Str(row->GetString(item.substr(colon + 1, eq - colon - 1).c_str())))
          << c.change << " " << item;
    }
  }
  // A rule never writes ids or internal values: the children stay reachable by id.
  {
    auto grid = MakeSaveGrid(L"", data);
    EXPECT_EQ(0, Save(*grid, L"<I id='p' A='c2' ACopyTo='Children,id,Children,#Name'/>"));
    EXPECT_EQ(L"I#p(I#c1(I#g1),I#c2(I#g2),I#c3)", Shape(grid->Tree->GetRowById(L"p")));
    CheckTree(*grid);
  }
  // Children_ with a default-row name.
  auto grid = MakeSaveGrid(L"", data);
  grid->Tree->GetRowById(L"p")->SetString(L"ACopyTo", L"Children_Kid,B");
  EXPECT_EQ(0, Save(*grid, L"<I id='p' A='3'/>"));
  EXPECT_EQ(L"3", Str(grid->Tree->GetRowById(L"c2")->GetString(L"B")));
  EXPECT_EQ(L"", Str(grid->Tree->GetRowById(L"c1")->GetString(L"B")));
}

// Rules that pass a value to their own row or back and forth between two rows recursed
// without end.
TEST(GridSave, CopyRuleCyclesEnd) {
  const wchar_t* data =
      L"<Grid><Body><B><I id='a' ACopyTo='Sibling_0,A,Sibling_1,A'><I id='a1'/></I>"
      L"<I id='b' ACopyTo='Sibling_0,A'><I id='b1'/></I></B></Body></Grid>";
  auto grid = MakeSaveGrid(L"", data);
  EXPECT_EQ(0, Save(*grid, L"<I id='a' A='4'/>"));
  EXPECT_EQ(4, grid->Tree->GetRowById(L"b")->GetInt(L"A"));
  // A rule whose targets are its own row writes the row while the rule is read: the
  // rule text was read in place from the buffer those writes move.
  std::wstring rule;
  for (int i = 0; i < 40; i++) rule += L"Sibling_0,Col" + std::to_wstring(i) + L",";
  EXPECT_EQ(0, Save(*grid, L"<I id='a' A='9' ACopyTo='" + rule + L"'/>"));
  EXPECT_EQ(9, grid->Tree->GetRowById(L"a")->GetInt(L"Col39"));
  // An upload that sets the rule itself.
  EXPECT_EQ(0, Save(*grid, L"<I id='b' A='6' ACopyTo='Sibling_1,A,Parent,B'/>"));
  EXPECT_EQ(6, grid->Tree->GetRowById(L"b")->GetInt(L"A"));
}

TEST(GridSave, EditColumnsOfAddedRows) {
  auto grid = MakeSaveGrid(L"Paging='3' MainCol='B'");
  grid->Defs.GetNode(L"R", 0)->SetString(L"EditCols", L"A,Main");
  grid->GroupCount = 1;
  grid->GroupCols[0] = grid->Tree->GetIndex(L"G", 1);
  EXPECT_EQ(0, Save(*grid, L"<I id='9' Added='1' Parent='0' G='grp'/>"));
  TNode* row = grid->Tree->GetRowById(L"9");
  EXPECT_EQ(1, row->GetInt(L"ACanEdit"));
  EXPECT_EQ(L"Children,A", Str(row->GetString(L"ACopyTo")));
  EXPECT_EQ(L"Children,G", Str(row->GetString(L"BCopyTo")));
  EXPECT_EQ(1, row->GetInt(L"BCanEdit"));
  EXPECT_EQ(L"grp", Str(row->GetString(L"B")));
  // A main column named "id" would have given the row the group's value as its id.
  grid->Cfg->SetString(L"MainCol", L"id");
  EXPECT_EQ(0, Save(*grid, L"<I id='8' Added='1' Parent='0' G='grp'/>"));
  EXPECT_NE(nullptr, grid->Tree->GetRowById(L"8"));
  CheckTree(*grid);
}

TEST(GridSave, ChangeRecord) {
  auto grid = MakeSaveGrid(L"Paging='3' ChangedParents='1'");
  EXPECT_EQ(0, Save(*grid,
                    L"<I id='21' A='5'/><I id='3' Added='1' Parent='2'/>",
                    3));
  // The new id first, the uploaded rows with the new id in order, then the changed
  // parent and the touched page.
  EXPECT_EQ(L"<Changes><I id=\"3\" NewId=\"23\" Changed=\"1\"/>"
            L"<I id=\"21\" A=\"5\"/><I id=\"23\" Added=\"1\" Parent=\"2\"/>"
            L"<I id=\"2\" Changed=\"1\" A=\"2\"/><B Changed=\"1\" CDef=\"R\" Pos=\"0\"/></Changes>",
            Record(*grid));
  // The record gathers across uploads until cleared.
  EXPECT_EQ(0, Save(*grid, L"<I id='4' B='x'/>", 1));
  EXPECT_NE(std::wstring::npos, Record(*grid).find(L"<I id=\"4\" B=\"x\"/>"));
  grid->ClearChanges();
  EXPECT_EQ(nullptr, grid->Changes);
}

// A changed parent or a copy noted by one change row and deleted by a later one stayed
// in Save's lists and was read after it was freed.
TEST(GridSave, ListsForgetDeletedRows) {
  auto grid = MakeSaveGrid(L"Paging='3' ChangedParents='1'");
  EXPECT_EQ(0, Save(*grid,
                    L"<I id='21' A='5'/><I id='9' Added='1' Next='22' Copy='2'/>"
                    L"<I id='2' Deleted='1'/><I id='1' Deleted='1'/>",
                    1));
  std::wstring record = Record(*grid);
  EXPECT_EQ(std::wstring::npos, record.find(L"Changed=\"1\" A=\"2\"")) << record;
  EXPECT_NE(std::wstring::npos, record.find(L"<B CDef=\"R\" Pos=\"0\" Changed=\"1\"/>")) << record;
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"9"));
  EXPECT_EQ(L"Body(B(I#3),B(I#4,I#5))", Pages(*grid));
  CheckTree(*grid);
}

// A chain of rows, each added below the one before, is as deep as the upload makes it:
// the copy rules, numbering, copying and deleting walk it without recursion, and rows
// that would nest deeper than the XML reader reads are not placed, so that the grid's
// XML loads again.
TEST(GridSave, DeepChains) {
  auto grid = MakeSaveGrid();
  ASSERT_EQ(0, Save(*grid, L"<I id='top' Added='1' Parent='0'/>"));
  std::wstring parent = L"top";
  for (int i = 0; i < 1030; i += 10) {
    std::wstring rows;
    for (int k = i; k < i + 10; k++) {
      std::wstring id = L"d" + std::to_wstring(k);
      rows += L"<I id='" + id + L"' Added='1' Parent='" + parent + L"' ACopyTo='Children,A'/>";
      parent = id;
    }
    // d1020 would nest too deep and is refused, and the rows placed below it with it.
    ASSERT_EQ(i == 1020 ? 10 : 0, Save(*grid, rows));
  }
  // top is on level 3 (Grid, Body, page); the reader reads down to level 1023.
  TNode* deepest = grid->Tree->GetRowById(L"d1019");
  ASSERT_NE(nullptr, deepest);
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"d1020"));
  EXPECT_EQ(nullptr, deepest->FirstChild);
  wchar_t* xml = grid->Tree->GetXml(nullptr, 0);
  TTree reread(nullptr);
  EXPECT_NE(nullptr, reread.SetXml(xml));
  TextFree(xml);

  EXPECT_EQ(0, Save(*grid, L"<I id='top' A='8' ACopyTo='Children,A'/>"));
  EXPECT_EQ(8, deepest->GetInt(L"A"));
  // The chain fits below a root row, not one level deeper.
  EXPECT_EQ(1, Save(*grid, L"<I id='top' Moved='1' Parent='21'/>"));
  EXPECT_EQ(grid->Body->FirstChild, grid->Tree->GetRowById(L"top")->Parent);
  EXPECT_EQ(0, Save(*grid, L"<I id='c' Added='1' Parent='0' Copy='top'/><I id='e' Added='1' Parent='2' Copy='top'/>"));
  EXPECT_NE(nullptr, grid->Tree->GetRowById(L"c")->FirstChild);
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"e")->FirstChild);
  EXPECT_EQ(0, Save(*grid, L"<I id='top' Deleted='1'/><I id='c' Deleted='1'/><I id='e' Deleted='1'/>"));
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"d5"));
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"d1019"));
  CheckTree(*grid);
}

// An added row was lost while Save reported success and the record claimed it: the id
// pass made a Parent that named a page name the new row itself, and a Parent or Next
// that names the added row found it, so its placement was refused, uncounted.
TEST(GridSave, AddedRowsAreHeldWhereverTheRecordSaysSo) {
  const wchar_t* data = L"<Grid><Body><B><I id='1'/><I id='2'/></B><B><I id='3'/><I id='4'/></B></Body></Grid>";
  const struct {
    const wchar_t* change;
    const wchar_t* pages;
    const wchar_t* record;
  } cases[] = {
      // The page at position 1 stays the parent; the row gets 5 in place of the taken 1.
      {L"<I id='1' Added='1' Parent='1' A='x'/>", L"B(I#1,I#2),B(I#3,I#4,I#5)",
       L"<I id=\"1\" NewId=\"5\" Changed=\"1\"/><I id=\"5\" Added=\"1\" Parent=\"1\" A=\"x\"/>"},
      // A Parent or Next that names the added row names no row: the last page takes it.
      {L"<I id='9' Added='1' Parent='9'/>", L"B(I#1,I#2),B(I#3,I#4,I#9)", L"<I id=\"9\" Added=\"1\" Parent=\"9\"/>"},
      {L"<I id='4' Added='1' Next='4'/>", L"B(I#1,I#2),B(I#3,I#4,I#5)",
       L"<I id=\"4\" NewId=\"5\" Changed=\"1\"/><I id=\"5\" Added=\"1\" Next=\"5\"/>"},
      // A page position that names no page still names the row of that id.
      {L"<I id='9' Added='1' Parent='3'/>", L"B(I#1,I#2),B(I#3(I#9),I#4)", L"<I id=\"9\" Added=\"1\" Parent=\"3\"/>"},
  };
  for (const auto& c : cases) {
    auto grid = MakeSaveGrid(L"", data);
    EXPECT_EQ(0, Save(*grid, c.change, TGrid::SaveRecordChanges | TGrid::SaveRecordNewIds)) << c.change;
    EXPECT_EQ(std::wstring(L"Body(") + c.pages + L")", Pages(*grid)) << c.change;
    EXPECT_EQ(std::wstring(L"<Changes>") + c.record + L"</Changes>", Record(*grid)) << c.change;
    CheckTree(*grid);
  }
}

// The reader merged change rows of one id into one before Save saw them: a deletion and
// a new row of that id became one row marked both ways, so the old row stayed, nothing
// was added, and the record gave the browser a new id for it. Each is one change now,
// applied in order.
TEST(GridSave, ChangeRowsOfOneIdAreAppliedInOrder) {
  const struct {
    const wchar_t* rows;
    const wchar_t* pages;
    const wchar_t* record;
  } cases[] = {
      {L"<I id='2' Deleted='1'/><I id='2' Added='1' Parent='0' A='9'/>", L"B(I#1,I#3,I#23),B(I#4,I#5)",
       L"<I id=\"2\" NewId=\"23\" Changed=\"1\"/><I id=\"2\" Deleted=\"1\"/><I id=\"23\" Added=\"1\" Parent=\"0\" A=\"9\"/>"},
      // Two new rows of one free id: the second gets the next id.
      {L"<I id='9' Added='1' Parent='0'/><I id='9' Added='1' Parent='1'/>", L"B(I#1,I#2(I#21,I#22),I#3,I#9),B(I#4,I#5,I#23)",
       L"<I id=\"9\" NewId=\"23\" Changed=\"1\"/><I id=\"9\" Added=\"1\" Parent=\"0\"/><I id=\"23\" Added=\"1\" Parent=\"1\"/>"},
      // A row moved, then changed: both apply, the later value wins.
      {L"<I id='3' Moved='1' Parent='1' A='7'/><I id='3' A='8'/>", L"B(I#1,I#2(I#21,I#22)),B(I#4,I#5,I#3)",
       L"<I id=\"3\" Moved=\"1\" Parent=\"1\" A=\"7\"/><I id=\"3\" A=\"8\"/>"},
  };
  for (const auto& c : cases) {
    auto grid = MakeSaveGrid();
    TRecordModel browser(*grid);
    EXPECT_EQ(0, Save(*grid, c.rows, TGrid::SaveRecordChanges | TGrid::SaveRecordNewIds)) << c.rows;
    EXPECT_EQ(std::wstring(L"Body(") + c.pages + L")", Pages(*grid)) << c.rows;
    EXPECT_EQ(std::wstring(L"<Changes>") + c.record + L"</Changes>", Record(*grid)) << c.rows;
    EXPECT_EQ(L"", browser.Check(*grid)) << c.rows;
    CheckTree(*grid);
  }
  auto grid = MakeSaveGrid();
  EXPECT_EQ(0, Save(*grid, L"<I id='3' Moved='1' Parent='1' A='7'/><I id='3' A='8'/>"));
  EXPECT_EQ(8, grid->Tree->GetRowById(L"3")->GetInt(L"A"));
}

// A group row emptied by a change was recorded as deleted only behind every change row:
// a later row placed by the group row went, in the browser, where the grid had not put
// it.
TEST(GridSave, EmptiedGroupRowsAreRecordedWhereTheyGo) {
  const wchar_t* data =
      L"<Grid><Body><B><I id='1'><I id='11' Def='Group'><I id='111'/></I><I id='12'/></I><I id='2'/></B></Body></Grid>";
  auto grid = MakeSaveGrid(L"Paging='3'", data);
  TRecordModel browser(*grid);
  EXPECT_EQ(0, Save(*grid, L"<I id='111' Deleted='1'/><I id='9' Added='1' Parent='2' Next='11'/>", TGrid::SaveRecordChanges));
  EXPECT_EQ(L"Body(B(I#1(I#12),I#2(I#9)))", Pages(*grid));
  EXPECT_EQ(L"<Changes><I id=\"111\" Deleted=\"1\"/><I id=\"11\" Deleted=\"1\"/><I id=\"9\" Added=\"1\" Parent=\"2\" Next=\"11\"/></Changes>",
            Record(*grid));
  EXPECT_EQ(L"", browser.Check(*grid));
}

// Rows whose place is refused (in their own subtree, outside the pages, too deep) were
// listed in the record as applied, with their new ids, and not counted.
TEST(GridSave, RefusedRowsAreCountedAndNotRecorded) {
  const wchar_t* const changes[] = {
      L"<I id='9' Added='1' Parent='h1' A='1'/>",
      L"<I id='2' Added='1' Parent='h1' A='1'/>",
      L"<I id='2' Moved='1' Parent='21'/>",
      L"<I id='2' Moved='1' Next='f1'/>",
      L"<I id='h1' Deleted='1'/>",
  };
  for (const wchar_t* change : changes) {
    auto grid = MakeSaveGrid(L"Paging='3'");
    const std::wstring before = Pages(*grid);
    // Applied rows around the refused one stay recorded.
    EXPECT_EQ(1, Save(*grid, std::wstring(L"<I id='1' A='7'/>") + change + L"<I id='3' A='8'/>",
                      TGrid::SaveRecordChanges | TGrid::SaveRecordNewIds))
        << change;
    EXPECT_EQ(before, Pages(*grid)) << change;
    EXPECT_EQ(L"<Changes><I id=\"1\" A=\"7\"/><I id=\"3\" A=\"8\"/></Changes>", Record(*grid)) << change;
    CheckTree(*grid);
  }
  // A change row whose id names no row is passed over silently, and not recorded either.
  auto grid = MakeSaveGrid();
  EXPECT_EQ(0, Save(*grid, L"<I id='77' A='1'/><I id='78' Moved='1' Parent='0'/>", TGrid::SaveRecordChanges));
  EXPECT_EQ(L"<Changes/>", Record(*grid));
}

// Fault guarded: one change row whose values needed more than a record's 16 MB (five
// texts of 4 MB slots) made the whole upload "not well-formed" (-3), and every other row
// was refused with it. That row alone is refused and counted now; a row of one such
// text still applies.
TEST(GridSave, ARowTooLargeForARecordIsRefusedAlone) {
  // A text whose slot is 4 MB in every build (its bytes and terminator pass 2 MB).
  const std::wstring big((1 << 21) / sizeof(wchar_t), L'x');
  std::wstring tooLarge = L"<I id='3' A='5'";
  for (const wchar_t* name : {L"T1", L"T2", L"T3", L"T4", L"T5"}) tooLarge += std::wstring(L" ") + name + L"='" + big + L"'";
  tooLarge += L"/>";
  auto grid = MakeSaveGrid();
  EXPECT_EQ(1, Save(*grid, L"<I id='1' A='7'/>" + tooLarge + L"<I id='4' A='8' B='" + big + L"'/>",
                    TGrid::SaveRecordChanges));
  EXPECT_EQ(7, grid->Tree->GetRowById(L"1")->GetInt(L"A"));
  EXPECT_EQ(3, grid->Tree->GetRowById(L"3")->GetInt(L"A"));
  EXPECT_FALSE(grid->Tree->GetRowById(L"3")->Has(L"T1"));
  EXPECT_TRUE(big == grid->Tree->GetRowById(L"4")->GetString(L"B"));
  ASSERT_NE(nullptr, grid->Changes);
  EXPECT_EQ(2, grid->Changes->GetChildCount());
  CheckTree(*grid);
  // Other texts keep refusing such a row whole: a grid's source or a request fails.
  TTree request(nullptr);
  EXPECT_EQ(nullptr, request.SetXml(Upload(tooLarge).c_str()));

  // Fault guarded: an added row refused for its size lost its id with its values, so a
  // row placed below it was applied at the end of the last page and recorded with a
  // Parent that names no row. It is refused with it now.
  std::wstring tooLargeAdded = L"<I id='n1' Added='1' Parent='2'";
  for (const wchar_t* name : {L"T1", L"T2", L"T3", L"T4", L"T5"}) tooLargeAdded += std::wstring(L" ") + name + L"='" + big + L"'";
  tooLargeAdded += L"/>";
  auto other = MakeSaveGrid();
  EXPECT_EQ(2, Save(*other, tooLargeAdded + L"<I id='n2' Added='1' Parent='n1' A='9'/><I id='1' A='6'/>",
                    TGrid::SaveRecordChanges));
  EXPECT_EQ(nullptr, other->Tree->GetRowById(L"n1"));
  EXPECT_EQ(nullptr, other->Tree->GetRowById(L"n2"));
  EXPECT_EQ(6, other->Tree->GetRowById(L"1")->GetInt(L"A"));
  ASSERT_NE(nullptr, other->Changes);
  EXPECT_EQ(1, other->Changes->GetChildCount());
  CheckTree(*other);
}

// Fault guarded: a row moved beside the group row that its move leaves empty read that
// group row after it was deleted with the empty group (the own order of the move was
// taken from it afterwards).
TEST(GridSave, AMoveBesideTheGroupRowItEmptiesReadsNoFreedRow) {
  const wchar_t* data =
      L"<Grid><Body><B><I id='x' G='a'/><I id='w' G='a'/><I id='y' G='b'/><I id='z' G='b'/></B></Body></Grid>";
  for (const wchar_t* attr : {L"Next", L"Prev"}) {
    std::wstring layout = Layout;
    layout.replace(layout.find(L"<D Name='R'") + 11, 0, L" CanGroup='1'");
    layout.replace(layout.find(L"<Cfg ") + 5, 0, L"Paging='3' Group='G' ");
    auto grid = MakeGrid(layout.c_str(), data);
    grid->ServerPaging = true;
    grid->UpdateGroup();
    grid->Group();
    ASSERT_FALSE(grid->OwnOrder);
    TNode* group = grid->Body->FirstChild->FirstChild;
    ASSERT_TRUE(group && group->FirstChild);
    ASSERT_EQ(L"x", Str(group->FirstChild->GetId()));
    const std::wstring move = L"<I id='w' Moved='1' Next='y'/><I id='x' Moved='1' " + std::wstring(attr) + L"='" +
                              group->GetId() + L"'/>";
    EXPECT_EQ(0, Save(*grid, move)) << Str(attr);
    EXPECT_NE(nullptr, grid->Tree->GetRowById(L"x")->Parent);
    CheckTree(*grid);
  }
}

// Fault guarded: elements inside a change row were neither applied nor counted, but
// copied into the record with it, so the browser learned of rows (n2) that the grid
// never added. Each is refused and counted now, and the record holds the change row
// alone; the record check reads such elements as rows and finds them missing.
TEST(GridSave, ElementsInsideAChangeRowAreRefusedAndCounted) {
  const struct {
    const wchar_t* rows;
    int refused;
    const wchar_t* pages;
    const wchar_t* record;
  } cases[] = {
      {L"<I id='n1' Added='1' Parent='0'><I id='n2' Added='1' Parent='n1' T='x'/></I>", 1,
       L"Body(B(I#1,I#2(I#21,I#22),I#3,I#n1),B(I#4,I#5))", L"<I id=\"n1\" Added=\"1\" Parent=\"0\"/>"},
      {L"<I id='1' A='7'><I id='n2' Added='1' Parent='1'/><I id='3' A='9'><I id='n3' Added='1'/></I></I>", 3,
       L"Body(B(I#1,I#2(I#21,I#22),I#3),B(I#4,I#5))", L"<I id=\"1\" A=\"7\"/>"},
  };
  for (const auto& c : cases) {
    auto grid = MakeSaveGrid();
    TRecordModel browser(*grid);
    EXPECT_EQ(c.refused, Save(*grid, c.rows, TGrid::SaveRecordChanges)) << c.rows;
    EXPECT_EQ(c.pages, Pages(*grid)) << c.rows;
    EXPECT_EQ(std::wstring(L"<Changes>") + c.record + L"</Changes>", Record(*grid)) << c.rows;
    EXPECT_EQ(L"", browser.Check(*grid)) << c.rows;
    EXPECT_EQ(3, grid->Tree->GetRowById(L"3")->GetInt(L"A"));
    CheckTree(*grid);
  }
  // The check itself: a recorded element inside an entry names a row the grid lacks.
  auto grid = MakeSaveGrid();
  TRecordModel browser(*grid);
  EXPECT_EQ(0, Save(*grid, L"<I id='1' A='7'/>", TGrid::SaveRecordChanges));
  TNode* entry = grid->Changes->FirstChild;
  TNode* inner = entry->OwnerTree->CreateElement(L"I");
  inner->SetString(L"id", L"n2");
  inner->SetInt(L"Added", 1);
  entry->AppendChild(inner);
  EXPECT_NE(L"", browser.Check(*grid));
}

// The index of Recalc was looked up once, before the upload: when no row of the grid had
// held the name yet, the flags that an added row brings were read as 0.
TEST(GridSave, AddedRowsRecalcFlagsAreReadWhenTheGridDidNotKnowTheName) {
  auto grid = MakeGrid(L"<Grid><Cols><C Name='A' Formula='B*2'/><C Name='B'/></Cols></Grid>",
                       L"<Grid><Body><B><I id='1'/></B></Body></Grid>");
  ASSERT_EQ(-1, grid->Tree->GetIndex(L"Recalc", 0));
  EXPECT_EQ(0, grid->Save(L"<Grid><Changes><I id='9' Added='1' Parent='0' B='5' Recalc='7'/></Changes></Grid>", 0));
  EXPECT_EQ(L"10", std::wstring(grid->Tree->GetRowById(L"9")->GetString(L"A")));
}

// Random uploads of every kind, aimed at rows, pages, sections, fixed rows and unknown
// ids alike, with server paging, groups, copies and copy rules: after each one the tree
// has no cycle, every registered id names one live row that carries it, no two rows
// share an id, and the fixed and filter rows are still there. Whenever the upload is
// recorded, the browser that applies the record holds what the grid holds: the rows
// that it adds, deletes, moves and changes, where they are, with their last values,
// and no row of the elements some change rows hold inside.
TEST(GridSave, RandomUploadsKeepTheTreeSound) {
  const wchar_t* data =
      L"<Grid><Body><B><I id='1'><I id='11' Def='Group'><I id='111'/></I></I><I id='2' ACopyTo='Children,A,Next,B'/>"
      L"<I id='3'/></B><B id='p2'><I id='4'/><I id='5' ACopyTo='Sibling_0,A,Parent,A'><I id='51'/></I></B></Body></Grid>";
  const wchar_t* const targets[] = {L"1", L"11", L"111", L"2", L"3", L"4", L"5", L"51", L"6", L"7", L"12",
                                    L"p2", L"h1", L"f1", L"x", L"0", L"1"};
  const int targetCount = sizeof targets / sizeof targets[0];
  unsigned seed = 7;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
  };
  for (int grids = 0; grids < 40; grids++) {
    auto grid = MakeSaveGrid(grids % 2 ? L"Paging='3' ChangedParents='1'" : L"", data);
    TNode* fixed = grid->FixedRows.Items[0];
    TNode* filter = grid->FilterRows.Items[0];
    for (int round = 0; round < 60; round++) {
      std::wstring rows;
      const int count = 1 + next(14);
      for (int i = 0; i < count; i++) {
        std::wstring row = L"<I id='" + std::wstring(targets[next(targetCount)]) + L"'";
        switch (next(6)) {
          case 0: row += L" Added='1'"; break;
          case 1: row += L" Deleted='1'"; break;
          case 2: row += L" Moved='1'"; break;
          case 3: row += L" Added='1' Copy='" + std::wstring(targets[next(targetCount)]) + L"'"; break;
          default: break;
        }
        for (const wchar_t* ref : {L"Parent", L"Next", L"Prev"})
          if (next(3) == 0) row += std::wstring(L" ") + ref + L"='" + targets[next(targetCount)] + L"'";
        if (next(2)) row += L" A='" + std::to_wstring(next(100)) + L"' Changed='1'";
        if (next(8) == 0) row += L" ACopyTo='Sibling_" + std::to_wstring(next(3)) + L",A,Children,A'";
        if (next(2)) row += L" V='" + std::to_wstring(next(1000)) + L"'";
        // Now and then an element inside the change row, which is refused.
        if (next(10) == 0) {
          row += L"><I id='" + std::wstring(targets[next(targetCount)]) + L"'" + (next(2) ? L" Added='1'" : L"") +
                 L" V='" + std::to_wstring(next(1000)) + L"'/></I>";
          rows += row;
          continue;
        }
        rows += row + L"/>";
      }
      const int flags = next(4);
      if (flags & TGrid::SaveRecordChanges) {
        grid->ClearChanges();
        TRecordModel browser(*grid);
        ASSERT_LE(0, Save(*grid, rows, flags));
        ASSERT_EQ(L"", browser.Check(*grid, L"V")) << rows << "\n" << Record(*grid);
      } else {
        ASSERT_LE(0, Save(*grid, rows, flags));
      }
      CheckTree(*grid);
      if (HasFatalFailure()) return;
      ASSERT_EQ(fixed, grid->Tree->GetRowById(L"h1"));
      ASSERT_EQ(filter, grid->Tree->GetRowById(L"f1"));
      ASSERT_NE(nullptr, grid->Body->FirstChild);
      if (next(10) == 0) grid->ClearChanges();
    }
  }
}

namespace {

// A calculated row r whose order runs A then B, both from C, under page 1 beside p.
const wchar_t* const CalcData =
    L"<Grid><Body><B><I id='p'/><I id='r' Calculated='1' CalcOrder='A,B' AFormula='C+1' BFormula='C*2' C='1'/></B>"
    L"<B><I id='q'/></B></Body></Grid>";

TNode* Row(TGrid& grid, const wchar_t* id) { return grid.Tree->GetRowById(id); }
bool HasOwn(TNode* row, const wchar_t* name) { return row->HasBase(row->GetIndex(name, 0)); }

}  // namespace

TEST(GridSave, UploadCannotPlantInternalAttributes) {
  // Cached numbers the browser sends would name formulas and orders the row does not
  // hold; every form of change row drops them, and keeps the rest.
  const wchar_t* const rows[] = {
      L"<I id='r' X='1' #CalcOrder='1' #FormulaA='1' #CDefGroup='Q'/>",
      L"<I id='n' Added='1' Parent='p' X='1' #CalcOrder='1' #FormulaA='1' #CDefGroup='Q'/>",
      L"<I id='r' Moved='1' Parent='q' X='1' #CalcOrder='1' #FormulaA='1' #CDefGroup='Q'/>",
  };
  for (const wchar_t* change : rows) {
    auto grid = MakeSaveGrid(L"", CalcData);
    EXPECT_EQ(0, Save(*grid, change, TGrid::SaveRecordChanges));
    TNode* row = Row(*grid, L"n") ? Row(*grid, L"n") : Row(*grid, L"r");
    ASSERT_NE(nullptr, row) << change;
    EXPECT_EQ(L"I", Str(row->GetName())) << change;
    EXPECT_EQ(1, row->GetInt(L"X")) << change;
    for (const wchar_t* name : {L"#CalcOrder", L"#FormulaA", L"#CDefGroup"}) EXPECT_FALSE(HasOwn(row, name)) << change << name;
    EXPECT_EQ(std::wstring::npos, Record(*grid).find(L"#")) << change;
  }
}

TEST(GridSave, PlantedFormulaNumberIsNotCalculated) {
  // The row runs A but has no formula for it: a formula number planted beside it would
  // make it calculate whatever formula the cache holds under that number.
  auto grid = MakeSaveGrid(L"", L"<Grid><Body><B><I id='r' Calculated='1' CalcOrder='A' Recalc='1'/></B></Body></Grid>");
  grid->SetFormula(Row(*grid, L"r"), L"1000", grid->Tree->GetIndex(L"#FormulaZ", 1));
  const int planted = grid->Formulas.Get(L"1000", 0);
  ASSERT_GT(planted, 0);
  Save(*grid, L"<I id='r' B='1' #FormulaA='" + std::to_wstring(planted) + L"'/>");
  EXPECT_FALSE(HasOwn(Row(*grid, L"r"), L"A"));
}

TEST(GridSave, MergedFormulaOrderKindOrDefaultClearsTheRowsCache) {
  const struct {
    const wchar_t* change;
    bool cleared;
  } cases[] = {
      {L"<I id='r' AFormula='2'/>", true},
      {L"<I id='r' Formula='2'/>", true},
      {L"<I id='r' CalcOrder='B'/>", true},
      {L"<I id='r' Calculated='0'/>", true},
      {L"<I id='r' Def='R'/>", true},
      {L"<I id='r' Moved='1' Parent='q' Changed='1' BFormula='3'/>", true},
      // Values, and a move that brings nothing of the kind, leave the numbers in place.
      {L"<I id='r' C='5' AFormulaX='1'/>", false},
      {L"<I id='r' Moved='1' Parent='q' C='5'/>", false},
  };
  for (const auto& c : cases) {
    auto grid = MakeSaveGrid(L"", CalcData);
    TNode* row = Row(*grid, L"r");
    grid->CalcRow(row);
    ASSERT_TRUE(HasOwn(row, L"#CalcOrder"));
    ASSERT_TRUE(HasOwn(row, L"#FormulaA"));
    ASSERT_TRUE(HasOwn(row, L"#FormulaB"));
    Save(*grid, c.change);
    for (const wchar_t* name : {L"#CalcOrder", L"#FormulaA", L"#FormulaB"})
      EXPECT_EQ(!c.cleared, HasOwn(row, name)) << c.change << name;
  }
}

TEST(GridSave, ChangedOrderOrEmptiedFormulaIsNotCalculatedFromStaleNumbers) {
  // Old numbers kept the old order A,B (its text begins with the new one) and the old
  // code of an emptied formula alive: B went on following C.
  const wchar_t* const changes[] = {
      L"<I id='r' CalcOrder='A' C='5'/>",
      L"<I id='r' BFormula='' C='5'/>",
  };
  for (const wchar_t* change : changes) {
    auto grid = MakeSaveGrid(L"", CalcData);
    TNode* row = Row(*grid, L"r");
    row->SetInt(L"Recalc", TGrid::RecalcSelf);
    grid->CalcRow(row);
    ASSERT_EQ(2, row->GetInt(L"B"));
    Save(*grid, change);
    EXPECT_EQ(6, row->GetInt(L"A")) << change;
    EXPECT_EQ(2, row->GetInt(L"B")) << change;
  }
}

namespace {

// The rows below the pages.
int RowCount(TGrid& grid) {
  int rows = 0;
  for (TNode* page = grid.Body->FirstChild; page; page = page->Next)
    for (TNode* node = page->FirstChild; node;) {
      rows++;
      if (node->FirstChild) {
        node = node->FirstChild;
        continue;
      }
      while (node->Parent != page && !node->Next) node = node->Parent;
      node = node->Next;
    }
  return rows;
}

// n change rows, each adding a row below row 1 that copies row 1's children, the rows
// copied by the rows before included.
std::wstring DoublingCopies(int n) {
  std::wstring rows;
  for (int k = 1; k <= n; k++) rows += L"<I id='a" + std::to_wstring(k) + L"' Added='1' Parent='1' Copy='1'/>";
  return rows;
}

}  // namespace

// Each change row that copies row 1's children into a new row below row 1 doubled the
// rows below it: 17 rows of an upload (under 1 KB) made 393,000 rows. The rows that the
// copies of one upload add are bound (100,000 while the grid holds fewer); the change
// row that would pass the bound is refused whole, counted and not recorded.
TEST(GridSave, CopiesOfOneUploadAreBound) {
  auto grid = MakeGrid(L"<Grid><Cfg IdChars='0123456789' NumberId='1'/><Def><D Name='R' Kind='Data'/></Def></Grid>",
                       L"<Grid><Body><B><I id='1'><I id='2'/></I></B></Body></Grid>");
  TRecordModel browser(*grid);
  // The k-th row copies 3*2^(k-1)-1 rows: 15 rows copy 98,286 in all, the 16th and
  // 17th would pass 100,000.
  EXPECT_EQ(2, Save(*grid, DoublingCopies(17), TGrid::SaveRecordChanges));
  EXPECT_EQ(2 + 15 + 98286, RowCount(*grid));
  EXPECT_NE(nullptr, grid->Tree->GetRowById(L"a15"));
  EXPECT_EQ(nullptr, grid->Tree->GetRowById(L"a16"));
  EXPECT_EQ(std::wstring::npos, Record(*grid).find(L"a16"));
  EXPECT_EQ(L"", browser.Check(*grid));
  // The bound is per upload: the next one copies again.
  EXPECT_EQ(0, Save(*grid, L"<I id='b' Added='1' Parent='0' Copy='2'/><I id='c' Added='1' Parent='0' Copy='a1'/>"));
  EXPECT_EQ(2, grid->Tree->GetRowById(L"c")->GetChildCount());
  CheckTree(*grid);
}

// Beside the bound: ordinary copies of big subtrees apply, and a grid that holds more
// rows than the fixed bound may copy as many as it holds.
TEST(GridSave, OrdinaryCopiesOfBigSubtreesApply) {
  const struct {
    int children;     // of row 1
    int copies;       // rows of one upload that copy row 1's children
    int refused;
  } cases[] = {{1000, 10, 0}, {120000, 2, 1}};
  for (const auto& c : cases) {
    std::wstring data = L"<Grid><Body><B><I id='1'>";
    for (int i = 0; i < c.children; i++) data += L"<I/>";
    data += L"</I></B></Body></Grid>";
    auto grid = MakeGrid(L"<Grid><Cfg IdChars='0123456789' NumberId='1'/><Def><D Name='R' Kind='Data'/></Def></Grid>",
                         data.c_str());
    std::wstring rows;
    for (int k = 1; k <= c.copies; k++) rows += L"<I id='c" + std::to_wstring(k) + L"' Added='1' Parent='0' Copy='1'/>";
    EXPECT_EQ(c.refused, Save(*grid, rows)) << c.children;
    for (int k = 1; k <= c.copies - c.refused; k++)
      EXPECT_EQ(c.children, grid->Tree->GetRowById((L"c" + std::to_wstring(k)).c_str())->GetChildCount()) << k;
    EXPECT_EQ(1 + c.children + (c.copies - c.refused) * (c.children + 1), RowCount(*grid)) << c.children;
  }
}

// A new row's id of 20,000 digits became the id that the scheme counted from, and each
// row added later with a taken id got one of 20,001 digits (4,000 of them took 1.6 GB).
// An id longer than 255 characters is refused on an added row, and on a change row that
// names no row; the host's rows with long ids are changed as before, and a taken id is
// replaced by one after the grid's ids of the scheme, not after a long one.
TEST(GridSave, LongIdsAreRefusedOnNewRows) {
  const std::wstring hostLong(300, L'7');
  const std::wstring data = L"<Grid><Body><B><I id='1'/><I id='" + hostLong + L"'/></B></Body></Grid>";
  const std::wstring l255(255, L'5'), l256(256, L'5'), l20000(20000, L'5');
  const struct {
    std::wstring rows;
    int refused;
    const wchar_t* held;  // the id of a row that must be there afterwards
  } cases[] = {
      {L"<I id='" + l256 + L"' Added='1' Parent='0'/>", 1, L"1"},
      {L"<I id='" + l20000 + L"' Added='1' Parent='0'/><I id='1' Added='1' Parent='0'/>", 1, L"2"},
      {L"<I id='" + l256 + L"' A='5'/>", 1, L"1"},
      {L"<I id='" + l255 + L"' Added='1' Parent='0'/>", 0, l255.c_str()},
      {L"<I id='" + hostLong + L"' A='5'/><I id='1' Added='1' Parent='0'/>", 0, L"2"},
  };
  for (const auto& c : cases) {
    auto grid = MakeSaveGrid(L"", data.c_str());
    TRecordModel browser(*grid);
    EXPECT_EQ(c.refused, Save(*grid, c.rows, TGrid::SaveRecordChanges | TGrid::SaveRecordNewIds)) << c.rows.size();
    EXPECT_NE(nullptr, grid->Tree->GetRowById(c.held)) << c.rows.size();
    EXPECT_EQ(nullptr, grid->Tree->GetRowById(l256.c_str()));
    EXPECT_EQ(nullptr, grid->Tree->GetRowById(l20000.c_str()));
    EXPECT_EQ(std::wstring::npos, Record(*grid).find(l256)) << c.rows.size();
    EXPECT_EQ(L"", browser.Check(*grid)) << c.rows.size();
    CheckTree(*grid);
  }
  // The host's row with a long id took the plain change.
  auto grid = MakeSaveGrid(L"", data.c_str());
  EXPECT_EQ(0, Save(*grid, L"<I id='" + hostLong + L"' A='5'/>"));
  EXPECT_EQ(5, grid->Tree->GetRowById(hostLong.c_str())->GetInt(L"A"));
}

// An added row refused after the id pass (here for its markup) left the rows that named
// it, with its new id, as their Parent: the record placed n2 below row 4, which exists
// nowhere, and the grid put it at the end of the last page. A change row whose Parent,
// Next, Prev or Copy names a refused added row is refused with it, and so on down.
TEST(GridSave, RowsNamingARefusedAddedRowAreRefusedWithIt) {
  const wchar_t* data = L"<Grid><Body><B><I id='1'/><I id='2'/><I id='3'/></B></Body></Grid>";
  const wchar_t* refused = L"<I id='1' Added='1' Parent='0' AExportValue='&lt;b&gt;'/>";
  const struct {
    const wchar_t* rows;
    int refused;
    const wchar_t* pages;
  } cases[] = {
      {L"<I id='n2' Added='1' Parent='1' A='kid'/>", 2, L"B(I#1,I#2,I#3)"},
      {L"<I id='n2' Added='1' Parent='1'/><I id='n3' Added='1' Next='n2'/><I id='n4' Added='1' Parent='0' Copy='n3'/>"
       L"<I id='n5' Added='1' Prev='n4'/><I id='2' Moved='1' Parent='n2'/>",
       6, L"B(I#1,I#2,I#3)"},
      // Rows placed by an applied row, or by the grid's rows, still apply.
      {L"<I id='n2' Added='1' Parent='2'/><I id='n3' Added='1' Parent='n2'/>", 1, L"B(I#1,I#2(I#n2(I#n3)),I#3)"},
  };
  for (const auto& c : cases) {
    for (bool first : {true, false}) {
      // The ordinary case: the same rows after an added row that applies.
      auto grid = MakeSaveGrid(L"", data);
      TRecordModel browser(*grid);
      const std::wstring rows = (first ? refused : L"<I id='1' Added='1' Parent='0'/>") + std::wstring(c.rows);
      EXPECT_EQ(first ? c.refused : 0, Save(*grid, rows, TGrid::SaveRecordChanges | TGrid::SaveRecordNewIds)) << rows;
      if (first) {
        EXPECT_EQ(std::wstring(L"Body(") + c.pages + L")", Pages(*grid)) << rows;
        EXPECT_EQ(std::wstring::npos, Record(*grid).find(L"NewId")) << rows;
      }
      EXPECT_EQ(L"", browser.Check(*grid)) << rows;
      CheckTree(*grid);
    }
  }
}
