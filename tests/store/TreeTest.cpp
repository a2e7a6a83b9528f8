// The node tree: construction, links, counting and finding children, ids, teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/Tree.h"

namespace {

// The names of a node's children, in order, with the first and last links checked.
std::wstring Children(const TNode* node) {
  // Each child's name is appended in sibling order, so children named a, b and c give L"abc";
  // single-letter names keep this string readable.
  std::wstring names;
  const TNode* prev = nullptr;
  for (const TNode* c = node->FirstChild; c; c = c->Next) {
    // Following Next, every child's Prev must be the child visited just before it, or nullptr for
    // the first, so the backward links are checked against the forward ones.
    EXPECT_EQ(prev, c->Prev);
    EXPECT_EQ(node, c->Parent);
    names += c->GetName();
    prev = c;
  }
  // After the loop prev is the last child reached, or nullptr when there is none, so a childless
  // node must also have a null LastChild.
  EXPECT_EQ(prev, node->LastChild);
  return names;
}

// Every test on this fixture gets a fresh tree whose root is named Grid; nodes still linked below
// Tree.Root at the end are freed with the tree, while detached ones are deleted by the test
// itself.
class TreeTest : public ::testing::Test {
protected:
  TTree Tree{L"Grid"};
  // The node is made through the tree and linked as the parent's last child before it is returned.
  TNode* Add(TNode* parent, const wchar_t* name) {
    TNode* n = Tree.CreateElement(name);
    parent->AppendChild(n);
    return n;
  }
};

TEST(TreeSetup, NewTreeHasPredefinedNamesAndDefaults) {
  TTree tree(L"Grid");
  ASSERT_NE(nullptr, tree.Root);
  EXPECT_STREQ(L"Grid", tree.Root->GetName());
  EXPECT_EQ(&tree, tree.Root->OwnerTree);
  EXPECT_EQ(FState, tree.Root->Flags);
  // The names are listed in slot order, so names[i] belongs to slot i.
  const wchar_t* names[] = {L"#Name", L"#Type", L"#Text", L"id", L"Expanded", L"Def"};
  const int indexes[] = {IndexName, IndexType, IndexText, IndexId, IndexExpanded, IndexDef};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(indexes[i], tree.GetIndex(names[i], 0)) << i;
    // Each predefined index holds its slot in both 16-bit halves; for slot 1, IndexType is 1 | (1
    // << 16) = 65537.
    EXPECT_EQ(i | (i << 16), indexes[i]);
    // Mode 1 and mode 2 give back the same name here, as both halves hold the same slot.
    EXPECT_STREQ(names[i], tree.GetName(indexes[i], 1));
    EXPECT_STREQ(names[i], tree.GetName(indexes[i], 2));
  }
  EXPECT_EQ(IndexId, tree.IdIndex);
  EXPECT_EQ(IndexExpanded, tree.ExpandedIndex);
  EXPECT_EQ(IndexDef, tree.DefIndex);
  EXPECT_EQ(-1, tree.AggChildrenIndex);
  EXPECT_EQ(10000, tree.Precision);
  EXPECT_EQ(3, tree.ChildThreshold);
  EXPECT_EQ(0, tree.TimeZone);
  EXPECT_EQ(0, tree.Hirji);
  EXPECT_EQ(nullptr, tree.Format);
  // A new tree's scratch position starts at Tmp, and TmpEnd lies TmpSize characters further on.
  EXPECT_EQ(tree.Tmp, tree.TmpPos);
  EXPECT_EQ(tree.Tmp + TTree::TmpSize, tree.TmpEnd);
  // With a null root name no root node is made; tests that need only the name table or the scratch
  // ring build their trees this way.
  TTree bare(nullptr);
  EXPECT_EQ(nullptr, bare.Root);
}

