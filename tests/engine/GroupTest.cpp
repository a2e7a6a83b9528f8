// Grouping: the grouping settings of Cfg, the group rows built level by level with
// every column and Cfg setting, the group default row of each level, the attributes of
// a group row, removing the group rows again, and the limits request values must not
// pass.
#include <string>
#include <vector>

#include "GridFixture.h"
#include "engine/Nodes.h"

namespace {

const wchar_t* const BaseCols =
    L"<C Name='M' Type='Text'/><C Name='A' Type='Text'/><C Name='B' Type='Text'/><C Name='N' Type='Int'/>";

std::wstring Layout(const wchar_t* colAttrs = L"", const wchar_t* defs = L"<D Name='Group' Group='1'/>",
                    const wchar_t* cols = nullptr) {
  std::wstring c = cols ? cols : BaseCols;
  if (colAttrs[0]) {
    // The attributes go to column A.
    size_t at = c.find(L"Name='A'");
    if (at != std::wstring::npos) c.insert(at + 8, std::wstring(L" ") + colAttrs);
  }
  return L"<Grid><Cfg GroupIdPrefix='G'/><Cols>" + c + L"</Cols><Def><D Name='R' CanGroup='1' CanFilter='1'/>" + defs +
         L"</Def></Grid>";
}

// Rows 1, 2, ... with the given values of column A (null: no value).
std::wstring RowsOf(std::initializer_list<const wchar_t*> values) {
  std::wstring xml = L"<Grid><Body><B>";
  int id = 1;
  for (const wchar_t* v : values) {
    xml += L"<I id='" + std::to_wstring(id++) + L"'";
    if (v) xml += std::wstring(L" A='") + v + L"'";
    xml += L"/>";
  }
  return xml + L"</B></Body></Grid>";
}

// The rows below node: a row by its id, a group row by its id with its rows in
// brackets; withDef shows each group row's default row before its id.
std::wstring Rows(const TNode* node, bool withDef = false) {
  std::wstring s;
  for (const TNode* row = node->FirstChild; row; row = row->Next) {
    if (!s.empty()) s += L",";
    if (withDef && (row->Flags & FGrouped)) s += std::wstring(row->GetString(L"Def")) + L":";
    s += row->GetId();
    if (row->FirstChild) s += L"(" + Rows(row, withDef) + L")";
  }
  return s;
}

struct GroupGrid {
  std::unique_ptr<TGrid> Grid;
  GroupGrid(const std::wstring& layout, const std::wstring& data) : Grid(MakeGrid(layout.c_str(), data.c_str())) {}
  TNode* Page() const { return Grid->Body->FirstChild; }
  // Sets Cfg attributes from name=value pairs separated by blanks.
  void Cfg(const std::wstring& settings) {
    size_t p = 0;
    while (p < settings.size()) {
      size_t end = settings.find(L' ', p);
      if (end == std::wstring::npos) end = settings.size();
      std::wstring item = settings.substr(p, end - p);
      size_t eq = item.find(L'=');
      if (eq != std::wstring::npos) Grid->Cfg->SetString(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str());
      p = end + 1;
    }
  }
  std::wstring Group(const std::wstring& settings, bool withDef = false) {
    Cfg(settings);
    Grid->UpdateGroup();
    Grid->Group();
    return Rows(Page(), withDef);
  }
};

}  // namespace

TEST(GridGroup, UpdateGroupTakesColumnsUpToOneThatIsNone) {
  GroupGrid g(Layout(), RowsOf({L"a"}));
  struct Step {
    const wchar_t* group;
    int count;
    bool changed;
  } steps[] = {
      {L"A,X,B", 1, true}, {L"A,X,B", 1, false}, {L"A,B", 2, true}, {L",,A,,B,", 2, false},
      {L"B,A", 2, true},   {L"", 0, true},        {L"X,A", 0, false},
  };
  for (const Step& s : steps) {
    g.Grid->Cfg->SetString(L"Group", s.group);
    EXPECT_EQ(s.changed, g.Grid->UpdateGroup()) << s.group;
    EXPECT_EQ(s.count, g.Grid->GroupCount) << s.group;
  }
  g.Grid->Cfg->SetString(L"Group", L"A");
  g.Grid->Cfg->SetInt(L"MaxGroupLength", 0);
  EXPECT_TRUE(g.Grid->UpdateGroup());
  EXPECT_EQ(10000000, g.Grid->MaxGroupLength);
  g.Grid->Cfg->SetString(L"Group", L"B");
  g.Grid->Cfg->SetInt(L"MaxGroupLength", 3);
  EXPECT_TRUE(g.Grid->UpdateGroup());
  EXPECT_EQ(3, g.Grid->MaxGroupLength);
  g.Grid->ClearGroup();
  EXPECT_FALSE(g.Grid->Cfg->Has(L"Group"));

  // 33 columns: the first 32 are levels.
  std::wstring cols, list;
  for (int i = 0; i < 33; i++) {
    cols += L"<C Name='C" + std::to_wstring(i) + L"'/>";
    list += (i ? L"," : L"") + std::wstring(L"C") + std::to_wstring(i);
  }
  GroupGrid many(Layout(L"", L"", cols.c_str()), RowsOf({L"a"}));
  many.Grid->Cfg->SetString(L"Group", list.c_str());
  EXPECT_TRUE(many.Grid->UpdateGroup());
  EXPECT_EQ(32, many.Grid->GroupCount);
  EXPECT_EQ(many.Grid->Tree->GetIndex(L"C31", 0), many.Grid->GroupCols[31]);
}

