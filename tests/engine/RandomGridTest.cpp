// Random layouts and requests from the grid vocabulary: whatever the sources hold,
// normalisation leaves the shape the engine relies on, and no list keeps a node that
// was deleted (the sanitizer builds check the latter).
#include <random>
#include <string>

#include "GridFixture.h"

namespace {

class RandomText {
public:
  // The seed fixes the Mersenne Twister sequence, so the same seed always yields the same layouts
  // and requests, and a failing round can be reproduced.
  explicit RandomText(unsigned seed) : Random(seed) {}

  // Returns a value in [0, n); n must be positive, because n = 0 would divide by zero.
  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }
  // Picks one item of the list by a random index; the list must not be empty.
  const wchar_t* Pick(std::initializer_list<const wchar_t*> items) { return items.begin()[Pick(static_cast<int>(items.size()))]; }

  std::wstring Attributes() {
    std::wstring s;
    // Zero to three attributes. Names are drawn independently, so one element may carry the same
    // attribute twice, and the parser sees duplicates too.
    int count = Pick(4);
    for (int i = 0; i < count; i++) {
      const wchar_t* name = Pick({L"Name", L"Def", L"CDef", L"Kind", L"Cells", L"id", L"Type", L"Format", L"EnumX",
                                  L"Calculate", L"Session", L"Paging", L"ChildPaging", L"Precision",
                                  L"MaxChildrenOffline", L"PagesCreated", L"Formula", L"Hirji", L"TimeZone"});
      const wchar_t* value = Pick({L"A", L"B", L"C", L"R", L"X", L"Fixed", L"Filter", L"User", L"Group", L"I", L"H",
                                   L"1", L"3", L"-1", L"0", L"12", L"", L"Head", L"Cfg", L"Int"});
      s += L" ";
      s += name;
      s += L"='";
      s += value;
      s += L"'";
    }
    return s;
  }

  std::wstring Element(const wchar_t* name, int depth) {
    std::wstring s = L"<";
    s += name;
    s += Attributes();
    // Source passes depth 3, so a section's children nest down to depth 0, where elements always
    // get no children and close themselves ("<I/>").
    int children = depth > 0 ? Pick(4) : 0;
    if (!children) return s + L"/>";
    s += L">";
    for (int i = 0; i < children; i++) s += Element(Pick({L"I", L"D", L"C", L"B", L"U", L"F", L"Format"}), depth - 1);
    return s + L"</" + name + L">";
  }

  std::wstring Source() {
    std::wstring s = L"<Grid" + Attributes() + L">";
    // From zero to seven sections, with repeats allowed, so a source may lack Body, Cfg or IO
    // entirely; the checks below expect normalisation to supply them.
    int sections = Pick(8);
    for (int i = 0; i < sections; i++)
      s += Element(Pick({L"Cols", L"LeftCols", L"RightCols", L"Def", L"DefCols", L"Head", L"Foot", L"Solid",
                         L"Filters", L"Body", L"Cfg", L"IO", L"Toolbar", L"Header", L"Root", L"Lang"}),
                   3);
    return s + L"</Grid>";
  }

private:
  std::mt19937 Random;
};

// Climbs each listed node's Parent chain; a node cut off from the tree ends at some other top and
// fails the comparison with the root.
void CheckLinked(TGrid& grid, const TNodeList& list) {
  for (int i = 0; i < list.Count; i++) {
    TNode* node = list.Items[i];
    while (node->Parent) node = node->Parent;
    EXPECT_EQ(grid.Tree->Root, node);
  }
}

}  // namespace

TEST(GridRandom, NormalisedShapeHolds) {
  // A fixed seed makes all 400 rounds the same on every run.
  RandomText random(20261214);
  for (int round = 0; round < 400; round++) {
    std::wstring layout = random.Source(), data = random.Source();
    // The conversion to std::string narrows each wchar_t, which is enough here because the
    // vocabulary is plain ASCII.
    SCOPED_TRACE(testing::Message() << "layout " << std::string(layout.begin(), layout.end()) << "\ndata "
                                    << std::string(data.begin(), data.end()));
    auto grid = MakeGrid(layout.c_str(), data.c_str());
    TNode* root = grid->Tree->Root;
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(root, grid->IO->Parent);
    ASSERT_NE(nullptr, grid->Body);
    ASSERT_NE(nullptr, grid->Body->FirstChild);
    EXPECT_NE(L"", Str(grid->Body->FirstChild->GetString(L"CDef")));
    EXPECT_EQ(root, grid->Cfg->Parent);
    ASSERT_NE(nullptr, grid->Defs.GetNode(L"C", 0));
    ASSERT_NE(nullptr, grid->Defs.GetNode(L"R", 0));
    for (TNode* page = grid->Body->FirstChild; page; page = page->Next)
      for (TNode* row = page->FirstChild; row; row = row->Next) EXPECT_NE(nullptr, row->BaseRecord);
    CheckLinked(*grid, grid->FixedRows);
    CheckLinked(*grid, grid->FilterRows);
    CheckLinked(*grid, grid->SpaceRows);
    for (int i = 0; i < grid->Cols.Count(); i++) {
      if (TNode* col = grid->Cols.GetNode(i)) {
        // A column node's grandparent must be the root.
        EXPECT_EQ(root, col->Parent->Parent);
      }
    }
    EXPECT_GE(grid->Tree->Precision, 1);
    EXPECT_GE(grid->Tree->ChildThreshold, 0);
    // A request of the same vocabulary merges without harm.
    std::wstring request = random.Source();
    // Merging a request must keep the same root node.
    EXPECT_TRUE(grid->AddCfg(request.c_str()));
    EXPECT_EQ(root, grid->Tree->Root);
  }
}