TEST(TreeSetup, IndexModesAndSpecIndexes) {
  TTree tree(nullptr);
  // Mode 1 adds a missing name; with the six predefined names in slots 0 to 5, A takes slot 6 in
  // both halves, 6 | (6 << 16) = 393222.
  int both = tree.GetIndex(L"A", 1);
  EXPECT_EQ(6 | (6 << 16), both);
  // Mode 0 only looks up, so an unknown name gives -1 and is not added.
  EXPECT_EQ(-1, tree.GetIndex(L"B", 0));
  int low = tree.GetSpecIndex(L"B", 1);
  // With mode 1 GetSpecIndex fills the low half only: B gets low slot 7 and the high half is all
  // ones.
  EXPECT_EQ(0xFFFF0007u, (unsigned)low);
  int high = tree.GetSpecIndex(L"C", L"Type", 2);
  // With mode 2 the high half gets slot 7 as well, so after A took 6 in both halves, low and high
  // slots are numbered apart.
  EXPECT_EQ(7, high >> 16);
  // The two parts are stored joined and mode 0 reads them back as CType, while mode 1 gives
  // nullptr for this index.
  EXPECT_STREQ(L"CType", tree.GetName(high, 0));
  EXPECT_EQ(nullptr, tree.GetName(high, 1));
  // Looking up the same two parts in mode 0 finds the index made above instead of adding another.
  EXPECT_EQ(high, tree.GetIndex(L"C", L"Type", 0));
}

// Counts every node the factory makes; the test that reads it resets it first.
int Made = 0;
TNode* CountingFactory() {
  Made++;
  return new TNode();
}

TEST(TreeSetup, NodesComeFromTheTreesFactory) {
  Made = 0;
  // The root comes from the factory too, so one node exists before any element is created.
  TTree tree(L"Grid", CountingFactory);
  EXPECT_EQ(1, Made);
  TNode* n = tree.CreateElement(L"I");
  EXPECT_EQ(2, Made);
  tree.Root->AppendChild(n);
  TNode* copy = n->CopyNode(&tree, false);
  EXPECT_EQ(3, Made);
  delete copy;
  // With no target tree the copy still comes from the factory, once, and gets an owner tree of its
  // own.
  TNode* elsewhere = n->CopyNode(nullptr, false);
  EXPECT_EQ(4, Made);
  // That new owner tree carries the source tree's factory; the test frees the copy and then the
  // tree.
  TTree* made = elsewhere->OwnerTree;
  EXPECT_EQ(CountingFactory, made->NodeFactory);
  delete elsewhere;
  delete made;
}

TEST_F(TreeTest, AppendMovesAndKeepsOrder) {
  TNode* a = Add(Tree.Root, L"a");
  TNode* b = Add(Tree.Root, L"b");
  TNode* c = Add(Tree.Root, L"c");
  EXPECT_EQ(L"abc", Children(Tree.Root));
  // Appending the node that is already last returns it and leaves the order unchanged.
  EXPECT_EQ(c, Tree.Root->AppendChild(c));
  EXPECT_EQ(L"abc", Children(Tree.Root));
  // Moving a child elsewhere updates its old parent's first and last links.
  TNode* d = Add(a, L"d");
  // d moves from a to b; it was a's only child, so both of a's child links go back to nullptr.
  EXPECT_EQ(d, b->AppendChild(d));
  EXPECT_EQ(nullptr, a->FirstChild);
  EXPECT_EQ(nullptr, a->LastChild);
  EXPECT_EQ(a, b->AppendChild(a));
  EXPECT_EQ(L"bc", Children(Tree.Root));
  EXPECT_EQ(L"da", Children(b));
  // PrependNode takes c out of the root's list and puts it in front of b's children.
  EXPECT_EQ(c, b->PrependNode(c));
  EXPECT_EQ(L"b", Children(Tree.Root));
  EXPECT_EQ(L"cda", Children(b));
}