TEST(GridGroup, ColumnAndCfgSettings) {
  struct Case {
    const wchar_t* colAttrs;  // of column A
    const wchar_t* defs;
    const wchar_t* cfg;
    std::initializer_list<const wchar_t*> values;
    const wchar_t* rows;
  } cases[] = {
      // A single row of its value stays outside groups, unless GroupSole.
      {L"", nullptr, L"", {L"y", L"x", L"y"}, L"2,G1(1,3)"},
      {L"GroupSole='1'", nullptr, L"", {L"y", L"x", L"y"}, L"G0(2),G1(1,3)"},
      // One group alone is dissolved, unless GroupSingle.
      {L"", nullptr, L"", {L"y", L"y", L"y"}, L"1,2,3"},
      {L"GroupSingle='1'", nullptr, L"", {L"y", L"y", L"y"}, L"G0(1,2,3)"},
      // Empty values and "0" by GroupEmpty.
      {L"GroupSingle='1'", nullptr, L"", {L"a", L"", L"0", L"a", L"0", nullptr}, L"2,6,3,5,G0(1,4)"},
      {L"GroupSingle='1' GroupEmpty='1'", nullptr, L"", {L"a", L"", L"0", L"a", L"0", nullptr}, L"2,6,G0(3,5),G1(1,4)"},
      {L"GroupEmpty='2'", nullptr, L"", {L"a", L"", L"0", L"a", L"0", nullptr}, L"G0(2,6),G1(3,5),G2(1,4)"},
      // MaxGroupLength splits a value into groups of that many rows; the last group keeps
      // its single row.
      {L"", nullptr, L"MaxGroupLength=2", {L"y", L"y", L"y", L"y", L"y"}, L"G0(1,2),G1(3,4),G2(5)"},
      // Keys ignore case like the sort, and MaxChars of the group default row cuts them.
      {L"GroupSingle='1'", nullptr, L"", {L"Y", L"y"}, L"G0(1,2)"},
      {L"CaseSensitive='1' GroupSole='1'", nullptr, L"", {L"y", L"Y"}, L"G0(2),G1(1)"},
      {L"", L"<D Name='Group' Group='1' AMaxChars='1'/>", L"", {L"ab", L"b", L"ac"}, L"G0(1,3),G1(2)"},
      // SortValue of the cell is the key when present.
      {L"GroupSingle='1'", L"<D Name='Group' Group='1'/><D Name='S' ASortValue='q'/>", L"", {L"p", L"q"}, L"G0(1,2)"},
      // Group ids by GroupIdValue.
      {L"GroupSole='1'", nullptr, L"GroupIdValue=1", {L"y", L"x", L"y"}, L"AGx(2),AGy(1,3)"},
      {L"GroupSole='1'", nullptr, L"GroupIdValue=2", {L"y", L"x", L"y"}, L"AG2(2),AG1(1,3)"},
      {L"GroupSole='1'", nullptr, L"GroupIdValue=4", {L"y", L"x", L"y"}, L"G0(2),G1(1,3)"},
      {L"GroupSole='1'", nullptr, L"GroupIdValue=5", {L"y", L"x", L"y"}, L"AGx(2),AGy(1,3)"},
      {L"GroupSole='1'", nullptr, L"GroupIdValue=6", {L"y", L"x", L"y"}, L"AG2(2),AG1(1,3)"},
      // Regression: a group id made twice (a value split by MaxGroupLength) took the id
      // of the first group row over; now the second gets a number.
      {L"", nullptr, L"GroupIdValue=1 MaxGroupLength=2", {L"y", L"y", L"y"}, L"AGy(1,2),AGy$1(3)"},
  };
  for (const Case& c : cases) {
    std::wstring defs = c.defs ? c.defs : L"<D Name='Group' Group='1'/>";
    std::wstring data = RowsOf(c.values);
    if (c.defs && std::wstring(c.defs).find(L"'S'") != std::wstring::npos) {
      // Row 1 takes its key from its default row's SortValue.
      data.replace(data.find(L"<I id='1'"), 9, L"<I id='1' Def='S'");
    }
    GroupGrid g(Layout(c.colAttrs, defs.c_str()), data);
    EXPECT_EQ(std::wstring(c.rows), g.Group(std::wstring(L"Group=A ") + c.cfg)) << c.colAttrs << " | " << c.cfg;
  }
}

TEST(GridGroup, GroupIdsNeverTakeARowsId) {
  // Regression: the counter ids 0, 1, 2 of the group rows took the ids of data rows
  // over, and deleting the group rows left those rows without a registered id.
  std::wstring data = L"<Grid><Body><B><I id='0' A='y'/><I id='1' A='x'/><I id='2' A='y'/></B></Body></Grid>";
  GroupGrid g(Layout(L"GroupSole='1'"), data);
  g.Grid->Cfg->SetString(L"GroupIdPrefix", L"");
  EXPECT_EQ(L"3(1),4(0,2)", g.Group(L"Group=A"));
  EXPECT_EQ(L"1", Str(g.Grid->Tree->GetRowById(L"1")->GetId()));
  EXPECT_EQ(nullptr, g.Grid->Tree->GetRowById(L"1")->FirstChild);
  g.Grid->Ungroup();
  EXPECT_EQ(L"1,0,2", Rows(g.Page()));
  for (const wchar_t* id : {L"0", L"1", L"2"}) {
    TNode* row = g.Grid->Tree->GetRowById(id);
    ASSERT_NE(nullptr, row) << id;
    EXPECT_EQ(std::wstring(id), row->GetId());
  }
  EXPECT_EQ(nullptr, g.Grid->Tree->GetRowById(L"3"));
}

