// Record comparison, copying, merging, duplication, node copies across trees and ids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>

#include "store/Data.h"
#include "store/Tree.h"

namespace {

class RecordOpsTest : public ::testing::Test {
protected:
  TTree Tree{L"Grid"};
  TNode* A = Tree.CreateElement(L"I");
  TNode* B = Tree.CreateElement(L"I");
  ~RecordOpsTest() override {
    delete A;
    delete B;
  }
  int Idx(const wchar_t* name) { return Tree.GetIndex(name, 1); }
};

TEST_F(RecordOpsTest, CompareNeedsTheSameTypeAndValue) {
  int x = Idx(L"X"), y = Idx(L"Y");
  struct Case { const char* what; void (*setA)(TData*, int); void (*setB)(TData*, int); bool equal; } cases[] = {
      {"both missing", [](TData*, int) {}, [](TData*, int) {}, true},
      {"byte 1 and int 1", [](TData* r, int i) { r->SetByte(i, 1); }, [](TData* r, int i) { r->SetInt(i, 1); }, false},
      {"equal ints", [](TData* r, int i) { r->SetInt(i, 500); }, [](TData* r, int i) { r->SetInt(i, 500); }, true},
      {"equal doubles", [](TData* r, int i) { r->SetDouble(i, 2.5); }, [](TData* r, int i) { r->SetDouble(i, 2.5); }, true},
      {"NaN", [](TData* r, int i) { r->SetDouble(i, std::nan("")); }, [](TData* r, int i) { r->SetDouble(i, std::nan("")); }, false},
      {"equal texts", [](TData* r, int i) { r->SetString(i, L"ab"); }, [](TData* r, int i) { r->SetString(i, L"ab"); }, true},
      {"other texts", [](TData* r, int i) { r->SetString(i, L"ab"); }, [](TData* r, int i) { r->SetString(i, L"aB"); }, false},
      {"text 5 and int 5", [](TData* r, int i) { r->SetString(i, L"5"); }, [](TData* r, int i) { r->SetInt(i, 5); }, false},
      {"equal arrays", [](TData* r, int i) { int v[] = {1}; r->SetArray(i, v, 1); },
       [](TData* r, int i) { int v[] = {1}; r->SetArray(i, v, 1); }, false},
      {"missing and empty text", [](TData* r, int i) { r->SetNull(i); }, [](TData* r, int i) { r->SetString(i, L""); }, false},
      {"cleared and missing", [](TData* r, int i) { r->SetInt(i, 5); r->SetNull(i); }, [](TData*, int) {}, true},
  };
  for (const Case& c : cases) {
    TNode* a = Tree.CreateElement(nullptr);
    TNode* b = Tree.CreateElement(nullptr);
    c.setA(a, x);
    c.setB(b, y);
    EXPECT_EQ(c.equal, a->Compare(x, b, y)) << c.what;
    EXPECT_EQ(c.equal, b->Compare(y, a, x)) << c.what;
    delete a;
    delete b;
  }
  // A record without a value compares its base record's.
  TNode* def = Tree.CreateElement(L"D");
  def->SetInt(x, 3);
  A->BaseRecord = def;
  B->SetInt(x, 3);
  EXPECT_TRUE(A->Compare(x, B, x));
  A->BaseRecord = nullptr;
  delete def;
}

TEST_F(RecordOpsTest, CmpStringComparesTheTextOfAnyValue) {
  int x = Idx(L"X");
  A->SetInt(x, 5);
  EXPECT_TRUE(A->CmpString(x, L"5"));
  EXPECT_FALSE(A->CmpString(x, nullptr));
  EXPECT_TRUE(A->CmpString(x, L"1", nullptr, L"5"));
  EXPECT_FALSE(A->CmpString(x, L"1", L"2", L"3", L"4", L"6"));
  EXPECT_TRUE(A->CmpString(L"X", L"5"));
  EXPECT_FALSE(A->CmpString(L"Unknown", L"5"));
  EXPECT_TRUE(A->CmpString(L"Unknown", L"", L"x"));
}

TEST_F(RecordOpsTest, CopyModes) {
  int x = Idx(L"X");
  // mode, destination's own value (or none), source value (or none), result (null: none)
  struct Case { int mode; const wchar_t* dest; const wchar_t* src; const wchar_t* result; } cases[] = {
      {0, L"d", L"s", L"d"},   {0, nullptr, L"s", L"s"}, {0, L"d", nullptr, L"d"},
      {1, L"d", L"s", L"s"},   {1, L"d", nullptr, L"d"}, {1, nullptr, nullptr, nullptr},
      {2, L"d", L"s", L"s"},   {2, L"d", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    A->SetNull(x);
    B->SetNull(x);
    if (c.dest) A->SetString(x, c.dest);
    if (c.src) B->SetString(x, c.src);
    A->Copy(x, B, x, c.mode, false);
    std::string what = "mode " + std::to_string(c.mode);
    if (c.result) {
      EXPECT_STREQ(c.result, A->GetString(x)) << what;
    } else {
      EXPECT_FALSE(A->HasBase(x)) << what;
    }
  }
}

TEST_F(RecordOpsTest, CopyKeepsTypesAndReadsBasesOnlyWhenAsked) {
  int x = Idx(L"X"), y = Idx(L"Y");
  TNode* def = Tree.CreateElement(L"D");
  // Mode 0 copies into a record that holds the value only through its base record.
  A->BaseRecord = def;
  def->SetInt(x, 1);
  B->SetDouble(x, 2.5);
  A->Copy(x, B, x, 0, false);
  EXPECT_EQ(TypeDouble, A->GetTypeBase(x));
  EXPECT_EQ(2.5, A->GetDouble(x));
  // The source's base record is read with fromBase only.
  B->BaseRecord = def;
  def->SetByte(y, 7);
  A->Copy(y, B, y, 1, false);
  EXPECT_FALSE(A->HasBase(y));
  A->Copy(y, B, y, 1, true);
  EXPECT_EQ(TypeByte, A->GetTypeBase(y));
  EXPECT_EQ(7, A->GetInt(y));
  // Arrays are not copied.
  int items[] = {1, 2};
  B->SetArray(y, items, 2);
  A->Copy(y, B, y, 2, false);
  EXPECT_EQ(7, A->GetInt(y));
  // From its own record, also when the copy moves the buffer.
  std::wstring text(300, L't');
  A->SetString(x, text.c_str());
  A->Copy(Idx(L"Z"), A, x, 1, false);
  EXPECT_STREQ(text.c_str(), A->GetString(L"Z"));
  A->BaseRecord = B->BaseRecord = nullptr;
  delete def;
}

TEST_F(RecordOpsTest, FormsByNameEnterNamesOnlyWhenSetting) {
  EXPECT_STREQ(L"", A->GetString(L"Col", L"Type"));
  EXPECT_EQ(-1, Tree.GetIndex(L"ColType", 0));
  EXPECT_FALSE(A->Has(L"Col", L"Type"));
  A->SetString(L"Col", L"Type", L"Int");
  EXPECT_NE(-1, Tree.GetIndex(L"ColType", 0));
  EXPECT_STREQ(L"Int", A->GetString(L"ColType"));
  EXPECT_TRUE(A->Has(L"Col", L"Type"));
  A->SetInt(L"Col", L"Width", 80);
  EXPECT_EQ(80, A->GetInt(L"Col", L"Width"));
  A->SetByte(L"Flag", 3);
  EXPECT_EQ(3, A->GetByte(L"Flag"));
  A->SetNull(L"Col", L"Width");
  EXPECT_FALSE(A->Has(L"ColWidth"));
  // Copy by joined names: null source parts stand for the destination's.
  B->SetString(L"ColFormat", L"0.00");
  B->SetString(L"OtherFormat", L"#");
  A->Copy(L"Col", L"Format", B, nullptr, nullptr, 1, false);
  EXPECT_STREQ(L"0.00", A->GetString(L"ColFormat"));
  A->Copy(L"Col", L"Format", B, L"Other", nullptr, 1, false);
  EXPECT_STREQ(L"#", A->GetString(L"ColFormat"));
  A->Copy(L"Dest", B, L"OtherFormat", 1, false);
  EXPECT_STREQ(L"#", A->GetString(L"Dest"));
  EXPECT_EQ(0.0, A->GetDouble(L"Nothing"));
}

TEST_F(RecordOpsTest, MergeKeepsOrOverwritesButNeverTheNameTypeOrText) {
  int x = Idx(L"X"), y = Idx(L"Y");
  A->SetString(IndexText, L"a text");
  B->SetString(IndexName, L"Other");
  B->SetString(IndexType, L"T");
  B->SetString(IndexText, L"b text");
  A->SetInt(x, 1);
  B->SetInt(x, 2);
  B->SetString(y, L"y");
  B->SetString(IndexId, L"row7");
  A->Merge(B, 0);
  EXPECT_EQ(1, A->GetInt(x));
  EXPECT_STREQ(L"y", A->GetString(y));
  EXPECT_STREQ(L"I", A->GetName());
  EXPECT_STREQ(L"a text", A->GetString(IndexText));
  EXPECT_FALSE(A->Has(IndexType));
  // The id is merged as a plain value, not registered.
  EXPECT_STREQ(L"row7", A->GetId());
  EXPECT_EQ(nullptr, Tree.GetRowById(L"row7"));
  A->Merge(B, 1);
  EXPECT_EQ(2, A->GetInt(x));
}

// A cleared value keeps its slot in its entry for the next value to reuse, but it is no
// value: it is not listed and not merged; an empty array is listed but not merged.
TEST_F(RecordOpsTest, ClearedValuesAndEmptyArraysAreNotMerged) {
  int x = Idx(L"X"), y = Idx(L"Y"), z = Idx(L"Z");
  B->SetString(x, L"gone");
  B->SetNull(x);
  B->SetInt(y, 4);
  B->SetArray(z, nullptr, 0);
  const int* list = nullptr;
  ASSERT_EQ(2, B->GetIndexes(list));
  EXPECT_EQ(y & 0xFFFF, list[0]);
  EXPECT_EQ(z & 0xFFFF, list[1]);
  A->SetString(x, L"kept");
  A->SetInt(z, 9);
  A->Merge(B, 1);
  EXPECT_STREQ(L"kept", A->GetString(x));
  EXPECT_EQ(4, A->GetInt(y));
  EXPECT_EQ(TypeInt, A->GetTypeBase(z));
  TTree other(L"Grid");
  TNode* far = other.CreateElement(L"I");
  far->Merge(B, 1);
  EXPECT_EQ(-1, other.GetIndex(L"X", 0));
  EXPECT_FALSE(far->Has(L"Z"));
  EXPECT_EQ(4, far->GetInt(L"Y"));
  delete far;
}

TEST_F(RecordOpsTest, MergeAcrossTreesTranslatesNamesIntoTheDestinationHalf) {
  TTree other(L"Grid");
  TNode* row = other.CreateElement(L"I");
  row->Flags |= FSpec;
  row->SetString(L"Name", L"Ann");
  row->SetInt(L"Age", 42);
  row->SetDouble(row->GetIndex(L"Score", 1), 1.5);
  int items[] = {3, 4};
  row->SetArray(row->GetIndex(L"List", 1), items, 2);
  // The high half in the source tree, unknown names in the destination tree.
  EXPECT_EQ(-1, Tree.GetIndex(L"Age", 0));
  A->Merge(row, 1);
  EXPECT_STREQ(L"Ann", A->GetString(L"Name"));
  EXPECT_EQ(42, A->GetInt(L"Age"));
  EXPECT_EQ(TypeInt, A->GetTypeBase(A->GetIndex(L"Age", 0)));
  EXPECT_EQ(1.5, A->GetDouble(L"Score"));
  EXPECT_EQ(2, A->GetArrayBase(A->GetIndex(L"List", 0))[0]);
  int age = Tree.GetIndex(L"Age", 0);
  EXPECT_NE(0xFFFF, age & 0xFFFF);
  // The other way round: a plain record into an FSpec record of the same tree.
  TNode* spec = Tree.CreateElement(L"I");
  spec->Flags |= FSpec;
  spec->Merge(A, 1);
  EXPECT_EQ(42, spec->GetInt(L"Age"));
  EXPECT_NE(0xFFFF, ((unsigned)Tree.GetIndex(L"Age", 0) >> 16));
  delete spec;
  delete row;
}

TEST_F(RecordOpsTest, GetIndexesListsValuesInTheRecordsHalf) {
  const int* list = nullptr;
  A->SetString(IndexText, L"t");
  EXPECT_EQ(0, A->GetIndexes(list));
  int x = Idx(L"X"), y = Idx(L"Y");
  A->SetInt(y, 1);
  A->SetInt(x, 2);
  A->SetInt(IndexId, 3);
  ASSERT_EQ(3, A->GetIndexes(list));
  EXPECT_EQ(3, list[0]);
  EXPECT_EQ(x & 0xFFFF, list[1]);
  EXPECT_EQ(y & 0xFFFF, list[2]);
  TNode* spec = Tree.CreateElement(nullptr);
  spec->Flags |= FSpec;
  int z = spec->GetIndex(L"Z", 1);
  spec->SetInt(z, 1);
  ASSERT_EQ(1, spec->GetIndexes(list));
  EXPECT_EQ(z & ~0xFFFF, list[0]);
  EXPECT_STREQ(L"Z", Tree.GetName(list[0], 2));
  delete spec;
}

// The working list used to hold at most 8192 indexes.
TEST_F(RecordOpsTest, GetIndexesHasNoLimitOfItsOwn) {
  for (int i = 0; i < 10000; i++) A->SetByte(Idx((L"A" + std::to_wstring(i)).c_str()), 1);
  const int* list = nullptr;
  ASSERT_EQ(10000, A->GetIndexes(list));
  EXPECT_STREQ(L"A9999", Tree.GetName(list[9999], 1));
}

TEST_F(RecordOpsTest, DuplicateCopiesTheRecordByteForByte) {
  TNode* def = Tree.CreateElement(L"D");
  A->BaseRecord = def;
  A->Flags |= FFiltered;
  A->SetString(L"S", L"text");
  A->SetDouble(Idx(L"D"), 0.25);
  A->SetId(L"r1");
  TNode* copy = A->Duplicate();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(A->Used, copy->Used);
  EXPECT_EQ(A->Alloc, copy->Alloc);
  EXPECT_EQ(A->EntryCount, copy->EntryCount);
  EXPECT_EQ(A->EntryWidth, copy->EntryWidth);
  EXPECT_EQ(0, std::memcmp(A->Values, copy->Values, A->Used));
  EXPECT_EQ(A->Flags, copy->Flags);
  EXPECT_EQ(def, copy->BaseRecord);
  EXPECT_EQ(nullptr, copy->Parent);
  EXPECT_STREQ(L"r1", copy->GetId());
  EXPECT_EQ(A, Tree.GetRowById(L"r1"));
  // Deleting the copy, which carries the same id, leaves the original registered.
  delete copy;
  EXPECT_EQ(A, Tree.GetRowById(L"r1"));
  A->BaseRecord = nullptr;
  delete def;
}

TEST_F(RecordOpsTest, SetIdMovesTheRegistration) {
  A->SetId(L"old");
  EXPECT_EQ(A, Tree.GetRowById(L"old"));
  A->SetId(L"new");
  EXPECT_EQ(A, Tree.GetRowById(L"new"));
  EXPECT_EQ(nullptr, Tree.GetRowById(L"old"));
  // An id registered for another record is taken over.
  B->SetId(L"new");
  EXPECT_EQ(B, Tree.GetRowById(L"new"));
  // A gives up its id: the table points at B, so B stays registered.
  A->SetId(L"third");
  EXPECT_EQ(B, Tree.GetRowById(L"new"));
  EXPECT_EQ(A, Tree.GetRowById(L"third"));
  // An id taken from the record's own buffer.
  A->SetString(L"Other", L"fourth");
  A->SetId(A->GetString(L"Other"));
  EXPECT_EQ(A, Tree.GetRowById(L"fourth"));
}

// An overwriting merge that brought another id left the old id pointing at the node:
// once the node was deleted, a lookup of the old id read freed memory.
TEST_F(RecordOpsTest, MergeKeepsTheIdTableTrue) {
  A->SetId(L"old");
  B->SetString(L"id", L"new");
  B->SetString(L"X", L"1");
  A->Merge(B, 1);
  EXPECT_EQ(A, Tree.GetRowById(L"new"));
  EXPECT_EQ(nullptr, Tree.GetRowById(L"old"));
  EXPECT_STREQ(L"1", A->GetString(L"X"));
  // A new id that another node holds stays that node's; a long id is compared whole.
  TNode* other = Tree.CreateElement(L"I");
  other->SetId(L"taken");
  TNode* src = Tree.CreateElement(L"I");
  src->SetString(L"id", L"taken");
  A->Merge(src, 1);
  EXPECT_EQ(other, Tree.GetRowById(L"taken"));
  EXPECT_EQ(nullptr, Tree.GetRowById(L"new"));
  const std::wstring longId(300, L'q');
  A->SetId(longId.c_str());
  src->SetString(L"id", (longId + L"r").c_str());
  A->Merge(src, 1);
  EXPECT_EQ(A, Tree.GetRowById((longId + L"r").c_str()));
  EXPECT_EQ(nullptr, Tree.GetRowById(longId.c_str()));
  // Without overwriting, or for an unregistered copy, the table is left alone.
  TNode* copy = A->CopyNode(&Tree, false);
  src->SetString(L"id", L"fresh");
  copy->Merge(src, 1);
  EXPECT_EQ(nullptr, Tree.GetRowById(L"fresh"));
  A->Merge(src, 0);
  EXPECT_EQ(A, Tree.GetRowById((longId + L"r").c_str()));
  delete A;
  A = nullptr;
  EXPECT_EQ(nullptr, Tree.GetRowById((longId + L"r").c_str()));
  delete copy;
  delete src;
  delete other;
}

// A copy carrying a row's id used to unregister the row when the copy got a new id, so
// later uploads lost the row.
TEST_F(RecordOpsTest, CopyWithTheSameIdDoesNotUnregisterTheOriginal) {
  A->SetId(L"7");
  TNode* copy = A->CopyNode(&Tree, false);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(A, Tree.GetRowById(L"7"));
  copy->SetId(L"8");
  EXPECT_EQ(A, Tree.GetRowById(L"7"));
  EXPECT_EQ(copy, Tree.GetRowById(L"8"));
  delete copy;
  EXPECT_EQ(nullptr, Tree.GetRowById(L"8"));
  EXPECT_EQ(A, Tree.GetRowById(L"7"));
}

TEST_F(RecordOpsTest, CopyNodeIntoTheSameOrAnotherTree) {
  TNode* root = Tree.Root;
  TNode* body = Tree.CreateElement(L"Body");
  root->AppendChild(body);
  TNode* row = Tree.CreateElement(L"I");
  row->Flags |= FSpec;
  body->AppendChild(row);
  row->SetId(L"r1");
  row->SetString(L"A", L"x");
  TNode* child = Tree.CreateElement(L"I");
  row->AppendChild(child);
  child->SetId(L"r2");

  // Own tree, deep: byte copies of the whole subtree, found by no id.
  TNode* deep = body->CopyNode(&Tree, true);
  ASSERT_NE(nullptr, deep);
  ASSERT_EQ(1, deep->GetChildCount());
  TNode* rowCopy = deep->FirstChild;
  EXPECT_STREQ(L"x", rowCopy->GetString(L"A"));
  EXPECT_TRUE(rowCopy->Flags & FSpec);
  EXPECT_STREQ(L"r2", rowCopy->FirstChild->GetId());
  EXPECT_EQ(row, Tree.GetRowById(L"r1"));
  EXPECT_EQ(child, Tree.GetRowById(L"r2"));
  delete deep;
  EXPECT_EQ(row, Tree.GetRowById(L"r1"));
  EXPECT_EQ(child, Tree.GetRowById(L"r2"));

  // Another tree, shallow: attributes by name, names entered, no children, no ids.
  TTree other(L"Other");
  TNode* flat = row->CopyNode(&other, false);
  ASSERT_NE(nullptr, flat);
  EXPECT_EQ(&other, flat->OwnerTree);
  EXPECT_STREQ(L"I", flat->GetName());
  EXPECT_STREQ(L"x", flat->GetString(L"A"));
  EXPECT_EQ(nullptr, flat->FirstChild);
  EXPECT_EQ(nullptr, other.GetRowById(L"r1"));
  delete flat;

  // No tree: a new tree without root, owned with the copy.
  TNode* alone = row->CopyNode(nullptr, true);
  ASSERT_NE(nullptr, alone);
  TTree* made = alone->OwnerTree;
  EXPECT_NE(&Tree, made);
  EXPECT_EQ(nullptr, made->Root);
  EXPECT_EQ(1, alone->GetChildCount());
  delete alone;
  delete made;
}

TEST_F(RecordOpsTest, LinkingANodeOfAnotherTreeLinksADeepCopy) {
  TTree other(L"Changes");
  TNode* foreign = other.CreateElement(L"I");
  other.Root->AppendChild(foreign);
  foreign->SetString(L"V", L"1");
  foreign->AppendChild(other.CreateElement(L"Sub"));
  TNode* first = Tree.CreateElement(L"First");
  Tree.Root->AppendChild(first);

  struct Case { const char* what; TNode* (*link)(TNode* root, TNode* node, TNode* ref); int pos; } cases[] = {
      {"AppendChild", [](TNode* r, TNode* n, TNode*) { return r->AppendChild(n); }, -1},
      {"PrependNode", [](TNode* r, TNode* n, TNode*) { return r->PrependNode(n); }, 0},
      {"InsertBefore", [](TNode* r, TNode* n, TNode* ref) { return r->InsertBefore(n, ref); }, 0},
      {"InsertAfter", [](TNode* r, TNode* n, TNode* ref) { return r->InsertAfter(n, ref); }, 1},
  };
  for (const Case& c : cases) {
    TNode* copy = c.link(Tree.Root, foreign, first);
    ASSERT_NE(nullptr, copy) << c.what;
    EXPECT_NE(foreign, copy) << c.what;
    EXPECT_EQ(&Tree, copy->OwnerTree) << c.what;
    EXPECT_EQ(Tree.Root, copy->Parent) << c.what;
    EXPECT_STREQ(L"1", copy->GetString(L"V")) << c.what;
    EXPECT_EQ(1, copy->GetChildCount()) << c.what;
    if (c.pos >= 0) {
      EXPECT_EQ(c.pos, copy->GetParentPos()) << c.what;
    }
    EXPECT_EQ(other.Root, foreign->Parent) << c.what;
    delete copy;
  }
  // A reference that is not a child: no copy is made.
  TNode* stranger = Tree.CreateElement(L"X");
  EXPECT_EQ(nullptr, Tree.Root->InsertBefore(foreign, stranger));
  EXPECT_EQ(1, Tree.Root->GetChildCount());
  delete stranger;
}

}  // namespace