TEST_F(TreeTest, InsertBeforeAndAfter) {
  TNode* a = Add(Tree.Root, L"a");
  TNode* b = Add(Tree.Root, L"b");
  TNode* x = Tree.CreateElement(L"x");
  // With no reference node InsertBefore appends at the end, giving a, b, x.
  EXPECT_EQ(x, Tree.Root->InsertBefore(x, nullptr));
  EXPECT_EQ(L"abx", Children(Tree.Root));
  // With no reference InsertAfter puts the node first; x, already a child, moves from the end to
  // the front.
  EXPECT_EQ(x, Tree.Root->InsertAfter(x, nullptr));
  EXPECT_EQ(L"xab", Children(Tree.Root));
  EXPECT_EQ(x, Tree.Root->InsertBefore(x, b));
  EXPECT_EQ(L"axb", Children(Tree.Root));
  EXPECT_EQ(x, Tree.Root->InsertAfter(x, b));
  EXPECT_EQ(L"abx", Children(Tree.Root));
  // a goes before x, giving b, a, x; then b goes after x, giving a, x, b.
  EXPECT_EQ(a, Tree.Root->InsertBefore(a, x));
  EXPECT_EQ(L"bax", Children(Tree.Root));
  EXPECT_EQ(b, Tree.Root->InsertAfter(b, x));
  EXPECT_EQ(L"axb", Children(Tree.Root));
  // A reference that is a child of another node: nothing happens.
  TNode* inner = Add(a, L"i");
  TNode* y = Tree.CreateElement(L"y");
  // inner is a child of a, not of the root, so both calls return nullptr and y stays unlinked.
  EXPECT_EQ(nullptr, Tree.Root->InsertBefore(y, inner));
  EXPECT_EQ(nullptr, Tree.Root->InsertAfter(y, inner));
  EXPECT_EQ(nullptr, y->Parent);
  EXPECT_EQ(L"axb", Children(Tree.Root));
  // y was never linked, so the tree does not own it and the test deletes it.
  delete y;
}

TEST_F(TreeTest, ReplaceAndRemoveChild) {
  TNode* a = Add(Tree.Root, L"a");
  TNode* b = Add(Tree.Root, L"b");
  Add(Tree.Root, L"c");
  TNode* x = Tree.CreateElement(L"x");
  // ReplaceChild takes the new node first and the replaced one second, and returns the replaced
  // node.
  EXPECT_EQ(b, Tree.Root->ReplaceChild(x, b));
  EXPECT_EQ(L"axc", Children(Tree.Root));
  // The replaced node comes out fully unlinked, with no parent and no sibling.
  EXPECT_EQ(nullptr, b->Parent);
  EXPECT_EQ(nullptr, b->Next);
  // Without a reference, or with a node in its own place, nothing happens and nullptr comes back.
  EXPECT_EQ(nullptr, Tree.Root->ReplaceChild(b, nullptr));
  EXPECT_EQ(nullptr, Tree.Root->ReplaceChild(b, b));
  // A node that is still linked is not put in another's place.
  EXPECT_EQ(nullptr, Tree.Root->ReplaceChild(a, x));
  EXPECT_EQ(L"axc", Children(Tree.Root));
  // b is detached now, so it can take a's place.
  EXPECT_EQ(a, Tree.Root->ReplaceChild(b, a));
  EXPECT_EQ(L"bxc", Children(Tree.Root));
  EXPECT_EQ(x, Tree.Root->RemoveChild(x));
  EXPECT_EQ(L"bc", Children(Tree.Root));
  EXPECT_EQ(nullptr, Tree.Root->RemoveChild(x));
  // The root is not its own child, so removing it from itself is refused.
  EXPECT_EQ(nullptr, Tree.Root->RemoveChild(Tree.Root));
  // a and x were left detached, so the test frees them.
  delete a;
  delete x;
}