TEST(GridGroup, CounterIdsPassOverLongRunsOfNumberedRows) {
  // Rows numbered beyond the run after which the id table is read whole. Only a row's
  // own id in plain decimal form counts as taken: a freed id, "080", "+80", "80x", a
  // number past the rows' count, and an id with another prefix leave theirs free.
  struct Case {
    const wchar_t* prefix;
    const wchar_t* groupIds;
  } cases[] = {{L"", L"50,60,80"}, {L"G", L"G50,G60,G80"}};
  for (const Case& c : cases) {
    std::wstring data = L"<Grid><Body><B>";
    for (int i = 0; i < 80; i++)
      if (i != 50)
        data += L"<I id='" + std::wstring(c.prefix) + std::to_wstring(i) + L"' A='" + std::to_wstring(i % 3 + 1) + L"'/>";
    data += L"<I id='080'/><I id='+80'/><I id='80x'/><I id='1000000'/><I id='H80'/></B></Body></Grid>";
    GroupGrid g(Layout(L"GroupSole='1'"), data);
    g.Grid->Cfg->SetString(L"GroupIdPrefix", c.prefix);
    delete g.Grid->Tree->GetRowById((std::wstring(c.prefix) + L"60").c_str());
    g.Group(L"Group=A");
    std::wstring ids;
    for (const TNode* row = g.Page()->FirstChild; row; row = row->Next)
      if (row->Flags & FGrouped) ids += (ids.empty() ? L"" : L",") + std::wstring(row->GetId());
    EXPECT_EQ(std::wstring(c.groupIds), ids) << c.prefix;
  }
}

TEST(GridGroup, DefaultRowOfEachLevel) {
  struct Case {
    const wchar_t* defs;
    const wchar_t* group;
    const wchar_t* rows;
  } cases[] = {
      // By level number, by a number counted back from the last level, by column name.
      {L"<D Name='Group' Group='1'/><D Name='L0' Group='1' GroupCol='0'/><D Name='Last' Group='1' GroupCol='-1'/>"
       L"<D Name='ByB' Group='1' GroupCol='x,B'/>",
       L"A,B,N", L"L0:G0(ByB:G1(Last:G2(1)))"},
      // "GroupLast" serves the last level; a row without GroupCol serves the others
      // before "Group".
      {L"<D Name='Group' Group='1'/><D Name='Any' Group='1'/><D Name='GroupLast' Group='1'/>", L"A,B",
       L"Any:G0(GroupLast:G1(1))"},
      // A row whose GroupCols pattern matches the grouping text comes first; one whose
      // pattern does not match is no candidate.
      {L"<D Name='Group' Group='1'/><D Name='Other' Group='1' GroupCols='|B*'/><D Name='Mine' Group='1' GroupCols='|X|A,*'/>",
       L"A,B", L"Mine:G0(Mine:G1(1))"},
      // A row whose GroupCol names no level serves none; "Group" is left.
      {L"<D Name='Group' Group='1'/><D Name='ForB' Group='1' GroupCol='7'/>", L"A,B", L"Group:G0(Group:G1(1))"},
  };
  for (const Case& c : cases) {
    std::wstring data = L"<Grid><Body><B><I id='1' A='a' B='b' N='1'/></B></Body></Grid>";
    std::wstring cols =
        L"<C Name='M'/><C Name='A' GroupSingle='1' GroupSole='1'/><C Name='B' GroupSingle='1' GroupSole='1'/>"
        L"<C Name='N' Type='Int' GroupSingle='1' GroupSole='1'/>";
    GroupGrid g(Layout(L"", c.defs, cols.c_str()), data);
    EXPECT_EQ(std::wstring(c.rows), g.Group(std::wstring(L"Group=") + c.group, true)) << c.defs;
  }
  std::wstring cols = L"<C Name='M'/><C Name='A' GroupSingle='1' GroupSole='1' GroupDef='ForA'/>";
  GroupGrid g(Layout(L"", L"<D Name='Group' Group='1'/><D Name='ForA' Group='1' GroupCol='9'/>", cols.c_str()),
              L"<Grid><Body><B><I id='1' A='a'/></B></Body></Grid>");
  EXPECT_EQ(L"ForA:G0(1)", g.Group(L"Group=A", true));
}

