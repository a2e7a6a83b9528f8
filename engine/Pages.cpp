// Cutting the body into pages and naming the pages.
#include "engine/Pages.h"

#include <cstdint>
#include <cwchar>

#include "store/Log.h"
#include "store/System.h"

namespace {

// Rows per page when Cfg gives no positive PageLength.
const int DefaultPageLength = 20;
// Rows fetched ahead of the one being placed in a page: a row takes only a few
// instructions there, so the fetch starts far ahead.
constexpr int JoinAhead = 32;
// While the rows met follow hint (row is the one at place at), fetches the flags and
// links of the row JoinAhead places further; ahead turns false at the first row that
// does not follow. Only addresses are taken from hint: its rows are not read.
inline void FetchAhead(const TRowOrder& hint, int at, const TNode* row, bool& ahead) {
  if (!ahead) return;
  if (at < hint.Count && hint.Items[at] == row) {
    if (at + JoinAhead < hint.Count) {
      const TNode* later = hint.Items[at + JoinAhead];
      __builtin_prefetch(&later->Flags);
      __builtin_prefetch(&later->Next);
      __builtin_prefetch(&later->Parent, 1);
    }
  } else {
    ahead = false;
  }
}

// A text name is cut to the common beginning plus one character only when at least
// this many characters of the border value follow the common beginning.
const size_t MinNameTail = 4;

bool SameText(const std::wstring& a, const std::wstring& b, bool noCase) {
  if (!noCase) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

size_t CommonLength(const std::wstring& a, const std::wstring& b, bool noCase) {
  size_t n = 0;
  const size_t max = a.size() < b.size() ? a.size() : b.size();
  if (noCase) {
    while (n < max && LowerChar(a[n]) == LowerChar(b[n])) n++;
  } else {
    while (n < max && a[n] == b[n]) n++;
  }
  return n;
}

// Stores a page name cut to MaxPageName characters; a cut never splits a UTF-16
// surrogate pair (16-bit wide characters).
void SetName(TNode* page, int idx, const wchar_t* text) {
  int n = 0;
  while (n < TGridPages::MaxPageName && text[n]) n++;
  if (n == TGridPages::MaxPageName && text[n] && (static_cast<uint32_t>(text[n - 1]) & 0xFFFFFC00u) == 0xD800) n--;
  page->SetString(idx, n ? text : L"", n);
}

}  // namespace

void TGridPages::RemovePages() {
  if (!Body || !Body->FirstChild || Body->FirstChild == Body->LastChild) return;
  TNode* first = Body->FirstChild;
  // Each page's rows join the first page's chain at once, each row only changing its
  // parent; the rows are fetched ahead in the order of the last sort while they follow
  // it (pages cut after a sort hold its order).
  const bool alive = SortedRowsAlive();
  const TRowOrder& hint = SortedRows;
  int at = 0;
  for (TNode* row = first->FirstChild; row; row = row->Next) at++;
  bool ahead = at < hint.Count && first->Next && hint.Items[at] == first->Next->FirstChild;
  while (TNode* page = first->Next) {
    if (TNode* head = page->FirstChild) {
      for (TNode* row = head; row; row = row->Next, at++) {
        FetchAhead(hint, at, row, ahead);
        row->Parent = first;
      }
      head->Prev = first->LastChild;
      if (first->LastChild) first->LastChild->Next = head;
      else first->FirstChild = head;
      first->LastChild = page->LastChild;
      page->FirstChild = page->LastChild = nullptr;
    }
    OrderGone(page);
    delete page;
  }
  // Only the emptied pages were deleted: the sort's rows are all still there.
  if (alive) SortedRowsDeleted = Tree->DeletedNodes;
  Body->SetNull(L"PagesCreated");
}

void TGridPages::CreatePages() {
  if (!Body || !Cfg) return;
  // Every root row must be in the first page before it is cut.
  RemovePages();
  TNode* first = Body->FirstChild;
  if (!first) {
    first = PageTemplate ? PageTemplate->CopyNode(Tree, false) : Tree->CreateElement(L"B");
    if (!first) return;
    Body->AppendChild(first);
  }
  const int pageLength = PageLength();
  if (PageTemplate) first->Merge(PageTemplate, 1);

  // The sort's order of the rows, while it agrees with the links, lets the walk fetch
  // rows ahead of it: after a sort they lie anywhere in memory.
  const TRowOrder& hint = SortedRows;
  bool ahead = hint.Count > 0 && hint.Items[0] == first->FirstChild;
  int at = 0;
  int count = 0;
  int inPage = 0;
  TNode* page = first;
  // The rows stay one chain: a new page takes the chain's rest from its first row on,
  // so that each row only changes its parent.
  TNode* const last = first->LastChild;
  for (TNode* row = first->FirstChild, *next; row; row = next, at++) {
    FetchAhead(hint, at, row, ahead);
    next = row->Next;
    if (!(row->Flags & FFiltered)) {
      if (inPage == pageLength) {
        TNode* fresh = PageTemplate ? PageTemplate->CopyNode(Tree, false) : Tree->CreateElement(L"B");
        if (fresh && Body->AppendChild(fresh)) {
          TNode* before = row->Prev;
          before->Next = nullptr;
          page->LastChild = before;
          row->Prev = nullptr;
          fresh->FirstChild = row;
          fresh->LastChild = last;
          page = fresh;
          inPage = 0;
        } else {
          OrderGone(fresh);
          delete fresh;
        }
      }
      inPage++;
      count++;
    }
    if (page != first) row->Parent = page;
  }
  Cfg->SetInt(L"RootCount", count);
  PagedLength = pageLength;
  PagedRows = count;
  PagedNoPager = Cfg->GetInt(L"NoPager") != 0;
  // The first page outlives every cut: names an earlier cut gave it go.
  ClearPageNames(first);
  if (!PagedNoPager) SetPageNames();
  Body->SetInt(L"PagesCreated", 1);
}

void TGridPages::ClearPageNames(TNode* page) {
  if (!page) return;
  wchar_t name[] = L"Name00";
  for (int kind = 0; kind < 3; kind++)
    for (int key = 0; key < 3; key++) {
      name[4] = static_cast<wchar_t>(L'0' + kind);
      name[5] = static_cast<wchar_t>(L'0' + key);
      const int idx = Tree->GetIndex(name, 0);
      if (idx != -1) page->SetNull(idx);
    }
}

int TGridPages::PageLength() const {
  const int length = Cfg ? Cfg->GetInt(L"PageLength") : 0;
  return length > 0 ? length : DefaultPageLength;
}

bool TGridPages::SamePages() const {
  // Pages that came with the sources are taken as they are.
  if (PagedLength == 0 || !Cfg) return true;
  // Uploads keep RootCount: a root row deleted or added leaves a page short or long.
  return PagedLength == PageLength() && PagedNoPager == (Cfg->GetInt(L"NoPager") != 0) &&
         PagedRows == Cfg->GetInt(L"RootCount");
}

const wchar_t* TGridPages::GetPageString(TNode* row, int col, int value) {
  if (!row) return L"";
  if (value != -1) {
    const wchar_t* text = row->GetString(value);
    if (text[0]) return text;
  }
  return row->GetStringFormat(nullptr, col);
}

int TGridPages::GetPageNames(TNode* page, std::wstring names[3], bool last, const int* values) {
  for (int k = 0; k < 3; k++) names[k].clear();
  if (!page || SortCount <= 0) return 0;
  TNode* border = last ? page->LastChild : page->FirstChild;
  if (!border) return 0;
  TNode* other = last ? page->Next : page->Prev;
  TNode* neighbour = other ? (last ? other->FirstChild : other->LastChild) : nullptr;
  const int keys = SortCount < MaxSortCols ? SortCount : MaxSortCols;
  if (!neighbour) {
    names[0] = GetPageString(border, SortCols[0], values[0]);
    return 1;
  }
  // Both values are copied at once: the display texts come from the scratch ring, and
  // a long common beginning must not ask the ring for a block of its own.
  std::wstring a;
  for (int k = 0; k < keys; k++) {
    std::wstring& b = names[k];
    b = GetPageString(border, SortCols[k], values[k]);
    a = GetPageString(neighbour, SortCols[k], values[k]);
    const bool noCase = (SortTypes[k] & 4) != 0;
    if (SameText(a, b, noCase)) continue;
    const wchar_t* colName = SortCols[k] == -1 ? nullptr : Tree->GetName(SortCols[k], 0);
    TNode* column = colName ? Cols.GetNode(colName, 0) : nullptr;
    const wchar_t* type = column ? column->GetString(L"Type") : L"";
    if (std::wcscmp(type, L"Text") == 0 || std::wcscmp(type, L"Lines") == 0 || std::wcscmp(type, L"Enum") == 0) {
      const size_t n = CommonLength(a, b, noCase);
      if (b.size() >= n + MinNameTail) b.resize(n + 1);
    }
    return k + 1;
  }
  return keys;
}

void TGridPages::SetPageNames() {
  if (!Body || !Cfg) return;
  OV_LOG("SetPageNames: Start");
  int nameIndex[3][3];
  wchar_t nameText[] = L"Name00";
  for (int kind = 0; kind < 3; kind++)
    for (int key = 0; key < 3; key++) {
      nameText[4] = static_cast<wchar_t>(L'0' + kind);
      nameText[5] = static_cast<wchar_t>(L'0' + key);
      nameIndex[kind][key] = Tree->GetSpecIndex(nameText, 1);
    }
  const int keys = SortCount < 0 ? 0 : SortCount < MaxSortCols ? SortCount : MaxSortCols;
  int values[MaxSortCols] = {-1, -1, -1};
  for (int k = 0; k < keys; k++) {
    const wchar_t* col = SortCols[k] == -1 ? nullptr : Tree->GetName(SortCols[k], 0);
    values[k] = col ? Tree->GetIndex(col, L"PageNameValue", 0) : -1;
  }
  auto clearNames = [&](TNode* page) {
    for (auto& kind : nameIndex)
      for (int idx : kind) page->SetString(idx, L"");
  };

  if (Cfg->GetInt(L"PageLength") == 1) {
    // The main column names one-row pages; else the first sort key's column.
    std::wstring mainCol = Cfg->GetString(L"MainCol");
    int col = -1;
    int value = -1;
    if (!mainCol.empty()) {
      col = Tree->GetIndex(mainCol.c_str(), 0);
      value = Tree->GetIndex(mainCol.c_str(), L"PageNameValue", 0);
    } else if (keys > 0) {
      col = SortCols[0];
      value = values[0];
    }
    if (!mainCol.empty() || keys > 0) {
      for (TNode* page = Body->FirstChild; page; page = page->Next) {
        clearNames(page);
        if (page->FirstChild)
          SetName(page, nameIndex[0][0], GetPageString(page->FirstChild, col, value));
      }
      OV_LOG("SetPageNames: OK");
      return;
    }
  }
  if (Body->FirstChild && Body->FirstChild == Body->LastChild) {
    clearNames(Body->FirstChild);
    OV_LOG("SetPageNames: OK, OnePage");
    return;
  }
  if (keys == 0) {
    OV_LOG("SetPageNames: OK");
    return;
  }
  std::wstring first[3], lastNames[3];
  for (TNode* page = Body->FirstChild; page; page = page->Next) {
    const int f = GetPageNames(page, first, false, values);
    const int l = GetPageNames(page, lastNames, true, values);
    int k = 0;
    // Whole names are compared; each is cut when stored.
    for (; k < 3 && k < f && k < l && first[k] == lastNames[k]; k++) {
      SetName(page, nameIndex[0][k], first[k].c_str());
      page->SetString(nameIndex[1][k], L"");
      page->SetString(nameIndex[2][k], L"");
    }
    for (; k < 3; k++) {
      page->SetString(nameIndex[0][k], L"");
      SetName(page, nameIndex[1][k], k < f ? first[k].c_str() : L"");
      SetName(page, nameIndex[2][k], k < l ? lastNames[k].c_str() : L"");
    }
  }
  OV_LOG("SetPageNames: OK");
}