// Uploads choose parents and siblings; a cycle used to hang every later walk.
TEST_F(TreeTest, LinksThatWouldMakeACycleAreRefused) {
  TNode* a = Add(Tree.Root, L"a");
  TNode* b = Add(a, L"b");
  TNode* c = Add(b, L"c");
  TNode* s = Add(Tree.Root, L"s");
  // Each call runs while the array is built, in order, as a braced list is evaluated left to
  // right; since every one must be refused, each call sees the same shape: a holding b holding c,
  // with s beside a.
  struct Case { const char* what; TNode* result; } cases[] = {
      {"append to itself", a->AppendChild(a)},
      {"append below its child", b->AppendChild(a)},
      {"append below its grandchild", c->AppendChild(a)},
      {"prepend below its grandchild", c->PrependNode(a)},
      {"insert before itself", Tree.Root->InsertBefore(a, a)},
      {"insert after itself", Tree.Root->InsertAfter(s, s)},
      {"insert below itself", b->InsertBefore(a, c)},
      {"root below a row", s->AppendChild(Tree.Root)},
      {"root before a row", a->InsertAfter(Tree.Root, b)},
  };
  for (const Case& k : cases) EXPECT_EQ(nullptr, k.result) << k.what;
  EXPECT_EQ(L"as", Children(Tree.Root));
  EXPECT_EQ(L"b", Children(a));
  EXPECT_EQ(L"c", Children(b));
  EXPECT_EQ(L"", Children(c));
  EXPECT_EQ(nullptr, Tree.Root->Parent);
  // A detached subtree cannot be put in the place of its own descendant.
  TNode* d = Tree.CreateElement(L"d");
  TNode* e = Add(d, L"e");
  TNode* f = Add(e, L"f");
  // d is the detached ancestor of e and f; putting d in f's place would make d a descendant of
  // itself, so it is refused and f stays.
  EXPECT_EQ(nullptr, e->ReplaceChild(d, f));
  EXPECT_EQ(L"f", Children(e));
  // Moving a subtree to a sibling branch is fine.
  EXPECT_EQ(b, s->AppendChild(b));
  EXPECT_EQ(L"b", Children(s));
  // Deleting the detached d also frees e and f below it.
  delete d;
}

TEST_F(TreeTest, ChildPositionsAndCounts) {
  // The root has no parent, so its position is -1.
  EXPECT_EQ(-1, Tree.Root->GetParentPos());
  TNode* a = Add(Tree.Root, L"a");
  TNode* b = Add(Tree.Root, L"b");
  EXPECT_EQ(0, a->GetParentPos());
  EXPECT_EQ(1, b->GetParentPos());
  EXPECT_EQ(2, Tree.Root->GetChildCount());
  EXPECT_EQ(a, Tree.Root->GetChild(0));
  EXPECT_EQ(b, Tree.Root->GetChild(1));
  // Indexes outside 0 to count - 1 give nullptr.
  EXPECT_EQ(nullptr, Tree.Root->GetChild(-1));
  EXPECT_EQ(nullptr, Tree.Root->GetChild(2));
  EXPECT_EQ(0, a->GetChildCount());
}

TEST_F(TreeTest, HasChildCountAgainstALimit) {
  // Three unfiltered and two filtered children.
  TNode* three = Add(Tree.Root, L"p");
  for (int i = 0; i < 5; i++) {
    TNode* c = Add(three, L"c");
    if (i % 2) c->Flags |= FFiltered;
    Add(c, L"g");
  }
  // Four unfiltered children.
  TNode* four = Add(Tree.Root, L"q");
  for (int i = 0; i < 4; i++) Add(four, L"c");
  // Two children of two children each.
  TNode* nested = Add(Tree.Root, L"r");
  for (int i = 0; i < 2; i++) {
    TNode* c = Add(nested, L"c");
    Add(c, L"g");
    Add(c, L"g");
  }
  // HasChildCount counts children against n and returns what is left of n, or 0 once n is used up;
  // flag 1 also counts filtered children, flag 2 or 64 also counts below each counted child. For
  // nested with n 4 and flags 2, c, g, g and c use up all 4 and give 0; with n 7 those six nodes
  // leave 1. For three with n -1 and flags 1, five children give -1 - 5 = -6, as a count starting
  // at or below 0 never reaches 0.
  struct Case { TNode* node; int n, flags, result; } cases[] = {
      {three, 4, 0, 1},  {four, 4, 0, 0},    {three, 4, 1, 0},   {three, 6, 1, 1},
      {nested, 4, 0, 2}, {nested, 4, 2, 0},  {nested, 7, 2, 1},  {nested, 7, 64, 1},
      {three, 7, 2, 1},  {three, 0, 0, -3},  {three, -1, 1, -6}, {four, 5, 0, 1},
  };
  // For three with flags 2, filtered children are skipped together with their grandchildren, so 3
  // children and 3 grandchildren leave 7 - 6 = 1.
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.node->HasChildCount(c.n, c.flags))
        << c.node->GetName() << " n " << c.n << " flags " << c.flags;
  }
  EXPECT_EQ(5, three->GetChildCount());  // filtered children count too
}