TEST(GridGroup, LevelsNestAndUngroupRestoresTheRows) {
  std::wstring data =
      L"<Grid><Body><B><I id='1' A='a' B='p'/><I id='2' A='b' B='q'/><I id='3' A='a' B='q'/>"
      L"<I id='4' A='a' B='p'/><I id='5' A='b' B='q'/><I id='6'/></B></Body></Grid>";
  std::wstring cols =
      L"<C Name='M'/><C Name='A' GroupSingle='1' GroupSole='1'/><C Name='B' GroupSingle='1' GroupSole='1'/>";
  GroupGrid g(Layout(L"", L"<D Name='Group' Group='1'/>", cols.c_str()), data);
  EXPECT_EQ(L"6,G0(G2(1,4),G3(3)),G1(G4(2,5))", g.Group(L"Group=A,B"));
  // Grouping again starts from the rows, not from the groups.
  EXPECT_EQ(L"6,G0(G2(1,4),G3(3)),G1(G4(2,5))", g.Group(L"Group=A,B"));
  // Rows of one value keep their own order (that of the data), whatever order an
  // earlier grouping left them in.
  EXPECT_EQ(L"6,G0(1,4),G1(2,3,5)", g.Group(L"Group=B"));
  // Each group row's rows go behind the rows outside groups, in their order.
  g.Grid->Ungroup();
  EXPECT_EQ(L"6,1,4,2,3,5", Rows(g.Page()));
  EXPECT_EQ(nullptr, g.Grid->Tree->GetRowById(L"G0"));
  EXPECT_EQ(L"6,G0(1,3,4),G1(2,5)", g.Group(L"Group=A"));
  // No grouping: Group only removes the group rows; RestoreOrder puts them back.
  EXPECT_EQ(L"6,1,3,4,2,5", g.Group(L"Group="));
  g.Grid->RestoreOrder();
  EXPECT_EQ(L"1,2,3,4,5,6", Rows(g.Page()));
}

TEST(GridGroup, RowsThatCannotGroupHaveTheirChildrenGrouped) {
  std::wstring data =
      L"<Grid><Body><B><I id='1' A='x'/><I id='P' CanGroup='0'><I id='c1' A='x'/><I id='c3' A='y'/>"
      L"<I id='c2' A='x'/></I><I id='2' A='x'/></B></Body></Grid>";
  GroupGrid g(Layout(L"GroupSingle='1'"), data);
  EXPECT_EQ(L"P(G0(c1,c2),G1(c3)),G2(1,2)", g.Group(L"Group=A"));
}

TEST(GridGroup, RowSettingsFromTheRowOrItsOwnDefaultRow) {
  // CanGroup and the key's SortValue come from the row when it has them, else from its
  // own default row; rows of several default rows interleave. Row 9, whose default row
  // is a group default row, counts as a group row: ungrouping removes it.
  std::wstring data =
      L"<Grid><Body><B><I id='1' A='x'/><I id='2' Def='S' A='x'/><I id='3' Def='T' A='x'/>"
      L"<I id='4' A='y' CanGroup='0'/><I id='5' A='x' ASortValue='y'/><I id='6' Def='S' A='y' CanGroup='1'/>"
      L"<I id='7' Def='T' A='q'/><I id='9' Def='Group' A='x'/><I id='8' A='x'/></B></Body></Grid>";
  GroupGrid g(Layout(L"GroupSingle='1' GroupSole='1'",
                     L"<D Name='Group' Group='1'/><D Name='S' CanGroup='0'/><D Name='T' CanGroup='1' ASortValue='z'/>"),
              data);
  EXPECT_EQ(L"G0(1,8),2,4,G1(5,6),G2(3,7)", g.Group(L"Group=A"));
}

TEST(GridGroup, LaterLevelsKeepTheOrderOfEarlierGroups) {
  // Regression: with ids made of row ids, the second level sorted the first level's
  // group rows by their ids, and "A10" came before "A2".
  std::wstring data =
      L"<Grid><Body><B><I id='10' A='b' B='p'/><I id='2' A='a' B='p'/><I id='11' A='b' B='p'/>"
      L"<I id='3' A='a' B='p'/></B></Body></Grid>";
  std::wstring cols = L"<C Name='M'/><C Name='A' GroupSingle='1'/><C Name='B' GroupSingle='1'/>";
  GroupGrid g(Layout(L"", L"<D Name='Group' Group='1'/>", cols.c_str()), data);
  g.Grid->Cfg->SetString(L"GroupIdPrefix", L"");
  EXPECT_EQ(L"A2(B2(2,3)),A10(B10(10,11))", g.Group(L"Group=A,B GroupIdValue=2"));
}

TEST(GridGroup, FilteredRowsInGroups) {
  struct Case {
    const wchar_t* cfg;
    std::vector<int> filtered;  // rows marked FFiltered before grouping
    const wchar_t* rows;
    const wchar_t* hidden;      // group rows that get FFiltered
  } cases[] = {
      // Regression: a group whose first row was filtered was not counted, so the one
      // other group was taken for the only one and dissolved.
      {L"", {1}, L"G0(1,2),G1(3,4)", L""},
      // A group without shown rows is hidden and not counted: the other one is the only
      // group and is dissolved.
      {L"", {1, 2}, L"G0(1,2),3,4", L"G0"},
      {L"", {1, 2, 3, 4}, L"G0(1,2),G1(3,4)", L"G0,G1"},
      // Only shown rows count towards MaxGroupLength.
      {L"MaxGroupLength=1", {1}, L"G0(1,2),G1(3),G2(4)", L""},
  };
  for (const Case& c : cases) {
    GroupGrid g(Layout(), RowsOf({L"x", L"x", L"y", L"y"}));
    for (int id : c.filtered) g.Grid->Tree->GetRowById(std::to_wstring(id).c_str())->Flags |= FFiltered;
    EXPECT_EQ(std::wstring(c.rows), g.Group(std::wstring(L"Group=A ") + c.cfg)) << c.cfg;
    std::wstring hidden;
    for (TNode* row = g.Page()->FirstChild; row; row = row->Next)
      if ((row->Flags & FGrouped) && (row->Flags & FFiltered)) hidden += (hidden.empty() ? L"" : L",") + std::wstring(row->GetId());
    EXPECT_EQ(std::wstring(c.hidden), hidden) << c.cfg;
  }
}

