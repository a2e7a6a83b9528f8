// Loading the grid's XML sources and normalising the tree.
#include "engine/Load.h"

#include <cwchar>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/Nodes.h"
#include "store/Log.h"

// Passed to every tree this grid creates, so each node the tree makes is a TNodeCalc.
TNode* NewNodeCalc() { return new TNodeCalc(); }

// The tree starts without a root name; Cols and Defs are sized 1023; the section pointers stay
// null until Update finds or creates them.
TGridLoad::TGridLoad()
    : Tree(NewTree(nullptr)),
      Cols(1023),
      Defs(1023),
      Cfg(nullptr),
      Body(nullptr),
      IO(nullptr),
      ServerPaging(false),
      ChildPaging(false),
      Locale(nullptr) {}

// The tables and lists only borrow nodes of the tree, so deleting the tree is the only cleanup.
TGridLoad::~TGridLoad() { delete Tree; }

TTree* TGridLoad::NewTree(const wchar_t* rootName) {
  return new TTree(rootName, NewNodeCalc);
}

namespace {

// A source starting with '<' or '&' is read as XML text; anything else is taken as a file name.
bool IsXmlStart(wchar_t c) { return c == L'<' || c == L'&'; }

bool Same(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

// Deletes a node with its subtree; the node unlinks itself from its parent.
void DeleteNode(TNode* node) { delete node; }

}  // namespace

int TGridLoad::Load(const wchar_t* const* sources, int count) {
  OV_LOG("Load: Start");
  // A null array is logged as an error; it and a count below 1 both return -1 before the log
  // indent changes.
  if (!sources) OV_ERROR("Load: Data not set");
  if (!sources || count < 1) return -1;
  OV_LOG_INDENT(2);
  for (int i = 0; i < count; i++) {
    const wchar_t* source = sources[i];
    // A null or empty entry is skipped and counts as success.
    if (!source || !source[0]) continue;
    OV_LOG("Load: loading %d [%ls]", i, source);
    while (*source && static_cast<unsigned>(*source) <= 32) source++;
    // A byte-order mark in front of XML text (as UTF-8 conversion leaves it) does not
    // make the text a file name.
    const wchar_t* text = source;
    // The mark is skipped only in front of XML text; a source that is a file name is passed to
    // LoadXml with any leading mark still in place.
    if (text[0] == 0xFEFF && IsXmlStart(text[1])) text++;
    if (IsXmlStart(text[0])) {
      // A parse failure ends the load with -3; the sources loaded before it stay in the tree.
      if (!Tree->SetXml(text)) {
        OV_ERRORW("Bad XML format in Defaults parameter: ", text);
        OV_LOG_INDENT(-2);
        return -3;
      }
      OV_LOG("Load: loading %d OK", i);
      continue;
    }
    // Negative results from LoadXml are returned as they are; 1 means the file loaded with errors,
    // which is logged but does not stop the load.
    int result = Tree->LoadXml(source);
    if (result < 0) {
      if (result == -1) OV_ERROR("File '%ls' not found or cannot be opened", source);
      else if (result == -2) OV_ERROR("File '%ls' cannot be read", source);
      else OV_ERROR("Bad XML format in file '%ls'", source);
      OV_LOG_INDENT(-2);
      return result;
    }
    if (result == 1) OV_ERROR("Errors in XML in file '%ls'", source);
    OV_LOG("Load: loading %d OK", i);
  }
  // A source without any element ("<!-- -->x") leaves a root without name, which no
  // answer of the grid could write as XML: such a load is malformed.
  if (Tree->Root && !Tree->Root->GetName()[0]) {
    // Every return after the indent of 2 undoes it, so the log stays balanced.
    OV_LOG_INDENT(-2);
    return -3;
  }
  OV_LOG_INDENT(-2);
  OV_LOG("Load: End");
  return 0;
}

namespace {

enum TSectionKind { SectionCols, SectionRows, SectionOther };

// Column and row sections get special handling in Update; every other section name is merged by
// name.
TSectionKind KindOfSection(const wchar_t* name) {
  static const wchar_t* const colSections[] = {L"LeftCols", L"RightCols", L"Cols", L"Def",
                                               L"DefCols"};
  static const wchar_t* const rowSections[] = {L"Head", L"Foot", L"Solid", L"Filters"};
  for (const wchar_t* s : colSections)
    if (Same(name, s)) return SectionCols;
  for (const wchar_t* s : rowSections)
    if (Same(name, s)) return SectionRows;
  return SectionOther;
}

// The section of a name in the section table, created empty, linked into the root
// before `before` (at the end when null) and registered when missing.
TNode* TakeSection(TTree* tree, TNodetable& sections, const wchar_t* name, TNode* before) {
  // An existing section is returned untouched; a null `before` appends the new section at the end
  // of the root.
  TNode* section = sections.GetNode(name, 0);
  if (section) return section;
  section = tree->CreateElement(name);
  tree->Root->InsertBefore(section, before);
  sections.SetNode(name, section);
  return section;
}

// The default row of a name in a table, created as <D Name='name'/> at the end of the
// Def section when missing.
TNode* TakeDefault(TTree* tree, TNodetable& sections, TNodetable& defs, const wchar_t* name) {
  TNode* row = defs.GetNode(name, 0);
  if (row) return row;
  OV_LOG("Update: Creating <D Name='%ls'/> !", name);
  TNode* def = TakeSection(tree, sections, L"Def", nullptr);
  row = tree->CreateElement(L"D");
  row->SetString(L"Name", name);
  def->AppendChild(row);
  defs.SetNode(name, row);
  return row;
}

}  // namespace

// Sections are merged first, then the required sections and default rows are ensured, then default
// chains are linked, and rows are tied last.
void TGridLoad::Update() {
  TNode* root = Tree->Root;
  if (!root) return;
  OV_LOG("Update: Start");
  OV_LOG_INDENT(1);
  // The lists and tables are cleared so that a second Update on the same tree leaves no stale
  // entries.
  FixedRows.Clear();
  FilterRows.Clear();
  SpaceRows.Clear();
  Defs.Clear();
  Cols.Clear();
  TNodetable sections(2047);

  // Sections, in document order. Rows moved into new sections are linked before the
  // section walked, so no section is visited twice.
  OV_LOG("Update: Update Xml");
  // nextSection is taken before the body, because the section may be deleted or merged away.
  for (TNode* section = root->FirstChild, *nextSection; section; section = nextSection) {
    nextSection = section->Next;
    const wchar_t* name = section->GetName();
    OV_LOG("Update: <%ls>", name);
    OV_LOG_INDENT(1);
    switch (KindOfSection(name)) {
      case SectionCols: {
        // "Def" and "DefCols" start with 'D' and fill Defs; LeftCols, Cols and RightCols fill
        // Cols.
        TNodetable& target = name[0] == L'D' ? Defs : Cols;
        // first is an earlier section of the same name; children of a later one move into it. When
        // first is null, this section itself is registered.
        TNode* first = sections.GetNode(name, 0);
        for (TNode* child = section->FirstChild, *next; child; child = next) {
          next = child->Next;
          const wchar_t* key = child->GetString(L"Name");
          int entry = target.Get(key, 1);
          TNode* known = target.GetNode(entry);
          OV_LOG("Update: <%s Name=%ls> %s", &target == &Defs ? "D" : "C", key, known ? "already exists" : "");
          if (!known) {
            target.SetNode(entry, child);
            if (first) first->AppendChild(child);
          } else {
            // A repeated Name is merged into the first node met with that Name and then deleted,
            // so each name keeps one node.
            known->Merge(child, 1);
            DeleteNode(child);
          }
        }
        // An emptied section is kept only when it is the root's first child.
        if (!section->FirstChild && section->Prev) DeleteNode(section);
        else if (!first) sections.SetNode(name, section);
        break;
      }
      case SectionRows: {
        const bool inFoot = Same(name, L"Foot");
        const bool inFilters = Same(name, L"Filters");
        const bool inSolid = Same(name, L"Solid");
        for (TNode* row = section->FirstChild, *next; row; row = next) {
          next = row->Next;
          const wchar_t* kind = row->GetString(L"Kind");
          if (!kind[0]) kind = row->GetName();
          // Role by the first letter of Kind or of the element name. For example, an <I> row in
          // Foot is Fixed and stays in Foot, an <F> row in Solid goes to Head, and a <U> row in
          // Foot stays in Foot.
          wchar_t first = kind[0];
          enum { Fixed, Filter, User, Space } role;
          if (first == L'I' || first == L'H') role = inFilters ? Filter : inSolid ? Space : Fixed;
          else if (first == L'F') role = Filter;
          else if (first == L'U') role = User;
          else role = Space;
          const wchar_t* targetName = role == Space ? L"Solid"
                                      : role == Fixed ? name
                                      : inFoot ? L"Foot" : L"Head";
          OV_LOG("Update: <I id=%ls Kind=%ls Sekce=%ls Typ=%ls > exists:", row->GetId(), kind, name, targetName);
          // A section created here is linked before the one being walked, so the walk never
          // reaches it.
          TNode* target = TakeSection(Tree, sections, targetName, section);
          if (role == Space) {
            // Kind is written explicitly, so a row known only by its element name keeps that name
            // as its Kind.
            row->SetString(L"Kind", kind);
            if (row->GetString(L"Cells")[0]) SpaceRows.Add(row);
          } else if (role == Fixed) {
            FixedRows.Add(row);
            row->SetNull(L"Kind");
          } else if (role == Filter) {
            FilterRows.Add(row);
            row->SetString(L"Kind", L"Filter");
          } else {
            row->SetString(L"Kind", L"User");
          }
          // Appending to the same section moves rows to its end in walk order, which keeps their
          // relative order.
          target->AppendChild(row);
        }
        if (!section->FirstChild && section->Prev) DeleteNode(section);
        break;
      }
      case SectionOther: {
        TNode* first = sections.GetNode(name, 0);
        if (!first) {
          sections.SetNode(name, section);
          break;
        }
        OV_LOG("Update: <%ls> already exists", name);
        // A later section of the same name gives its attributes and its children to the first one
        // and is then deleted.
        first->Merge(section, 1);
        while (section->FirstChild) first->AppendChild(section->FirstChild);
        DeleteNode(section);
        break;
      }
    }
    OV_LOG_INDENT(-1);
  }
  OV_LOG("Update: Initialize");

  if (TNode* toolbar = sections.GetNode(L"Toolbar", 0)) {
    if (toolbar->GetString(L"Cells")[0]) SpaceRows.Add(toolbar);
    const wchar_t* formula = toolbar->GetString(L"Formula");
    // The Toolbar's Formula is also stored as FormulaFormula.
    if (formula[0]) toolbar->SetString(L"FormulaFormula", formula);
  }
  TNode* header = sections.GetNode(L"Header", 0);
  if (header && header->GetInt(L"Calculate") != 0) FixedRows.Add(header);
  if (TNode* lang = sections.GetNode(L"Lang", 0)) {
    if (TNode* format = lang->GetChildByName(L"Format", false)) {
      Tree->Format = format;
      Tree->Hirji = format->GetInt(L"Hirji") != 0;
    }
  }

  Body = sections.GetNode(L"Body", 0);
  if (!Body) {
    OV_LOG("Update: !!! Grid does not contain <Body>");
    Body = TakeSection(Tree, sections, L"Body", nullptr);
  }
  if (!Body->FirstChild) {
    OV_LOG("Update: !!! Grid does not contain any page <B>");
    // A body with no page gets an empty <B>, so Body->FirstChild is never null below.
    Body->AppendChild(Tree->CreateElement(L"B"));
  }
  Cfg = sections.GetNode(L"Cfg", 0);
  if (!Cfg) {
    OV_LOG("Update: !!! Grid does not contain <Cfg>");
    Cfg = TakeSection(Tree, sections, L"Cfg", nullptr);
  }
  IO = sections.GetNode(L"IO", 0);
  // A missing IO is created as the root's first child.
  if (!IO) IO = TakeSection(Tree, sections, L"IO", root->FirstChild);

  TNode* defC = TakeDefault(Tree, sections, Defs, L"C");
  // Column Type defaults to Text through the default row "C", which is merged into every column
  // with flag 0.
  if (!defC->GetString(L"Type")[0]) defC->SetString(L"Type", L"Text");
  const int colCount = Cols.Count();
  OV_LOG("Update: Update Cols with <D Name='C'/>, Count=%d", colCount);
  for (int i = 0; i < colCount; i++)
    if (TNode* col = Cols.GetNode(i)) col->Merge(defC, 0);

  TNode* defR = TakeDefault(Tree, sections, Defs, L"R");
  static const wchar_t* const cellSettings[] = {L"Type",    L"Format",  L"ExportFormat",
                                                L"IntFormat", L"Related", L"Refresh"};
  OV_LOG("Update: Update Cols to <D Name='R'/>, Count=%d", colCount);
  for (int i = 0; i < colCount; i++) {
    TNode* col = Cols.GetNode(i);
    if (!col) continue;
    std::wstring colName(col->GetString(L"Name"));
    auto copySetting = [&](const wchar_t* setting) {
      int from = col->GetIndex(setting, 0);
      // A setting is copied only when the column has it and R has no value of its own for that
      // column, so R's explicit values win.
      if (from == -1 || !col->HasBase(from)) return;
      if (defR->HasBase(defR->GetIndex(colName.c_str(), setting, 0))) return;
      defR->Copy(defR->GetIndex(colName.c_str(), setting, 1), col, from, 0, false);
    };
    for (const wchar_t* setting : cellSettings) copySetting(setting);
    // Each of the column's attributes whose name starts with "Enum" is copied the same way.
    const int* indexes = nullptr;
    int count = col->GetIndexes(indexes);
    // The scratch ring may be reused by the copies below: keep the list.
    std::vector<int> list(indexes, indexes + count);
    for (int idx : list) {
      const wchar_t* attr = Tree->GetName(idx, 1);
      if (attr && std::wcsncmp(attr, L"Enum", 4) == 0) copySetting(attr);
    }
  }

  // Default-row chains. A chain that loops stops at the first row met twice.
  const int defCount = Defs.Count();
  // First pass: a default row with no parent name gets R as its base, and one with a parent name
  // gets the row of that name. An unknown parent leaves the base null. C, R and rows already
  // linked are skipped.
  const int defIndex = Tree->DefIndex;
  OV_LOG("Update: Update Def, Count=%d", defCount);
  for (int i = 0; i < defCount; i++) {
    TNode* def = Defs.GetNode(i);
    if (!def || def == defC || def == defR || def->BaseRecord) continue;
    const wchar_t* parent = def->GetStringBase(defIndex);
    if (!parent[0]) {
      def->BaseRecord = defR;
    } else {
      def->BaseRecord = Defs.GetNode(parent, 0);
      if (!def->BaseRecord) OV_LOG("Update: <D Name='%ls' does not exist", parent);
    }
  }
  // Second pass merges the ancestors into each default row, nearest first. For a loop A→B→A, A
  // merges B and then stops at A, which is already in the set.
  std::unordered_set<const TData*> chain;
  for (int i = 0; i < defCount; i++) {
    TNode* def = Defs.GetNode(i);
    if (!def) continue;
    chain.clear();
    chain.insert(def);
    for (TData* up = def->BaseRecord; up && chain.insert(up).second; up = up->BaseRecord)
      def->Merge(up, 0);
  }

  TNode* firstPage = Body->FirstChild;
  // The first page takes the Header's and Root section's attributes.
  if (header) firstPage->Merge(header, 0);
  if (TNode* rootSection = sections.GetNode(L"Root", 0)) firstPage->Merge(rootSection, 0);
  const wchar_t* pageId = firstPage->GetId();
  if (pageId[0]) {
    // The page leaves the id table with its id, so that no entry outlives it.
    if (Tree->GetRowById(pageId) == firstPage) Tree->RemoveId(pageId);
    firstPage->SetNull(Tree->IdIndex);
  }
  // Without CDef, the first page's children default to R.
  if (!firstPage->GetString(L"CDef")[0]) firstPage->SetString(L"CDef", L"R");

  ServerPaging = Cfg->GetInt(L"Paging") == 3;
  ChildPaging = Cfg->GetInt(L"ChildPaging") == 3;
  CopySession();

  const int pagesCreated = Body->GetInt(L"PagesCreated");
  // A PagesCreated of -1 removes the pages and clears the flag; 1 re-reads the sort, filter and
  // group settings; any other value does nothing here.
  if (pagesCreated == -1) {
    RemovePages();
    Body->SetNull(L"PagesCreated");
  } else if (pagesCreated == 1) {
    UpdateSort();
    UpdateFilter();
    UpdateGroup();
  }

  OV_LOG("Update: Update rows");
  const int cdefIndex = Tree->GetIndex(L"CDef", 1);
  // Only page children without a base start a walk, and UpdateRow covers their whole subtree.
  for (TNode* page = Body->FirstChild; page; page = page->Next)
    for (TNode* row = page->FirstChild; row; row = row->Next)
      if (!row->BaseRecord) UpdateRow(row, defIndex, cdefIndex);

  // Filter rows with ids are all kept; those without an id merge into the first such row and are
  // deleted, compacting the list in place. For example, [F1, a, b] becomes [F1, a], with b merged
  // into a.
  if (FilterRows.Count >= 2) {
    TNode* kept = nullptr;
    int survivors = 0;
    for (int i = 0; i < FilterRows.Count; i++) {
      TNode* row = FilterRows.Items[i];
      if (row->GetId()[0]) {
        FilterRows.Items[survivors++] = row;
      } else if (!kept) {
        kept = row;
        FilterRows.Items[survivors++] = row;
      } else {
        kept->Merge(row, 1);
        DeleteNode(row);
      }
    }
    FilterRows.Count = survivors;
  }

  const bool hasFixed = Defs.GetNode(L"Fixed", 0) != nullptr;
  for (TNodeList* list : {&FilterRows, &FixedRows}) {
    for (int i = 0; i < list->Count; i++) {
      TNode* row = list->Items[i];
      // When a default row "Fixed" exists, filter and fixed rows without their own Def take it
      // before they are tied.
      if (hasFixed && !row->GetStringBase(defIndex)[0]) row->SetString(defIndex, L"Fixed");
      UpdateRow(row, defIndex, cdefIndex);
    }
  }

  if (Cfg->Has(L"MaxChildrenOffline")) {
    int threshold = Cfg->GetInt(L"MaxChildrenOffline");
    // The threshold is clamped to 0..1000000.
    Tree->ChildThreshold = threshold < 0 ? 0 : threshold > 1000000 ? 1000000 : threshold;
  }
  if (Cfg->Has(L"Precision")) {
    // Ten to the power 9 is the largest that a 32-bit multiplier holds.
    int decimals = Cfg->GetInt(L"Precision");
    decimals = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
    int factor = 1;
    while (decimals-- > 0) factor *= 10;
    Tree->Precision = factor;
  }

  OV_LOG("Update: InitCalc");
  // These run last, after every row is tied to its default row.
  InitCalc();
  OV_LOG("Update: InitGroup");
  InitGroup();
  OV_LOG("Update: End");
  OV_LOG_INDENT(-1);
}

void TGridLoad::UpdateRow(TNode* row, int defIndex, int cdefIndex) {
  TNode* defR = Defs.GetNode(L"R", 0);
  // Preorder walk of row's subtree through the links, so that no nesting depth can
  // exhaust the stack.
  TNode* node = row;
  while (node) {
    // The row's own Def is used first, then its parent's CDef; an empty or unknown name falls back
    // to R.
    const wchar_t* name = node->GetStringBase(defIndex);
    if (!name[0] && node->Parent) name = node->Parent->GetString(cdefIndex);
    TNode* def = name[0] ? Defs.GetNode(name, 0) : nullptr;
    if (!def) {
      if (name[0]) OV_LOG("UpdateRow: Def %ls does not exist", name);
      def = defR;
    }
    node->BaseRecord = def;
    // With child paging, the FState bit is cleared on every node of the subtree.
    if (ChildPaging) node->Flags &= static_cast<unsigned char>(~FState);
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != row && !node->Next) node = node->Parent;
    node = node == row ? nullptr : node->Next;
  }
}