TEST_F(TreeTest, GetChildByNameSearchesInDocumentOrder) {
  TNode* first = Add(Tree.Root, L"A");
  TNode* mid = Add(first, L"M");
  TNode* deepB = Add(mid, L"B");
  TNode* second = Add(Tree.Root, L"B");
  // Without deep only the root's own children are compared, so the B below M is not seen.
  EXPECT_EQ(second, Tree.Root->GetChildByName(L"B", false));
  // The deep search tries each child and then that child's whole subtree before the next sibling,
  // so A, M, B are met before the root's second child B.
  EXPECT_EQ(deepB, Tree.Root->GetChildByName(L"B", true));
  // Names are compared exactly, so a lowercase b finds nothing.
  EXPECT_EQ(nullptr, Tree.Root->GetChildByName(L"b", true));
  EXPECT_EQ(nullptr, Tree.Root->GetChildByName(nullptr, true));
  // The search stays inside the receiver's subtree.
  Add(second, L"Z");
  // Z sits below second, outside first's subtree.
  EXPECT_EQ(nullptr, first->GetChildByName(L"Z", true));
  EXPECT_EQ(mid, first->GetChildByName(L"M", true));
  // Only children are compared: neither the receiver nor, without deep, a grandchild.
  EXPECT_EQ(nullptr, first->GetChildByName(L"A", true));
  EXPECT_EQ(nullptr, Tree.Root->GetChildByName(L"M", false));
}

TEST_F(TreeTest, IdsFollowRegistrationAndDeletion) {
  TNode* row = Add(Tree.Root, L"I");
  // SetId registers the row under its id in the tree; GetElem finds it just as GetRowById does.
  row->SetId(L"r1");
  TNode* child = Add(row, L"I");
  child->SetId(L"r2");
  EXPECT_EQ(row, Tree.GetRowById(L"r1"));
  EXPECT_EQ(row, Tree.GetElem(L"r1"));
  // Empty, null and unknown ids all give nullptr.
  EXPECT_EQ(nullptr, Tree.GetRowById(L""));
  EXPECT_EQ(nullptr, Tree.GetRowById(nullptr));
  EXPECT_EQ(nullptr, Tree.GetRowById(L"nope"));
  EXPECT_EQ(-1, Tree.GetIdIndex(L"nope", 0));
  // Mode 1 adds an id entry that no row carries, so the id is known and still finds no row.
  int entry = Tree.GetIdIndex(L"empty", 1);
  EXPECT_GE(entry, 0);
  EXPECT_EQ(nullptr, Tree.GetRowById(L"empty"));
  // Deleting a row unlinks it from its parent and drops the ids of the row and of its child, which
  // goes with it.
  delete row;
  EXPECT_EQ(nullptr, Tree.GetRowById(L"r1"));
  EXPECT_EQ(nullptr, Tree.GetRowById(L"r2"));
  EXPECT_EQ(nullptr, Tree.Root->FirstChild);
  // Removed ids stay in the key list.
  const wchar_t* const* ids = nullptr;
  // GetIds points ids at the key list and returns its size; keys keep the order in which they were
  // first added.
  ASSERT_EQ(3, Tree.GetIds(ids));
  EXPECT_STREQ(L"r1", ids[0]);
  EXPECT_STREQ(L"r2", ids[1]);
  EXPECT_STREQ(L"empty", ids[2]);
  TNode* again = Add(Tree.Root, L"I");
  again->SetId(L"r1");
  // RemoveId drops the mapping while the row stays linked under the root.
  Tree.RemoveId(L"r1");
  EXPECT_EQ(nullptr, Tree.GetRowById(L"r1"));
}