TEST(GridGroup, AttributesOfAGroupRow) {
  const wchar_t* layout =
      L"<Grid><Cfg GroupIdPrefix='G'/><Cols><C Name='M' Type='Text'/>"
      L"<C Name='A' Type='Enum' Related='K' Enum0='|p|q' Enum1='|r|s' GroupSingle='1' IntFormat='0'/>"
      L"<C Name='K' Type='Enum' Enum='|one|two'/><C Name='B' GroupSingle='1'/><C Name='N' Type='Int'/></Cols>"
      L"<Def><D Name='R' CanGroup='1'/>"
      L"<D Name='Group' Group='1' Kind='Data' ParentCDef='PG' EditCols='Main,N'/></Def></Grid>";
  const wchar_t* data =
      L"<Grid><Body><B AcceptDef='AD'><I id='1' A='1' K='1' B='b' N='7'/><I id='2' A='1' K='1' B='b' N='8'/>"
      L"</B></Body></Grid>";
  GroupGrid g(layout, data);
  EXPECT_EQ(L"G0(G1(1,2))", g.Group(L"Group=A,B GroupTree=2"));
  TNode* outer = g.Grid->Tree->GetRowById(L"G0");
  TNode* inner = g.Grid->Tree->GetRowById(L"G1");
  ASSERT_NE(nullptr, outer);
  ASSERT_NE(nullptr, inner);
  struct Expect {
    TNode* row;
    const wchar_t* attr;
    const wchar_t* value;
  } expects[] = {
      {outer, L"Def", L"Group"},       {outer, L"AcceptDef", L"AD"},
      {outer, L"Kind", L"Data"},       {outer, L"M", L"1"},             {outer, L"MType", L"Enum"},
      {outer, L"MIntFormat", L"0"},    {outer, L"GroupCol", L"A"},      {outer, L"AButton", L"Expand"},
      {outer, L"A", L"1"},             {outer, L"MRelated", L"K"},      {outer, L"MGroupOrig", L"A"},
      {outer, L"K", L"1"},             {outer, L"MEnum0", L"|p|q"},     {outer, L"MEnum1", L"|r|s"},
      {outer, L"MCopyTo", L"Children,A"}, {outer, L"MCanEdit", L"1"},   {outer, L"NCopyTo", L"Children,N"},
      {outer, L"NCanEdit", L"1"},      {outer, L"N", L"7"},             {outer, L"MVisible", L"1"},
      {inner, L"GroupCol", L"B"},      {inner, L"M", L"b"},             {inner, L"BButton", L"Expand"},
      {inner, L"AVisible", L"-1"},     {inner, L"CDef", L"R"},         {inner, L"MCopyTo", L"Children,B"},
  };
  for (const Expect& e : expects)
    EXPECT_EQ(std::wstring(e.value), Str(e.row->GetString(e.attr))) << Str(e.row->GetId()) << " " << e.attr;
  EXPECT_EQ(FGrouped | FState, outer->Flags);
  EXPECT_EQ(g.Grid->Defs.GetNode(L"Group", 0), outer->BaseRecord);
  // ParentCDef goes to each grouped parent, after the group rows took its CDef; and
  // ungrouping restores the page.
  EXPECT_EQ(L"PG", Str(g.Page()->GetString(L"CDef")));
  EXPECT_EQ(L"PG", Str(outer->GetString(L"CDef")));
  g.Grid->Ungroup();
  EXPECT_EQ(L"R", Str(g.Page()->GetString(L"CDef")));
  EXPECT_EQ(L"AD", Str(g.Page()->GetString(L"AcceptDef")));

  // Under child paging group rows are made collapsed; GroupTree 1 asks for an icon.
  g.Grid->ChildPaging = true;
  g.Group(L"Group=A GroupTree=1");
  outer = g.Grid->Tree->GetRowById(L"G0");
  ASSERT_NE(nullptr, outer);
  EXPECT_EQ(FGrouped, outer->Flags);
  EXPECT_EQ(L"Expand", Str(outer->GetString(L"AIcon")));
}

TEST(GridGroup, RelatedEnumerationsOfTwoColumns) {
  // A relates to K and L: each item k of K's list picks L's list Enum<k>, whose items j
  // pick A's lists Enum<k>_<j>; the group row shows them in its main column M.
  const wchar_t* layout =
      L"<Grid><Cfg GroupIdPrefix='G'/><Cols><C Name='M'/>"
      L"<C Name='A' Type='Enum' Related='K,L' Enum0_0='|x' Enum0_1='|y' Enum1_0='|z' GroupSingle='1'/>"
      L"<C Name='K' Type='Enum' Enum='|one|two'/><C Name='L' Type='Enum' Enum0='|a|b' Enum1='|c'/></Cols>"
      L"<Def><D Name='R' CanGroup='1'/><D Name='Group' Group='1'/></Def></Grid>";
  GroupGrid g(layout, L"<Grid><Body><B><I id='1' A='3' K='1' L='2'/></B></Body></Grid>");
  EXPECT_EQ(L"G0(1)", g.Group(L"Group=A"));
  TNode* group = g.Grid->Tree->GetRowById(L"G0");
  ASSERT_NE(nullptr, group);
  struct Expect {
    const wchar_t* attr;
    const wchar_t* value;
  } expects[] = {{L"MRelated", L"K,L"}, {L"K", L"1"},        {L"L", L"2"},          {L"MEnum0_0", L"|x"},
                 {L"MEnum0_1", L"|y"},  {L"MEnum1_0", L"|z"}, {L"MEnum1_1", L""},    {L"MEnum0", L""}};
  for (const Expect& e : expects) EXPECT_EQ(std::wstring(e.value), Str(group->GetString(e.attr))) << e.attr;
}

