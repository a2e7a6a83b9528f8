// The answers to body, page, data and cell requests.
#include "engine/Get.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/SavedValue.h"
#include "store/Alloc.h"
#include "store/Log.h"
#include "store/System.h"
#include "store/UTF.h"

namespace {

// The Windows 64-bit build breaks the page list and the data parts into lines.
constexpr bool LineBreaks = false OV_LOG_ONLY(|| true);

bool Same(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

bool NeedsXmlEscape(const wchar_t* text) {
  for (; *text; ++text)
    if (*text == L'&' || *text == L'<' || *text == L'>' || *text == L'"') return true;
  return false;
}

// An answer being written: a returned-text block that grows as it fills. Every Put
// makes its own room; after the first failure nothing more is written and Take gives
// null. The block is freed unless taken.
class TOut {
public:
  explicit TOut(size_t chars) {
    if (chars < 64) chars = 64;
    Buffer = static_cast<wchar_t*>(TextAlloc((chars + 1) * sizeof(wchar_t)));
    if (!Buffer) {
      Failed = true;
      return;
    }
    Pos = Buffer;
    End = Buffer + chars;
    *Pos = 0;
  }
  ~TOut() { TextFree(Buffer); }
  TOut(const TOut&) = delete;
  TOut& operator=(const TOut&) = delete;

  // Room for n more characters and a terminator.
  bool Room(size_t n) {
    if (Failed) return false;
    if (static_cast<size_t>(End - Pos) > n) return true;
    if (!TNodeXml::Realloc(Pos, Buffer, End, n)) Failed = true;
    return !Failed;
  }
  void Put(const wchar_t* text, size_t n) {
    if (!Room(n)) return;
    std::memcpy(Pos, text, n * sizeof(wchar_t));
    Pos += n;
    *Pos = 0;
  }
  void Put(const wchar_t* text) { Put(text, std::wcslen(text)); }
  void Put(wchar_t c) { Put(&c, 1); }
  void PutInt(long long value) {
    if (Room(IntTextSize)) Pos = PutInt64(Pos, value);
  }
  // A value inside double quotes: &, < and the double quote escaped, as FillAttr does.
  void PutAttrValue(const wchar_t* text) {
    for (const wchar_t* run = text;;) {
      const wchar_t* p = run;
      while (*p && *p != L'&' && *p != L'<' && *p != L'"') ++p;
      Put(run, static_cast<size_t>(p - run));
      if (!*p) return;
      Put(*p == L'&' ? L"&amp;" : *p == L'<' ? L"&lt;" : L"&quot;");
      run = p + 1;
    }
  }
  // A value as the XML writer writes a string: escaped when it holds &, <, > or ".
  void PutXmlValue(const wchar_t* text) {
    if (!NeedsXmlEscape(text)) {
      Put(text);
      return;
    }
    size_t n = std::wcslen(text);
    if (Room(n * 6)) {
      Pos = TNodeXml::StringToXml(text, Pos);
      *Pos = 0;
    }
  }
  // ` name="value"` with the value escaped.
  void PutAttr(const wchar_t* name, const wchar_t* value) {
    Put(L' ');
    Put(name);
    Put(L"=\"");
    PutAttrValue(value);
    Put(L'"');
  }
  // A node's element as the XML writer gives it.
  void PutNode(TNode* node, int flags) {
    if (Failed) return;
    wchar_t* end = static_cast<TNodeXml*>(node)->GetXml(Pos, Buffer, End, flags, 0);
    if (end) Pos = end;
    else Failed = true;
  }
  size_t Length() const { return static_cast<size_t>(Pos - Buffer); }
  // The finished text, now the caller's; null after a failure.
  wchar_t* Take(int* length) {
    if (Failed) return nullptr;
    *Pos = 0;
    if (length) *length = static_cast<int>(Pos - Buffer);
    wchar_t* text = Buffer;
    Buffer = nullptr;
    return text;
  }

  bool Failed = false;

private:
  wchar_t* Buffer = nullptr;
  wchar_t* End = nullptr;
  wchar_t* Pos = nullptr;
};

// The sort keys in effect at one moment, to compare with those of a later one.
struct TSortKeysInEffect {
  int Count;
  int Cols[TGridSort::MaxSortCols];
  int Types[TGridSort::MaxSortCols];
  explicit TSortKeysInEffect(const TGridSort& grid) : Count(grid.SortCount) {
    for (int i = 0; i < TGridSort::MaxSortCols; i++) {
      Cols[i] = grid.SortCols[i];
      Types[i] = grid.SortTypes[i];
    }
  }
  bool Same(const TGridSort& grid) const {
    if (grid.SortCount != Count) return false;
    for (int i = 0; i < Count && i < TGridSort::MaxSortCols; i++)
      if (grid.SortCols[i] != Cols[i] || grid.SortTypes[i] != Types[i]) return false;
    return true;
  }
};

// The child of node at a position given from outside; null for any position out of
// range, however large.
TNode* ChildAt(TNode* node, long long pos) {
  if (!node || pos < 0) return nullptr;
  TNode* child = node->FirstChild;
  for (; child && pos > 0; --pos) child = child->Next;
  return child;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Small helpers

size_t TGridGet::FillAttrSize(const TData* node, const wchar_t* name) {
  return std::wcslen(name) + 4 + std::wcslen(node->GetString(name)) * 6;
}

wchar_t* TGridGet::FillAttr(wchar_t* pos, const TData* node, const wchar_t* name) {
  *pos++ = L' ';
  pos = WcsPCpy(pos, name);
  *pos++ = L'=';
  *pos++ = L'"';
  for (const wchar_t* p = node->GetString(name); *p; ++p) {
    if (*p == L'&') pos = WcsPCpy(pos, L"&amp;");
    else if (*p == L'<') pos = WcsPCpy(pos, L"&lt;");
    else if (*p == L'"') pos = WcsPCpy(pos, L"&quot;");
    else *pos++ = *p;
  }
  *pos++ = L'"';
  return pos;
}

int TGridGet::GetVisibleHeight(const TNode* row) {
  if (!row) return 0;
  // Preorder walk through the links: a node counts when it is not filtered, and its
  // children are visited only when it is expanded.
  long long lines = 0;
  const TNode* node = row;
  while (node) {
    bool descend = false;
    if (!(node->Flags & FFiltered)) {
      lines++;
      descend = node->FirstChild && node->GetInt(IndexExpanded) != 0;
    }
    if (descend) {
      node = node->FirstChild;
      continue;
    }
    while (node != row && !node->Next) node = node->Parent;
    node = node == row ? nullptr : node->Next;
  }
  return lines > INT32_MAX ? INT32_MAX : static_cast<int>(lines);
}

void TGridGet::ClearFocus() {
  if (!Cfg) return;
  for (const wchar_t* name : {L"Focused", L"FocusedPos", L"FocusedCol", L"ShowFocused"}) Cfg->SetNull(name);
}

int TGridGet::UpdateGrid(const wchar_t* text) {
  if (!text || !text[0]) return 0;
  OV_LOG("AddCfg: '%ls'", text);
  // Parsed first: a text that is not well-formed leaves the grid as it was.
  TTree* request = NewTree(nullptr);
  if (!request->SetXml(text)) {
    delete request;
    return -3;
  }
  if (FocusOfRequest) ClearFocus();
  FocusOfRequest = false;
  // -3 as well when a setting finds no place in the grid (its name table is full).
  const bool stored = AddCfg(request);
  delete request;
  return stored ? 0 : -3;
}

void TGridGet::EnsurePage() {
  if (!Body || Body->FirstChild) return;
  TNode* page = Tree->CreateElement(L"B");
  if (!page) return;
  page->SetString(L"CDef", L"R");
  Body->AppendChild(page);
}

// ---------------------------------------------------------------------------------
// Body answer

wchar_t* TGridGet::GetBody(const wchar_t* request, int* length) {
  if (!Tree->Root || !Body || !Cfg) return nullptr;
  OV_LOG_INDENT(1);
  ClearSort();
  ClearGroup();
  ClearFilters();
  // The last request's focus goes; one the host set since stays for this request.
  if (FocusOfRequest) ClearFocus();
  FocusOfRequest = false;
  // The root count is the engine's: a request's RootCount must not stand in for it in
  // an answer that rebuilds nothing, nor be counted on by the next upload.
  TSavedValue rootCount;
  const int rootCountIdx = Tree->GetIndex(L"RootCount", 1);
  rootCount.Take(Cfg, rootCountIdx);
  if (!AddCfg(request, true)) {
    OV_LOG("GetBody: !!! Bad XML format in: %ls", request);
    OV_ERRORW("Bad XML format in: ", request);
    OV_LOG_INDENT(-1);
    return nullptr;
  }
  FocusOfRequest = true;
  rootCount.Restore(Cfg, rootCountIdx);
  EnsurePage();

  if (ServerPaging) {
    OV_LOG("GetBody: Server Pages");
    const bool mark = Body->GetInt(L"UpdateState") != 0;
    if (mark) Body->SetNull(L"UpdateState");
    // The keys the rows are sorted by now, to tell whether the request changes them.
    const TSortKeysInEffect before(*this);
    // All three always run, in this order.
    UpdateSort();
    bool filterChanged = UpdateFilter();
    bool groupChanged = UpdateGroup();
    GroupSortKeys();
    bool sortChanged = !before.Same(*this);
    if (mark) {
      sortChanged = sortChanged || SortCount != 0;
      filterChanged = filterChanged || FilterCount != 0;
      groupChanged = groupChanged || GroupCount != 0;
    }
    const bool pagesExist = Body->GetInt(L"PagesCreated") != 0;
    // The order of the group rows is that of grouping: sorting a grouped body starts
    // from a new grouping, and so does a new filter, which decides which groups are
    // shown, counted and kept.
    const bool regroup = groupChanged || (GroupCount > 0 && (sortChanged || filterChanged || !pagesExist));
    const bool resort = sortChanged || regroup || !pagesExist;
    // An upload may have added or removed rows anywhere, and a request may ask for
    // other pages: the pages are cut again.
    const bool repage = mark || !SamePages();
    OV_LOG("GetBody: sort=%s, filter=%s", sortChanged ? "yes" : "no", filterChanged ? "yes" : "no");
    if (sortChanged || filterChanged || regroup || !pagesExist || repage) {
      OV_LOG("GetBody: remove pages");
      RemovePages();
      EnsurePage();
      if (!pagesExist) {
        OV_LOG("GetBody: calculate children");
        CalcChildren(Body->FirstChild);
      }
      // The filter sees the rows as they are without grouping.
      if (regroup && filterChanged) Ungroup();
      if (filterChanged) {
        OV_LOG("GetBody: filter");
        Filter();
      }
      if (regroup) {
        OV_LOG("GetBody: group");
        Group();
      }
      if (regroup || filterChanged) {
        OV_LOG("GetBody: calculate children");
        CalcChildren(Body->FirstChild);
      }
      if (resort) {
        OV_LOG("GetBody: sort");
        if (SortCount > 0) Sort();
        else RestoreOrder();
      }
      OV_LOG("GetBody: create pages");
      CreatePages();
      OV_LOG("GetBody: calculate pages");
      CalcPages();
    }
  } else {
    OV_LOG("GetBody: Client Pages");
    RemovePages();
    // A grid that the server paged before gives up the server's grouping, filter marks
    // and sort: the client groups, filters and sorts itself now. Paging again redoes
    // all three, as the pages are gone.
    if (GroupCount > 0) {
      Ungroup();
      GroupCount = 0;
    }
    RestoreOrder();
    // The marks of server paging mean nothing here; paging again rebuilds everything.
    Body->SetNull(L"PagesCreated");
    Body->SetNull(L"UpdateState");
    ClearPageNames(Body->FirstChild);
    if (FilterCount > 0) {
      FilterCount = 0;
      for (TNode* node = Body->FirstChild; node;) {
        node->Flags &= static_cast<unsigned char>(~FFiltered);
        if (node->FirstChild) {
          node = node->FirstChild;
          continue;
        }
        while (node != Body && !node->Next) node = node->Parent;
        node = node == Body ? nullptr : node->Next;
      }
    }
  }
  EnsurePage();

  // Focus.
  const std::wstring focus = Cfg->GetString(L"Focused");
  const bool show = Cfg->GetInt(L"ShowFocused") != 0;
  TNode* focused = nullptr;
  if (!focus.empty()) {
    focused = Tree->GetRowById(focus.c_str());
    if (!focused) Cfg->SetNull(L"Focused");
  }
  // The page that holds the focused row; null when the row lies outside the body.
  TNode* focusedPage = nullptr;
  if (focused) {
    TNode* node = focused;
    while (node->Parent && node->Parent != Body) node = node->Parent;
    if (node->Parent == Body) focusedPage = node;
  }

  // The page and line of a translated focus go into the answer alone: Cfg keeps the
  // row the request asked for.
  bool translated = false;
  int focusPage = 0, focusLine = 0;
  if (focused && !show && focusedPage) {
    OV_LOG("GetBody: Focused");
    TNode* shown = focused;
    for (TNode* node = focused; node->Parent && node->Parent != Body; node = node->Parent) {
      if (node->GetInt(IndexExpanded) == 0) shown = node;
      if (node->Flags & FFiltered) {
        TNode* prev = node->Prev;
        while (prev && (prev->Flags & FFiltered)) prev = prev->Prev;
        shown = prev ? prev : node->Parent;
      }
    }
    long long lines = 0;
    while (shown->Parent != Body) {
      for (TNode* prev = shown->Prev; prev; prev = prev->Prev) lines += GetVisibleHeight(prev);
      shown = shown->Parent;
      lines++;
    }
    if (lines) lines--;
    const int line = lines > INT32_MAX ? INT32_MAX : static_cast<int>(lines);
    const int page = shown->GetParentPos();
    translated = true;
    focusPage = page;
    focusLine = line;
    OV_LOG("GetBody: Focused=%d, FocusedPos=%d", page, line);
  }

  // ShowFocused opens the row's ancestors for this answer only. Undone in the reverse
  // order, so that the page of the row, met twice, gets its own flags back.
  struct TOpened {
    TNode* Node;
    unsigned char Flags;
    bool Expanded;
    TSavedValue Value;
  };
  std::vector<TOpened> pages, ancestors;
  const bool opened = focused && show && focusedPage;
  if (opened) {
    for (TNode* page = Body->FirstChild; page; page = page->Next) {
      pages.push_back(TOpened{page, page->Flags, false, TSavedValue()});
      page->Flags &= static_cast<unsigned char>(~FState);
    }
    for (TNode* node = focused->Parent; node && node != Body; node = node->Parent) {
      TOpened item{node, node->Flags, node->GetInt(IndexExpanded) == 0, TSavedValue()};
      if (item.Expanded) item.Value.Take(node, IndexExpanded);
      ancestors.push_back(std::move(item));
      node->Flags |= FState;
      if (ancestors.back().Expanded) node->SetByte(IndexExpanded, 1);
    }
  }

  ClearChanges();

  // Page attributes: those the last page holds (a copy, as the list lives in the
  // scratch ring), then the page names of the sort keys.
  OV_LOG("GetBody: Names");
  std::vector<int> attrs;
  std::vector<std::wstring> attrNames;
  {
    TNode* last = Body->LastChild;
    const int* list = nullptr;
    int count = last->GetIndexes(list);
    if (count > 500) count = 500;
    std::vector<int> own(list, list + count);
    const int half = (last->Flags & FSpec) ? 2 : 1;
    for (int idx : own) {
      const wchar_t* name = Tree->GetName(idx, half);
      if (!name || name[0] == L'#' || Same(name, L"Calculated")) continue;
      attrNames.push_back(name);
    }
    if (Cfg->GetInt(L"NoPager") == 0) {
      for (int i = 0; i < SortCount && i < 10; i++)
        for (int j = 0; j < 3; j++) {
          wchar_t name[8] = {L'N', L'a', L'm', L'e', static_cast<wchar_t>(L'0' + i), static_cast<wchar_t>(L'0' + j), 0};
          if (Tree->GetIndex(name, 0) == -1) continue;
          bool known = false;
          for (const std::wstring& have : attrNames) known = known || have == name;
          if (!known) attrNames.push_back(name);
        }
    }
    for (const std::wstring& name : attrNames) attrs.push_back(Tree->GetIndex(name.c_str(), 0));
  }

  // The page count that decides the separator, from Cfg, in 64 bits.
  long long pageLength = Cfg->GetInt(L"PageLength");
  const bool wholeForm = !ServerPaging || pageLength == 1 || opened || (focused && show);
  if (pageLength < 1) pageLength = 20;
  long long pageCount = (pageLength + static_cast<long long>(Cfg->GetInt(L"RootCount")) - 1) / pageLength;
  if (pageCount == 0) pageCount = 1;

  OV_LOG("GetBody: Cfg");
  int pageTotal = 0;
  for (TNode* page = Body->FirstChild; page; page = page->Next) pageTotal++;
  TOut out(wholeForm ? 65536 : static_cast<size_t>(pageTotal) * (attrs.size() * 12 + 12) + 2048);
  out.Put(L"<Grid>");
  if (TNode* io = Tree->Root->GetChildByName(L"IO", false)) out.PutNode(io, 0);
  else out.Put(L"<IO Result='0'/>");
  if (ServerPaging) {
    TNode* first = Body->FirstChild;
    out.Put(L"<Root CDef=\"");
    out.PutAttrValue(first->GetString(L"CDef"));
    out.Put(L"\" AcceptDef=\"");
    out.PutAttrValue(first->GetString(L"AcceptDef"));
    out.Put(L"\"/>");
  }
  out.Put(L"<Cfg");
  {
    TIds ids;
    const std::wstring lastId = GetLastId(&ids);
    if (!lastId.empty()) out.PutAttr(L"LastId", lastId.c_str());
  }
  if (translated) {
    wchar_t number[IntTextSize];
    out.PutAttr(L"Focused", IntToW(focusPage, number));
    out.PutAttr(L"FocusedPos", IntToW(focusLine, number));
  } else {
    for (const wchar_t* name : {L"Focused", L"FocusedPos"})
      if (Cfg->Has(name)) out.PutAttr(name, Cfg->GetString(name));
  }
  if (Cfg->Has(L"FocusedCol")) out.PutAttr(L"FocusedCol", Cfg->GetString(L"FocusedCol"));
  if (ServerPaging) out.PutAttr(L"RootCount", Cfg->GetString(L"RootCount"));
  out.Put(L"/>");

  OV_LOG("GetBody: Get");
  if (wholeForm) {
    OV_LOG("GetBody: Paging<=2");
    out.PutNode(Body, ChildPaging ? 4 : 6);
    out.Put(L"</Grid>");
  } else {
    out.Put(L"<Par><P Name=\"P\" List=\"");
    for (size_t i = 0; i < attrNames.size(); i++) {
      if (i) out.Put(L',');
      out.PutAttrValue(attrNames[i].c_str());
    }
    out.Put(L"\"/></Par><Body>");
    const bool wide = pageCount >= 500 && !attrs.empty();
    const wchar_t separator = wide ? L'>' : L'"';
    if (wide) out.Put(L'>');
    out.Put(L"\"\"P\"");
    wchar_t field[IntTextSize + 8];
    wchar_t* end = PutInt64(field, pageTotal);
    while (end < field + 8) *end++ = L' ';
    out.Put(field, static_cast<size_t>(end - field));
    wchar_t number[TData::ToStringSize];
    int n = 0;
    for (TNode* page = Body->FirstChild; page && !out.Failed; page = page->Next, n++) {
      out.Room(50 * attrs.size() + 1024);
      if (LineBreaks && !attrs.empty()) out.Put(L"\r\n");
      if (wide && n % 100 == 0) out.Put(L'"');
      for (int idx : attrs) {
        out.Put(separator);
        const unsigned char* ptr = nullptr;
        switch (page->GetType(idx, ptr)) {
          case TypeByte:
          case TypeInt: out.PutInt(page->GetInt(idx)); break;
          case TypeDouble:
            TData::ToString(page->GetDouble(idx), number, Tree->Precision);
            out.Put(number);
            break;
          case TypeString: out.PutXmlValue(page->GetString(idx)); break;
          default: break;
        }
      }
    }
    if (LineBreaks) out.Put(L"\r\n");
    out.Put(L"</Body></Grid>");
  }

  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    it->Node->Flags = it->Flags;
    if (it->Expanded) it->Value.Restore(it->Node, IndexExpanded);
  }
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) it->Node->Flags = it->Flags;

  wchar_t* answer = out.Take(length);
  OV_LOG("GetBody: OK, Length=%d", answer ? static_cast<int>(std::wcslen(answer)) : 0);
  OV_LOG_INDENT(-1);
  return answer;
}

// ---------------------------------------------------------------------------------
// Page answer

wchar_t* TGridGet::GetPage(const wchar_t* request, int* length) {
  if (!request || !request[0] || !Tree->Root || !Body) return nullptr;
  if (!Cfg) {
    OV_LOG("GetPage: !!! Empty cfg");
    return nullptr;
  }
  OV_LOG_INDENT(1);
  TTree* parsed = NewTree(nullptr);
  struct TDeleteTree {
    TTree* Tree;
    ~TDeleteTree() { delete Tree; }
  } owner{parsed};
  if (!parsed->SetXml(request) || !parsed->Root) {
    OV_LOG("GetPage: !!! Bad XML format in: %ls", request);
    OV_ERRORW("Bad XML format in: ", request);
    OV_LOG_INDENT(-1);
    return nullptr;
  }
  TNode* body = parsed->Root->GetChildByName(L"Body", false);
  if (!body) {
    OV_LOG("GetPage: !!! Unknown page requested in: %ls", request);
    OV_ERRORW("Unknown page requested in: ", request);
    OV_LOG_INDENT(-1);
    return nullptr;
  }
  TNode* ask = body->FirstChild;
  if (!ask) {
    OV_LOG_INDENT(-1);
    return nullptr;
  }
  EnsurePage();

  long long pageNo = -1;
  bool window = false;
  TNode* node = nullptr;
  const std::wstring id = ask->GetId();
  const bool hasPos = ask->Has(L"Pos");
  if (!id.empty()) {
    node = Tree->GetRowById(id.c_str());
    // Only pages and the rows below them are answered: any other element with an id
    // (Cfg, a column, a default, header, filter or foot row) is no page.
    const TNode* up = node;
    while (up && up->Parent != Body) up = up->Parent;
    if (!up) node = nullptr;
    OV_LOG("GetPage: %s id=%ls", node ? "" : "!!! Not found, ", id.c_str());
    if (hasPos) {
      pageNo = ask->GetInt(L"Pos");
      if (node) window = true;
      else node = ChildAt(Body, pageNo);
    }
  } else if (hasPos) {
    pageNo = ask->GetInt(L"Pos");
    node = ChildAt(Body, pageNo);
    OV_LOG("GetPage: %s Pos=%d", node ? "" : "!!! Not found, ", static_cast<int>(pageNo));
  }
  if (!node) {
    OV_LOG_INDENT(-1);
    return nullptr;
  }

  // The name lies in the record that the renaming overwrites: keep a copy.
  const std::wstring name = node->GetName();
  node->SetString(IndexName, L"B");
  if (pageNo != -1) node->SetInt(L"Pos", static_cast<int>(pageNo));

  // A window of the row's children: cut by relinking its ends, put back afterwards.
  TNode* oldFirst = node->FirstChild;
  TNode* oldLast = node->LastChild;
  TNode* cutFirst = nullptr;
  TNode* cutLast = nullptr;
  TNode* beforeCut = nullptr;
  TNode* afterCut = nullptr;
  if (window) {
    const long long size = Cfg->GetInt(L"ChildPageLength");
    if (size >= 1 && pageNo >= 0) {
      const long long start = pageNo * size;  // both below 2^31: no overflow in 64 bits
      cutFirst = ChildAt(node, start);
      if (cutFirst) {
        cutLast = cutFirst;
        for (long long k = 1; k < size && cutLast->Next; k++) cutLast = cutLast->Next;
        OV_LOG("GetPage: id=%ls, start=%d, cnt=%d", id.c_str(), static_cast<int>(start), static_cast<int>(size));
        beforeCut = cutFirst->Prev;
        afterCut = cutLast->Next;
        node->FirstChild = cutFirst;
        node->LastChild = cutLast;
        cutFirst->Prev = nullptr;
        cutLast->Next = nullptr;
        CalcRow(node);
      }
    }
  }

  wchar_t* answer = static_cast<TNodeXml*>(node)->GetXml(length, L"<Grid><Body>", L"</Body></Grid>",
                                                          ChildPaging ? 68 : 70);
  if (!answer) OV_LOG("GetPage: !!! GetXml error");

  if (pageNo != -1) node->SetNull(L"Pos");
  if (cutFirst) {
    cutFirst->Prev = beforeCut;
    cutLast->Next = afterCut;
    node->FirstChild = oldFirst;
    node->LastChild = oldLast;
    CalcRow(node);
  }
  node->SetString(IndexName, name.c_str());
  OV_LOG("GetPage: OK");
  OV_LOG_INDENT(-1);
  return answer;
}

// ---------------------------------------------------------------------------------
// Data answers

wchar_t* TGridGet::GetData(int flags, int* length) {
  if (!Tree->Root || !Body || !Cfg || !IO) return nullptr;
  OV_LOG_INDENT(1);
  if (flags <= 3) flags += 4 + 8 + 16;
  EnsurePage();

  // PagesCreated and the first page's CDef change while the text is built; they are
  // put back on every way out.
  struct TRestore {
    TNode* Body;
    TNode* Page;
    int Pages;
    std::wstring CDef;
    ~TRestore() {
      Body->SetInt(L"PagesCreated", Pages);
      Page->SetString(L"CDef", CDef.c_str());
    }
  } restore{Body, Body->FirstChild, Body->GetInt(L"PagesCreated"), Body->FirstChild->GetStringBase(L"CDef")};
  restore.Page->SetNull(L"CDef");

  // The first answer is sized by the writer's estimate, which counts bytes of stored
  // values (written as wide text the whole grid takes about a quarter more characters
  // than it has bytes per character); later ones by the answer before, with a margin.
  // A first block that is large enough is never copied into a larger one.
  size_t first = DataLength + DataLength / 8;
  if (!DataLength) {
    const size_t estimate = static_cast<TNodeXml*>(Tree->Root)->GetXmlLength(255) / sizeof(wchar_t);
    first = estimate + estimate / 4;
  }
  TOut out(first + 4096);
  out.Put(L"<Grid>");
  if ((flags & 4) && !(flags & 64)) {
    if (LineBreaks) out.Put(L"\r\n");
    out.Put(L"<IO");
    out.PutAttr(L"Session", IO->GetString(L"Session"));
    out.Put(L"/>");
  }
  if ((flags & 8) && !(flags & 64)) {
    if (LineBreaks) out.Put(L"\r\n");
    out.Put(L"<Cfg");
    for (const wchar_t* name : {L"Sort", L"Group", L"SearchExpression", L"SearchAction", L"SearchType",
                                L"SearchMethod", L"SearchDefs", L"SearchCols", L"RootCount"})
      out.PutAttr(name, Cfg->GetString(name));
    out.Put(L"/>");
  }
  if ((flags & 8) && !(flags & 32)) {
    if (LineBreaks) out.Put(L"\r\n");
    out.Put(L"<Filters>");
    wchar_t number[TData::ToStringSize];
    for (int r = 0; r < FilterRows.Count; r++) {
      out.Put(L"<Filter");
      out.PutAttr(L"id", FilterRows.Items[r]->GetString(IndexId));
      for (int c = 0; c < FilterCount && c < MaxFilterCells; c++) {
        const TFilterCell& cell = Cells[c];
        out.Put(L' ');
        if (cell.Row != r) continue;
        const wchar_t* col = Tree->GetName(cell.Col, 0);
        if (!col) col = L"";
        out.PutAttrValue(col);
        out.Put(L"=\"");
        if (cell.IsText) {
          if (cell.Count > 0 && cell.Starts[0] >= 0 && cell.Starts[0] <= TFilterCell::MaxFilterString) {
            // The prepared values are terminated within their buffer; never read past it.
            wchar_t value[TFilterCell::MaxFilterString + 1];
            const wchar_t* from = cell.Values.Texts + cell.Starts[0];
            size_t n = 0;
            while (n < TFilterCell::MaxFilterString - static_cast<size_t>(cell.Starts[0]) && from[n]) n++;
            std::wmemcpy(value, from, n);
            value[n] = 0;
            out.PutXmlValue(value);
          }
        } else {
          TData::ToString(cell.Values.Numbers[0], number, Tree->Precision);
          out.Put(number);
        }
        out.Put(L"\" ");
        out.PutAttrValue(col);
        out.Put(L"Filter=\"");
        out.PutInt(cell.Operator);
        out.Put(L'"');
      }
      out.Put(L"/>");
    }
    out.Put(L"</Filters>");
  }

  if (restore.Pages != 0 && !(flags & 8) && !((flags & 32) && (flags & 64))) Body->SetInt(L"PagesCreated", -1);
  for (TNode* child = Tree->Root->FirstChild; child && !out.Failed; child = child->Next) {
    const wchar_t* name = child->GetName();
    const bool write = Same(name, L"Body") ? (flags & 16) != 0
                       : Same(name, L"Head") || Same(name, L"Foot") ? (flags & 32) != 0
                       : (flags & 64) != 0;
    if (write) out.PutNode(child, 255);
  }
  out.Put(L"</Grid>");
  OV_LOG_INDENT(-1);
  if (!out.Failed) DataLength = out.Length();
  return out.Take(length);
}

int TGridGet::SaveToFile(const wchar_t* path, int flags) {
  if (!path || !path[0]) return -1;
  // The text is made before the file is touched: a save with nothing to write, or
  // without the memory to convert it, leaves the old file as it was.
  int length = 0;
  wchar_t* text = GetData(flags, &length);
  // The registry logs the outcome and sets the last-error texts.
  if (!text) return -3;
  const void* bytes = text;
  size_t count = static_cast<size_t>(length) * sizeof(wchar_t);
  char* utf8 = nullptr;
  if (!(flags & 1)) {
    size_t n = 0;
    utf8 = ToUTF8(text, static_cast<size_t>(length), &n);
    TextFree(text);
    text = nullptr;
    if (!utf8) return -3;
    bytes = utf8;
    count = n;
  }
  // The file layer replaces a regular file whole, or writes a device in place.
  int result = -1;
  if (TFileSave* save = FileSaveBegin(path)) {
    bool ok = count == 0 || FileWrite(bytes, 1, count, FileSaveFile(save)) == count;
    result = FileSaveEnd(save, ok) ? 0 : -2;
  }
  TextFree(text);
  TextFree(utf8);
  return result;
}

wchar_t* TGridGet::SaveToData(int* length) {
  if (!Tree->Root) return nullptr;
  return Tree->GetXml(length, 255);
}

char* TGridGet::SaveToDataA(int* length) {
  if (!Tree->Root) return nullptr;
  return Tree->GetXml(false, length, 255);
}

wchar_t* TGridGet::GetChanges(int flags) {
  wchar_t* answer = nullptr;
  if (Changes && Changes->FirstChild)
    answer = static_cast<TNodeXml*>(Changes)->GetXml(nullptr, nullptr, nullptr, 255);
  if (flags & 1) ClearChanges();
  return answer;
}

// ---------------------------------------------------------------------------------
// Cell lists

namespace {

// One record per row; texts in the tree's scratch ring are copied into Owned, so that
// no record's fall-back text is overwritten while the list is built.
struct TCellList {
  std::vector<unsigned char> Bytes;
  size_t Count = 0;
  std::vector<std::wstring*> Owned;
  ~TCellList() {
    for (std::wstring* s : Owned) delete s;
  }
  TSortNode* At(size_t i) { return reinterpret_cast<TSortNode*>(Bytes.data() + i * TSortNodeSize(1)); }
  TSortNode* Add() {
    if ((Count + 1) * TSortNodeSize(1) > Bytes.size()) Bytes.resize(Bytes.empty() ? 256 * TSortNodeSize(1) : Bytes.size() * 2);
    TSortNode* r = At(Count++);
    std::memset(r, 0, TSortNodeSize(1));
    return r;
  }
};

}  // namespace

void TGridGet::GetCells(TNode* parent, int flags, int filterCol, const wchar_t* filterValue,
                        std::vector<TNode*>& rows) {
  if (!parent) return;
  // Preorder walk of the children (and with CellsDeep the rows below them) through the
  // links; a row that fails the filter is passed over with its subtree.
  TNode* node = parent->FirstChild;
  while (node) {
    const bool taken = filterCol == -2 || node->CmpString(filterCol, filterValue);
    if (taken) rows.push_back(node);
    if (taken && (flags & CellsDeep) && node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != parent && !node->Next) node = node->Parent;
    node = node == parent ? nullptr : node->Next;
  }
}

wchar_t* TGridGet::GetCells(const wchar_t* rowId, const wchar_t* column, int flags, const wchar_t* separator,
                            int* length) {
  TOut out(32768);
  if (!column || !column[0] || !Tree->Root) return out.Take(length);
  TNode* row = Tree->GetElem(rowId);
  const int col = Tree->GetIndex(column, 0);
  const int scope = flags & CellsScope;
  const bool format = (flags & CellsFormat) != 0;
  auto value = [&](TNode* r) { return format ? r->GetStringFormat(column, col) : r->GetString(col); };

  if (scope == 0) {
    if (row) out.Put(value(row));
    return out.Take(length);
  }

  // The separator, and the filter "<s>name<s>value" behind it.
  const wchar_t sep = separator && separator[0] ? separator[0] : L'|';
  int filterCol = -2;
  std::wstring filterValue;
  if (separator && separator[0] && separator[1]) {
    const wchar_t* second = std::wcschr(separator + 1, sep);
    if (second) {
      const std::wstring name(separator + 1, second);
      filterCol = Tree->GetIndex(name.c_str(), 0);
      filterValue = second + 1;
    }
  }

  std::vector<TNode*> records;
  records.reserve(256);
  if (scope == 1) {
    if (!row || !row->Parent) return out.Take(length);
    GetCells(row->Parent, flags, filterCol, filterValue.c_str(), records);
  } else {
    flags |= CellsDeep;
    if (Body)
      for (TNode* page = Body->FirstChild; page; page = page->Next)
        GetCells(page, flags, filterCol, filterValue.c_str(), records);
    if (scope == 3)
      for (const wchar_t* name : {L"Head", L"Foot"})
        if (TNode* section = Tree->Root->GetChildByName(name, false))
          GetCells(section, flags, filterCol, filterValue.c_str(), records);
  }

  const bool numbers = (flags & CellsNumbers) && !(flags & CellsTexts);
  const bool sorted = (flags & (CellsNumbers | CellsTexts | CellsUnique)) != 0;
  const bool unique = (flags & CellsUnique) != 0;
  const int keyFlags = (flags & CellsTexts) && !(flags & CellsNumbers) ? SortLocale | SortNoCase : 0;

  std::vector<TSortNode*> order;
  TCellList list;
  if (sorted) {
    wchar_t number[TData::ToStringSize];
    list.Bytes.reserve(records.size() * TSortNodeSize(1) + TSortNodeSize(1));
    for (TNode* recordRow : records) {
      TSortNode* r = list.Add();
      r->Row = recordRow;
      r->Count = 1;
      const unsigned char* ptr = nullptr;
      const int type = recordRow->GetType(col, ptr);
      if (numbers) {
        r->Flags[0] = 0;
        r->Types[0] = static_cast<uint8_t>(type);
        double v = 0;
        if (type == TypeByte || type == TypeInt) {
          const int i = recordRow->GetInt(col);
          r->Quick[0] = i;
          r->Slots[0].Number = i;
          continue;
        }
        if (type == TypeDouble) v = recordRow->GetDouble(col);
        else if (type == TypeString) v = TextToDouble(recordRow->GetString(col));
        if (v != v) v = 0;  // NaN has no order: it reads as 0
        r->Quick[0] = v >= 2147483647.0 ? 2147483647 : v <= -2147483647.0 ? -2147483647 : static_cast<int32_t>(v);
        r->Slots[0].Number = v;
      } else {
        // The whole texts behind a full slot compare as the slots were made: folded
        // and collated only when the list asks for it.
        r->Flags[0] = static_cast<uint8_t>(SortText | keyFlags);
        r->Types[0] = static_cast<uint8_t>(type + 128);
        r->Locale = Locale;
        const wchar_t* text = L"";
        if (type == TypeByte || type == TypeInt) {
          IntToW(recordRow->GetInt(col), number);
          text = number;
        } else if (type == TypeDouble) {
          TData::ToString(recordRow->GetDouble(col), number, Tree->Precision);
          text = number;
        } else if (type == TypeString) {
          text = recordRow->GetString(col);
        }
        const int written = CopySortString(r->Slots[0].Text, text, MaxStrString, keyFlags, Locale, nullptr, nullptr);
        r->Quick[0] = TextQuickKey(r->Slots[0].Text);
        if (written >= MaxStrString && text == number) {
          list.Owned.push_back(new std::wstring(text));
          r->Full[0] = list.Owned.back()->c_str();
        } else {
          // A stored text stays in place: nothing changes the rows during the call.
          r->Full[0] = text == number ? L"" : text;
        }
      }
    }
    order.resize(list.Count);
    for (size_t i = 0; i < list.Count; i++) order[i] = list.At(i);
    SortRecords(order.data(), static_cast<int>(order.size()));
  } else {
    order.reserve(records.size());
  }

  const size_t count = sorted ? order.size() : records.size();
  for (size_t i = 0; i < count && !out.Failed; i++) {
    TNode* r = sorted ? order[i]->Row : records[i];
    if (unique && i > 0 && Compare(order[i - 1], order[i]) == 0) continue;
    const wchar_t* text = value(r);
    if ((flags & CellsNoEmpty) && !text[0]) continue;
    out.Put(sep);
    out.Put(text);
  }
  return out.Take(length);
}