// A host thread may have a small stack; deep subtrees used to be torn down, copied and
// searched one recursion level per nesting level.
TEST_F(TreeTest, DeepChainsNeedNoRecursion) {
  // At this depth one stack frame per level would need a great deal of stack, so the search,
  // count, copies and teardown below are all exercised on it.
  const int depth = 300000;
  TNode* top = Add(Tree.Root, L"I");
  TNode* n = top;
  // top gets depth descendants, one per level, ending at n.
  for (int i = 0; i < depth; i++) n = Add(n, L"I");
  // Only the deepest node is renamed, so the deep search walks the whole chain before it finds a
  // match.
  n->SetString(IndexName, L"Leaf");
  EXPECT_EQ(n, top->GetChildByName(L"Leaf", true));
  // With flags 2 each of the 300000 nodes below top counts once, so a limit of depth + 1 leaves
  // exactly 1.
  EXPECT_EQ(1, top->HasChildCount(depth + 1, 2));
  TNode* copy = top->CopyNode(&Tree, true);
  ASSERT_NE(nullptr, copy);
  TTree other(L"Other");
  TNode* foreign = top->CopyNode(&other, true);
  ASSERT_NE(nullptr, foreign);
  EXPECT_NE(nullptr, foreign->GetChildByName(L"Leaf", true));
  delete foreign;
  delete copy;
  delete top;
  // The root has no child left, so neither copy was linked below it.
  EXPECT_EQ(nullptr, Tree.Root->FirstChild);
}