TEST(GridGroup, MainColumnAndSortWhileGrouped) {
  GroupGrid g(Layout(L"GroupSingle='1'"), RowsOf({L"a", L"b"}));
  const int colN = g.Grid->Tree->GetIndex(L"N", 1);
  g.Cfg(L"Sorting=1 Sort=N");
  g.Grid->UpdateSort();
  g.Group(L"Group=A");
  // Regression: while grouped the keys saved at load (none here) were in effect when
  // the grouping changed in that request and the requested ones otherwise, so the same
  // request sorted the rows in the groups or not by what came before. The requested
  // keys are in effect, grouped or not.
  ASSERT_EQ(1, g.Grid->SortCount);
  EXPECT_EQ(colN, g.Grid->SortCols[0]);
  EXPECT_EQ(L"M", Str(g.Grid->Cfg->GetString(L"MainCol")));
  g.Group(L"Group=");
  ASSERT_EQ(1, g.Grid->SortCount);
  EXPECT_EQ(colN, g.Grid->SortCols[0]);

  struct Case {
    const wchar_t* cfg;
    int sortType;  // -1: no GroupSortMain key
    const wchar_t* main;
  } cases[] = {
      {L"GroupSortMain=1", 0, L"M"},
      {L"GroupSortMain=2", 1, L"M"},
      // Flags beyond direction, locale and case would ask for tables the key lacks.
      {L"GroupSortMain=9", 0, L"M"},
      {L"GroupSortMain=-1", 6, L"M"},
      // Regression: the lowest integer minus one overflowed (undefined behaviour).
      {L"GroupSortMain=-2147483648", 7, L"M"},
      {L"GroupSortMain=2147483647", 6, L"M"},
      {L"GroupSortMain=4294967296", 6, L"M"},
      // A GroupMain that is no column is passed over.
      {L"GroupSortMain=0 GroupMain=Nope", -1, L"M"},
      {L"GroupMain=B", -1, L"B"},
  };
  for (const Case& c : cases) {
    GroupGrid h(Layout(L"GroupSingle='1'"), RowsOf({L"a", L"b"}));
    h.Group(std::wstring(L"Group=A ") + c.cfg);
    EXPECT_EQ(std::wstring(c.main), Str(h.Grid->Cfg->GetString(L"MainCol"))) << c.cfg;
    if (c.sortType < 0) {
      EXPECT_EQ(0, h.Grid->SortCount) << c.cfg;
      continue;
    }
    ASSERT_EQ(1, h.Grid->SortCount) << c.cfg;
    EXPECT_EQ(h.Grid->Tree->GetIndex(L"M", 1), h.Grid->SortCols[0]) << c.cfg;
    EXPECT_EQ(c.sortType, h.Grid->SortTypes[0]) << c.cfg;
    // Ungrouping restores the main column saved at load.
    h.Grid->Ungroup();
    EXPECT_EQ(L"", Str(h.Grid->Cfg->GetString(L"MainCol"))) << c.cfg;
  }
  // A group default row's GroupMain is taken when it names a column.
  GroupGrid d(Layout(L"GroupSingle='1'", L"<D Name='Group' Group='1' GroupMain='N'/>"), RowsOf({L"a"}));
  d.Group(L"Group=A");
  EXPECT_EQ(L"N", Str(d.Grid->Cfg->GetString(L"MainCol")));
}

TEST(GridGroup, EditColumnsKeepTheirFirst128EntriesWhole) {
  // Regression: EditCols of more than 128 items, or items of more than 63 characters,
  // were written past the edit entries.
  std::wstring longName(100, L'L');
  std::wstring cols = L"<C Name='M'/><C Name='A' GroupSingle='1'/><C Name='" + longName + L"'/>";
  std::wstring edit = longName;
  for (int i = 0; i < 200; i++) {
    wchar_t name[8];
    swprintf(name, 8, L"E%03d", i);
    edit += std::wstring(L",") + name;
  }
  std::wstring defs = L"<D Name='Group' Group='1' EditCols='" + edit + L"'/>";
  GroupGrid g(Layout(L"", defs.c_str(), cols.c_str()), RowsOf({L"a"}));
  g.Group(L"Group=A");
  TNode* group = g.Grid->Tree->GetRowById(L"G0");
  ASSERT_NE(nullptr, group);
  EXPECT_EQ(L"Children," + longName, Str(group->GetString(longName.c_str(), L"CopyTo")));
  EXPECT_EQ(L"Children,E126", Str(group->GetString(L"E126CopyTo")));
  EXPECT_FALSE(group->Has(L"E127CopyTo"));
}

TEST(GridGroup, DeepNestingIsGroupedWithoutRecursion) {
  GroupGrid g(Layout(L"GroupSingle='1'"), L"<Grid><Body><B/></Body></Grid>");
  TTree* tree = g.Grid->Tree;
  TNode* defR = g.Grid->Defs.GetNode(L"R", 0);
  const int depth = 100000;
  TNode* top = tree->CreateElement(L"I");
  top->BaseRecord = defR;
  top->SetInt(L"CanGroup", 0);
  for (const wchar_t* v : {L"x", L"x"}) {
    TNode* leaf = tree->CreateElement(L"I");
    leaf->BaseRecord = defR;
    leaf->SetString(L"A", v);
    top->AppendChild(leaf);
  }
  for (int i = 0; i < depth; i++) {
    TNode* row = tree->CreateElement(L"I");
    row->BaseRecord = defR;
    row->SetInt(L"CanGroup", 0);
    row->AppendChild(top);
    top = row;
  }
  g.Page()->AppendChild(top);
  g.Cfg(L"Group=A");
  g.Grid->UpdateGroup();
  g.Grid->Group();
  TNode* bottom = top;
  while (bottom->FirstChild && !(bottom->FirstChild->Flags & FGrouped)) bottom = bottom->FirstChild;
  ASSERT_NE(nullptr, bottom->FirstChild);
  EXPECT_EQ(2, bottom->FirstChild->GetChildCount());
  g.Grid->Ungroup();
  EXPECT_EQ(2, bottom->GetChildCount());
  EXPECT_FALSE(bottom->FirstChild->Flags & FGrouped);
}

TEST(GridGroup, LongListsGroupedThroughTheirSortedOrder) {
  // Lists long enough to be read in blocks and sorted by their key bytes: every row
  // lands in its group in its own order, rows keep their children, and a row that
  // cannot group, whose own long list is grouped in between, keeps its place.
  const int rows = 3000, keys = 37, children = 200, childKeys = 13;
  auto key = [](int k) { return std::wstring(L"k") + (k < 10 ? L"0" : L"") + std::to_wstring(k); };
  std::wstring data = L"<Grid><Body><B>";
  std::vector<std::vector<std::wstring>> byKey(keys), byChildKey(childKeys);
  std::wstring empty;
  for (int i = 1; i <= rows; i++) {
    const std::wstring id = std::to_wstring(i);
    if (i == 7) {
      data += L"<I id='7' Def='N'>";
      for (int j = 1; j <= children; j++) {
        const int k = (j * 5) % childKeys;
        data += L"<I id='c" + std::to_wstring(j) + L"' Def='R' A='" + key(k) + L"'/>";
        byChildKey[k].push_back(L"c" + std::to_wstring(j));
      }
      data += L"</I>";
      empty += L"7(";
      for (int k = 0; k < childKeys; k++) {
        if (k) empty += L",";
        empty += L"G" + std::to_wstring(k) + L"(";
        for (size_t r = 0; r < byChildKey[k].size(); r++) empty += (r ? L"," : L"") + byChildKey[k][r];
        empty += L")";
      }
      empty += L"),";
    } else if (i % 50 == 0) {
      data += L"<I id='" + id + L"'/>";
      empty += id + L",";
    } else if (i == 11) {
      const int k = (i * 7) % keys;
      data += L"<I id='11' A='" + key(k) + L"'><I id='d1' Def='R'/><I id='d2' Def='R'/></I>";
      byKey[k].push_back(L"11(d1,d2)");
    } else {
      const int k = (i * 7) % keys;
      data += L"<I id='" + id + L"' A='" + key(k) + L"' N='" + std::to_wstring((i * 31) % 1000) + L"'/>";
      byKey[k].push_back(id);
    }
  }
  data += L"</B></Body></Grid>";
  std::wstring expected = empty;
  for (int k = 0; k < keys; k++) {
    expected += (k ? L",G" : L"G") + std::to_wstring(childKeys + k) + L"(";
    for (size_t r = 0; r < byKey[k].size(); r++) expected += (r ? L"," : L"") + byKey[k][r];
    expected += L")";
  }
  GroupGrid g(Layout(L"", L"<D Name='Group' Group='1'/><D Name='N' CanGroup='0'/>"), data);
  EXPECT_EQ(expected, g.Group(L"Group=A"));
  // Again from the order the ungrouping leaves.
  EXPECT_EQ(expected, g.Group(L"Group=A"));
  // And from the order a sort by another column leaves.
  g.Grid->Ungroup();
  g.Cfg(L"Sorting=1 Sort=N");
  g.Grid->UpdateSort();
  g.Grid->Sort();
  ASSERT_EQ(L"2129", std::wstring(g.Page()->LastChild->GetId()));
  EXPECT_EQ(expected, g.Group(L"Group=A"));
}