// Random moves between a root and detached subtrees, checked after each step against a
// plain model of parents and child lists: every operation links as its rule says or, when
// it would link a node to itself, below its own subtree or the root below anything, is
// refused with nothing changed.
TEST_F(TreeTest, LinkOperationsAgreeWithAModel) {
  // Node 0 is Tree.Root; the 23 others start detached, each the top of a one-node subtree.
  const int count = 24;
  std::vector<TNode*> nodes{Tree.Root};
  for (int i = 1; i < count; i++) nodes.push_back(Tree.CreateElement(L"I"));
  // parent holds each node's model parent, -1 when detached, and kids holds each node's children
  // in order.
  std::vector<int> parent(count, -1);
  std::vector<std::vector<int>> kids(count);
  // Maps a node to its slot in nodes and nullptr to -1, so results and links compare with model
  // indexes.
  auto index = [&](const TNode* n) { return n ? int(std::find(nodes.begin(), nodes.end(), n) - nodes.begin()) : -1; };
  auto unlink = [&](int x) {
    if (parent[x] < 0) return;
    auto& list = kids[parent[x]];
    list.erase(std::find(list.begin(), list.end(), x));
    parent[x] = -1;
  };
  auto insert = [&](int x, int r, int at) {
    kids[r].insert(kids[r].begin() + at, x);
    parent[x] = r;
  };
  // A link of x below r is refused when x is the root, or when walking up from r through the model
  // parents meets x, meaning r is x or lies in x's subtree.
  auto refused = [&](int x, int r) {
    if (x == 0) return true;
    for (int p = r; p >= 0; p = parent[p])
      if (p == x) return true;
    return false;
  };
  std::mt19937 rng(11);
  for (int step = 0; step < 20000; step++) {
    // Ops 0 and 1 both append, so appending is tried twice as often as each other operation.
    int op = rng() % 7, x = rng() % count, r = rng() % count;
    // pick runs from 0 to size + 1: below size it names a child of r, size means no reference, and
    // size + 1 draws any node, which may or may not be r's child.
    int pick = rng() % (kids[r].size() + 2);  // a child of r, no reference, or any node
    int ref = pick < (int)kids[r].size() ? kids[r][pick] : pick == (int)kids[r].size() ? -1 : int(rng() % count);
    TNode* refNode = ref < 0 ? nullptr : nodes[ref];
    // A reference is usable when absent, or when it is a child of r other than x itself.
    bool refOk = ref < 0 || (parent[ref] == r && x != ref);
    int expected = -1;
    TNode* result = nullptr;
    switch (op) {
      case 0:
      case 1:
        result = nodes[r]->AppendChild(nodes[x]);
        if (!refused(x, r)) {
          unlink(x);
          insert(x, r, (int)kids[r].size());
          expected = x;
        }
        break;
      case 2:
        result = nodes[r]->PrependNode(nodes[x]);
        if (!refused(x, r)) {
          unlink(x);
          insert(x, r, 0);
          expected = x;
        }
        break;
      case 3:
      case 4: {
        bool after = op == 4;
        result = after ? nodes[r]->InsertAfter(nodes[x], refNode) : nodes[r]->InsertBefore(nodes[x], refNode);
        if (refOk && !refused(x, r)) {
          unlink(x);
          // The slot is found after x is unlinked, so when x stood before ref its removal is
          // already counted; with no reference After puts x first and Before puts it last.
          int at = ref < 0 ? (after ? 0 : (int)kids[r].size())
                           : int(std::find(kids[r].begin(), kids[r].end(), ref) - kids[r].begin()) + after;
          insert(x, r, at);
          expected = x;
        }
        break;
      }
      case 5:
        result = nodes[r]->RemoveChild(nodes[x]);
        if (parent[x] >= 0) {
          unlink(x);
          expected = x;
        }
        break;
      case 6:
        result = nodes[r]->ReplaceChild(nodes[x], refNode);
        // ReplaceChild also needs x detached, and the model expects ref back, leaving the list at
        // the slot x takes.
        if (ref >= 0 && parent[ref] == r && x != ref && parent[x] < 0 && !refused(x, r)) {
          int at = int(std::find(kids[r].begin(), kids[r].end(), ref) - kids[r].begin());
          unlink(ref);
          insert(x, r, at);
          expected = ref;
        }
        break;
    }
    // A refused operation returns nullptr, which index maps to -1, the model's expected value.
    ASSERT_EQ(expected, index(result)) << "step " << step << " op " << op;
    for (int i = 0; i < count; i++) {
      const TNode* n = nodes[i];
      ASSERT_EQ(parent[i], index(n->Parent)) << "step " << step << " node " << i;
      ASSERT_EQ((int)kids[i].size(), n->GetChildCount()) << "step " << step << " node " << i;
      const TNode* prev = nullptr;
      int k = 0;
      for (const TNode* c = n->FirstChild; c; c = c->Next, k++) {
        ASSERT_EQ(kids[i][k], index(c)) << "step " << step << " node " << i;
        ASSERT_EQ(prev, c->Prev);
        ASSERT_EQ(k, c->GetParentPos());
        prev = c;
      }
      ASSERT_EQ(prev, n->LastChild);
      if (parent[i] < 0) {
        // A detached node must have no siblings either.
        ASSERT_TRUE(n->Prev == nullptr && n->Next == nullptr) << "step " << step << " node " << i;
      }
    }
  }
  // Slot 0 is the root, freed with the tree; every other detached node tops a subtree the test
  // still holds, and deleting it frees what lies below.
  for (int i = 1; i < count; i++) {
    if (parent[i] < 0) delete nodes[i];  // detached subtrees belong to the test
  }
}

// The counting and the search walk without recursion; on random trees with random
// filtered rows they must give what the recursive rules give.
int CountByRule(const TNode* node, int n, int flags) {
  for (const TNode* c = node->FirstChild; c; c = c->Next) {
    if ((c->Flags & FFiltered) && !(flags & 1)) continue;
    if (--n == 0) return 0;
    if (flags & 0x42) {
      n = CountByRule(c, n, flags);
      if (n == 0) return 0;
    }
  }
  return n;
}