TEST(GridGroup, UngroupKeepsTheOrderOfNestedGroupsAndLoneRows) {
  // Group rows hold group rows and lone rows side by side, and a row that cannot group
  // holds group rows of its own; ungrouping empties each group row to the end of its
  // parent in turn, then those of the rows moved so, and so on.
  std::wstring data =
      L"<Grid><Body><B><I id='1' A='a' B='p'/><I id='2' A='b' B='q'/><I id='3' A='a' B='q'/>"
      L"<I id='4' A='a' B='p'/><I id='5' A='b' B='r'/><I id='6' A='a' B='o'/><I id='7' A='a' B='q'/>"
      L"<I id='P' CanGroup='0'><I id='c1' A='a' B='p'/><I id='c2' A='a' B='q'/><I id='c3' A='b' B='p'/>"
      L"<I id='c4' A='a' B='p'/></I><I id='8' A='b' B='q'/><I id='9' A='c' B='p'/></B></Body></Grid>";
  std::wstring cols = L"<C Name='M'/><C Name='A' GroupSingle='1'/><C Name='B' GroupSingle='1' GroupSole='0'/>";
  GroupGrid g(Layout(L"", L"<D Name='Group' Group='1'/>", cols.c_str()), data);
  EXPECT_EQ(L"P(G0(G5(c1,c4),G6(c2)),G1(G7(c3))),G2(6,G9(1,4),G10(3,7)),G3(G11(2,8),G12(5)),G4(G13(9))",
            g.Group(L"Group=A,B"));
  g.Grid->Ungroup();
  EXPECT_EQ(L"P(c1,c4,c2,c3),6,1,4,3,7,2,8,5,9", Rows(g.Page()));
  for (const wchar_t* id : {L"G0", L"G5", L"G13"}) EXPECT_EQ(nullptr, g.Grid->Tree->GetRowById(id)) << id;
  for (const wchar_t* id : {L"1", L"6", L"c3"}) EXPECT_FALSE(g.Grid->Tree->GetRowById(id)->Parent->Flags & FGrouped) << id;
}

TEST(GridGroup, EqualKeyTextsOfANumberColumnMakeOneGroupRow) {
  // Regression: the grouping of a number column sorted by value with ties in the rows'
  // own order, so that 5 and 05 (one value, two key texts) alternated and every row
  // opened a group row of its own. Equal values now stand ordered by key text.
  const wchar_t* const cols = L"<C Name='M' Type='Text'/><C Name='A' Type='Int'/>";
  const wchar_t* const floatCols = L"<C Name='M' Type='Text'/><C Name='A' Type='Float'/>";
  struct Case {
    const wchar_t* cols;
    const wchar_t* colAttrs;
    const wchar_t* cfg;
    std::initializer_list<const wchar_t*> values;
    const wchar_t* rows;
  } cases[] = {
      {cols, L"", L"", {L"5", L"05", L"5", L"05"}, L"G0(2,4),G1(1,3)"},
      // Plain numbers keep the order of their values.
      {cols, L"", L"", {L"10", L"9", L"10", L"9", L"-1"}, L"5,G1(2,4),G2(1,3)"},
      // The reader takes 10.0 as the number 10, whose text is 10.
      {cols, L"", L"", {L"10", L"9", L"10.0", L"9", L"09", L"-0", L"0"}, L"6,7,5,G2(2,4),G3(1,3)"},
      // Empty values and texts that are no number read as 0.
      {cols, L"GroupEmpty='2'", L"", {L"0", nullptr, L"x", L"", L"0", L"x"}, L"G0(2,4),G1(1,5),G2(3,6)"},
      {floatCols, L"", L"", {L"0.5", L".5", L"0.50", L"0.5", L".5", L"1e0", L"1", L"1"}, L"G0(2,5),G1(1,3,4),G2(7,8),G3(6)"},
      // With the id as a second key the key text still comes first.
      {cols, L"", L"GroupIdValue=2", {L"5", L"05", L"5", L"05"}, L"AG2(2,4),AG1(1,3)"},
  };
  for (const Case& c : cases) {
    GroupGrid g(Layout(c.colAttrs, L"<D Name='Group' Group='1'/>", c.cols), RowsOf(c.values));
    EXPECT_EQ(std::wstring(c.rows), g.Group(std::wstring(L"Group=A ") + c.cfg)) << c.colAttrs << " | " << c.cfg;
  }

  // The same in a list long enough to be sorted by the bits of its keys.
  std::wstring data = L"<Grid><Body><B>";
  const wchar_t* const texts[] = {L"7", L"07", L"+7", L"3"};
  std::wstring groups[4];
  for (int i = 1; i <= 2000; i++) {
    const int k = i % 4;
    data += L"<I id='" + std::to_wstring(i) + L"' A='" + texts[k] + L"'/>";
    groups[k] += (groups[k].empty() ? L"" : L",") + std::to_wstring(i);
  }
  data += L"</B></Body></Grid>";
  GroupGrid g(Layout(L"", L"<D Name='Group' Group='1'/>", cols), data);
  // 3, then 7 by key text: "+7", "07", "7".
  EXPECT_EQ(L"G0(" + groups[3] + L"),G1(" + groups[2] + L"),G2(" + groups[1] + L"),G3(" + groups[0] + L")",
            g.Group(L"Group=A"));

  // A double is written rounded to the tree's precision (0.1235), a text as it is.
  GroupGrid rounded(Layout(L"", L"<D Name='Group' Group='1'/>", floatCols), RowsOf({L"0.123456", L"x", L"0.123456", L"x"}));
  for (const wchar_t* id : {L"2", L"4"}) rounded.Grid->Tree->GetRowById(id)->SetString(L"A", L"0.123456");
  EXPECT_EQ(L"G0(2,4),G1(1,3)", rounded.Group(L"Group=A"));
}