// Depth first in document order: each child is compared, then with deep its whole subtree is
// searched before the next sibling.
const TNode* FindByRule(const TNode* node, const std::wstring& name, bool deep) {
  for (const TNode* c = node->FirstChild; c; c = c->Next) {
    if (name == c->GetName()) return c;
    if (deep) {
      if (const TNode* found = FindByRule(c, name, deep)) return found;
    }
  }
  return nullptr;
}

TEST_F(TreeTest, CountingAndSearchAgreeWithTheRecursiveRules) {
  std::mt19937 rng(5);
  const wchar_t* names[] = {L"A", L"B", L"C", L"D"};
  // Each round builds a random tree of 31 nodes under a new top, with about one added node in four
  // filtered.
  for (int round = 0; round < 200; round++) {
    TNode* top = Add(Tree.Root, L"T");
    std::vector<TNode*> nodes{top};
    for (int i = 0; i < 30; i++) {
      TNode* n = Add(nodes[rng() % nodes.size()], names[rng() % 4]);
      if (rng() % 4 == 0) n->Flags |= FFiltered;
      nodes.push_back(n);
    }
    for (const TNode* n : nodes) {
      for (int flags : {0, 1, 2, 3, 64, 65}) {
        // Limits from -2 cover counts that start at or below 0, never reach 0 and come back
        // negative.
        for (int limit = -2; limit <= 12; limit++) {
          ASSERT_EQ(CountByRule(n, limit, flags), n->HasChildCount(limit, flags))
              << "round " << round << " limit " << limit << " flags " << flags;
        }
      }
      for (const wchar_t* name : names) {
        for (bool deep : {false, true}) {
          ASSERT_EQ(FindByRule(n, name, deep), n->GetChildByName(name, deep)) << "round " << round;
        }
      }
    }
    // Deleting top each round keeps the root's children from piling up over the 200 rounds.
    delete top;
  }
}

// A ring block whose end would reach or pass the ring's end is taken from the ring's
// start; one that ends just before the ring's end stays where the ring stands.
TEST(TreeScratchRing, BlocksThatWouldReachTheEndStartAgainAtTheStart) {
  const int last = TTree::TmpMaxRingBlock - 1;  // the largest block the ring serves
  struct Case {
    const char* what;
    std::vector<int> sizes;
    std::vector<int> offsets;  // where each block starts in the ring
  } cases[] = {
      {"ends one character before the end", {last, last, last, last - 1, 0}, {0, 4096, 8192, 12288, 0}},
      {"would end exactly at the end", {last, last, last, last, 10}, {0, 4096, 8192, 0, 4096}},
      {"would pass the end", {last, last, last, 4000, 200}, {0, 4096, 8192, 12288, 0}},
  };
  // In the second case the fourth largest block would end exactly at the ring's end, so it starts
  // at 0 and the block of 10 follows at 4096; in the first, the block one smaller still fits at
  // 12288.
  for (const Case& c : cases) {
    // A new tree per case puts the ring at offset 0 for its first block.
    TTree tree(nullptr);
    for (std::size_t i = 0; i < c.sizes.size(); i++)
      EXPECT_EQ(tree.Tmp + c.offsets[i], tree.GetTmp(c.sizes[i])) << c.what << " block " << i;
  }
}

TEST(TreeTeardown, DeletingTheTreeDeletesEveryLinkedNode) {
  // ASan reports any node that the tree's teardown leaves behind.
  TTree* tree = new TTree(L"Grid");
  // Body sits between the root and 100 rows, each with an id and a child, so teardown frees ids
  // and two levels below Body.
  TNode* body = tree->CreateElement(L"Body");
  tree->Root->AppendChild(body);
  for (int i = 0; i < 100; i++) {
    TNode* row = tree->CreateElement(L"I");
    body->AppendChild(row);
    row->SetId(std::to_wstring(i).c_str());
    row->AppendChild(tree->CreateElement(L"I"));
  }
  // A scratch block the size of the whole scratch area is taken just before the delete, so
  // teardown runs with that request outstanding.
  tree->GetTmp(TTree::TmpSize);
  delete tree;
}

}  // namespace
