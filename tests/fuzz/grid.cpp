// Feeds arbitrary bytes to the grid engine: as the grid's sources through Load and
// Update, and as browser requests through AddCfg and UpdateGrid over a small loaded grid.
// The input is cut at zero bytes into up to six pieces, each read as UTF-8:
//   - the pieces are the six sources, in the loader's order, and a fixed request follows;
//   - the first piece is the Data source over fixed Defaults and Layout sources;
//   - the pieces are requests, one after another, to one grid loaded from a fixed text,
//     given in turn as text (AddCfg), as a parsed tree (AddCfg) and to UpdateGrid.
// After each, the grid's tree must keep its links and its id table true, write back as
// XML that reads again, and keep no id once its root is gone.
// Then the pieces drive two loaded grids (the server pages one, the client the other)
// as a browser would: each piece is a body request, an upload (Save), a page request,
// and the source of sort, group, filter, focus and paging settings, page positions and
// cell lists. After every upload the rows form no cycle, every id is registered once,
// to a live row of its own text, and the grid still answers; every body, page and data
// answer is well-formed XML (read back by pugixml). After every recorded upload the
// browser that applies the record holds the rows the grid holds, where the grid holds
// them (tests/ChangeRecordCheck.h), the rows of elements recorded inside a change row
// included; an upload made of the fields, whose change rows hold elements, is recorded
// and checked so every round. And requests made of the pieces answer on a grid
// that answered others before as on a freshly loaded one.
// Last, each piece goes to a grid that exports its rows, as a body request, an upload
// and an export request; every export must hold no script element and no event
// attribute, as an HTML parser reads it, and every data answer after it must be
// well-formed XML.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "engine/Grid.h"
#include "engine/Nodes.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/UTF.h"
#include "tests/AnswerCompare.h"
#include "tests/ChangeRecordCheck.h"
#include "tests/HtmlCheck.h"

namespace {

const wchar_t* const Defaults =
    L"<Grid><Def><D Name='R' CDef='R'/><D Name='Group' Expanded='1' CDef='R'/>"
    L"<D Name='Fixed' CanEdit='0'/></Def><DefCols><D Name='C' Width='80'/>"
    L"<D Name='Int' Type='Int' Format='0'/></DefCols></Grid>";

const wchar_t* const Layout =
    L"<Grid><Cfg id='Cfg' Paging='0' Sort='A' ChildPaging='0' MaxChildrenOffline='5'/>"
    L"<IO Session='s0'/><LeftCols><C Name='id' Type='Text'/></LeftCols>"
    L"<Cols><C Name='A' Type='Int' Def='Int' EnumKeys='|1|2' Enum='|a|b'/><C Name='B'/></Cols>"
    L"<RightCols><C Name='T' Type='Date' Format='d.M.yyyy'/></RightCols>"
    L"<Header A='Head A' Calculate='1'/><Toolbar Cells='Add,Del' Formula='count()'/>"
    L"<Head><I Kind='Filter' id='f1' AFilter='1'/><I Kind='Filter'/><I id='h1' A='5'/></Head>"
    L"<Filters><Filter id='f2'/></Filters><Foot><I id='ft' Calculate='1' AFormula='sum()'/></Foot>"
    L"<Solid><Space Cells='A,B'/><I id='s1'/></Solid>"
    L"<Lang><Format Hirji='0' DecimalSeparator=','/></Lang>"
    L"<Body><B id='p1'><I id='r1' A='1' B='x'><I id='r1a' A='2'/><I id='r1b' Def='Group'>"
    L"<I id='r1b1'/></I></I><I id='r2' A='3' T='0'/><I id='r3' Def='Fixed' CDef='Group'/></B>"
    L"<B><I id='r4' B='y'/></B></Body></Grid>";

const wchar_t* const Request =
    L"<Grid><Cfg Paging='3' ChildPaging='3' TimeZone='60'><X id='x'/></Cfg><IO Session='s1'/>"
    L"<Filters><I id='f1' AFilter='2'/><I id='new' BFilter='1'/><I AFilter='3'/><I id='r1' A='7'/></Filters>"
    L"<Toolbar Cells='A'/><Body><B><I id='r1'/></B></Body><Changes><I id='r2' Deleted='1'/></Changes></Grid>";

// Cheap checks over a grid's tree: links agree with each other, every id-table entry
// that holds a node holds a live node of this tree whose id is the entry's key, the
// tree writes back as XML that reads again, and once the root is deleted no entry of
// the id table holds a node.
void Check(TGrid& grid) {
  TTree& tree = *grid.Tree;
  std::unordered_set<const TNode*> nodes;
  if (TNode* root = tree.Root) {
    if (root->Parent || root->Prev || root->Next) std::abort();
    // Preorder walk through the links, without recursion.
    for (TNode* node = root; node;) {
      if (!nodes.insert(node).second) std::abort();  // a cycle
      if (node->OwnerTree != &tree) std::abort();
      if (node->FirstChild) {
        if (node->FirstChild->Prev || node->FirstChild->Parent != node) std::abort();
        if (!node->LastChild || node->LastChild->Next || node->LastChild->Parent != node) std::abort();
        node = node->FirstChild;
        continue;
      }
      if (node->LastChild) std::abort();
      while (node != root && !node->Next) node = node->Parent;
      if (node == root) break;
      if (node->Next->Prev != node || node->Next->Parent != node->Parent) std::abort();
      node = node->Next;
    }
  }
  for (int k = 0, count = tree.Ids.Count(); k < count; ++k) {
    TNode* node = tree.Ids.GetNode(k);
    if (!node) continue;
    // A registered node is in the tree: a detached or deleted one would outlive its
    // entry's use.
    if (!nodes.count(node)) std::abort();
    if (std::wcscmp(node->GetId(), tree.Ids.GetKey(k)) != 0) std::abort();
  }
  // A root without name (sources without any element) has no XML form; such a grid
  // fails to load, and the reader refuses the name.
  if (tree.Root && tree.Root->GetName()[0]) {
    int length = 0;
    wchar_t* text = tree.GetXml(&length, 0);
    if (!text) std::abort();
    TTree again(nullptr);
    if (!again.SetXml(text)) std::abort();  // the writer's text always reads again
    TextFree(text);
  }
  delete tree.Root;
  tree.Root = nullptr;
  for (int k = 0, count = tree.Ids.Count(); k < count; ++k)
    if (tree.Ids.GetNode(k)) std::abort();
}

// The structure of an XML text alone: one root element, tags that nest and close,
// attribute values quoted without a raw "<", every "&" the start of an entity. Names
// hold XML name characters only, though one may start with a digit, "-" or "." as
// grids have always been read; this check is looser still.
bool Structured(const wchar_t* p) {
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  auto name = [&](const wchar_t*& q) {
    std::wstring n;
    while (*q && !blank(*q) && !std::wcschr(L"=>/<\"'", *q)) n += *q++;
    return n;
  };
  auto entity = [](const wchar_t*& q) {
    const wchar_t* e = q + 1;
    while (*e && *e != L';' && e - q < 12) e++;
    if (*e != L';' || e == q + 1) return false;
    q = e + 1;
    return true;
  };
  if (std::wcsncmp(p, L"<?xml", 5) == 0) {
    p = std::wcsstr(p, L"?>");
    if (!p) return false;
    p += 2;
  }
  std::vector<std::wstring> open;
  int roots = 0;
  while (*p) {
    if (*p == L'&') {
      if (open.empty() || !entity(p)) return false;
      continue;
    }
    if (*p != L'<') {
      if (open.empty() && !blank(*p)) return false;
      p++;
      continue;
    }
    if (p[1] == L'/') {
      p += 2;
      if (open.empty() || name(p) != open.back()) return false;
      open.pop_back();
      while (blank(*p)) p++;
      if (*p++ != L'>') return false;
      continue;
    }
    p++;
    const std::wstring element = name(p);
    if (element.empty()) return false;
    if (open.empty() && roots++) return false;
    for (;;) {
      while (blank(*p)) p++;
      if (*p == L'/' && p[1] == L'>') {
        p += 2;
        break;
      }
      if (*p == L'>') {
        p++;
        open.push_back(element);
        break;
      }
      if (name(p).empty()) return false;
      while (blank(*p)) p++;
      if (*p++ != L'=') return false;
      while (blank(*p)) p++;
      const wchar_t quote = *p++;
      if (quote != L'"' && quote != L'\'') return false;
      while (*p != quote) {
        if (!*p || *p == L'<') return false;
        if (*p == L'&') {
          if (!entity(p)) return false;
        } else {
          p++;
        }
      }
      p++;
    }
  }
  return open.empty() && roots == 1;
}

// An answer must be well-formed XML; null (nothing to answer) passes. Frees the text.
// pugixml reads it; a text pugixml refuses must still be sound in structure (see
// Structured).
void CheckXml(wchar_t* text) {
  if (!text) return;
  std::size_t bytes = 0;
  char* utf8 = ToUTF8(text, 0, &bytes);
  if (!utf8) std::abort();
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(utf8, bytes, pugi::parse_default, pugi::encoding_utf8);
  TextFree(utf8);
  if (!parsed && !Structured(text)) std::abort();
  TextFree(text);
}

// After an upload: the links form a tree without cycle, every id-table entry holds a
// live node of this tree under its own id, no node is registered twice, and every row
// below the body that has an id is the row registered under it.
void CheckRows(TGrid& grid) {
  TTree& tree = *grid.Tree;
  std::unordered_set<const TNode*> nodes;
  TNode* root = tree.Root;
  if (!root) std::abort();
  for (TNode* node = root; node;) {
    if (!nodes.insert(node).second) std::abort();  // a cycle
    if (node->FirstChild) {
      if (node->FirstChild->Parent != node || node->FirstChild->Prev) std::abort();
      node = node->FirstChild;
      continue;
    }
    while (node != root && !node->Next) node = node->Parent;
    if (node == root) break;
    if (node->Next->Prev != node || node->Next->Parent != node->Parent) std::abort();
    node = node->Next;
  }
  std::unordered_set<const TNode*> registered;
  for (int k = 0, count = tree.Ids.Count(); k < count; ++k) {
    TNode* node = tree.Ids.GetNode(k);
    if (!node) continue;
    if (!nodes.count(node) || !registered.insert(node).second) std::abort();
    if (std::wcscmp(node->GetId(), tree.Ids.GetKey(k)) != 0) std::abort();
  }
  if (!grid.Body || !nodes.count(grid.Body) || !nodes.count(grid.Cfg)) std::abort();
  for (TNode* page = grid.Body->FirstChild; page; page = page->Next)
    for (TNode* node = page->FirstChild; node;) {
      const wchar_t* id = node->GetId();
      if (id[0] && tree.GetRowById(id) != node) std::abort();
      if (node->FirstChild) {
        node = node->FirstChild;
        continue;
      }
      while (node != page && !node->Next) node = node->Parent;
      node = node == page ? nullptr : node->Next;
    }
}

// A text as an attribute value between single quotes.
std::wstring Escape(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'&') out += L"&amp;";
    else if (c == L'<') out += L"&lt;";
    else if (c == L'\'') out += L"&apos;";
    else out += c;
  }
  return out;
}

// Column names for the settings made from fuzzed characters: the layout's columns and
// one that does not exist.
const wchar_t* const ColumnNames[] = {L"A", L"B", L"T", L"id", L"X"};

std::wstring Columns(const std::wstring& field, std::size_t most) {
  std::wstring list;
  for (std::size_t i = 0; i < field.size() && i < most; i++) {
    const unsigned c = static_cast<unsigned>(field[i]);
    if (i) list += L",";
    if (c & 8) list += L"-";
    list += ColumnNames[c % 5];
  }
  return list;
}

// The piece cut at "|" into at most six fields.
std::vector<std::wstring> Fields(const wchar_t* text) {
  std::vector<std::wstring> fields(1);
  for (; *text; ++text) {
    if (*text == L'|' && fields.size() < 6) fields.emplace_back();
    else fields.back() += *text;
  }
  fields.resize(6);
  return fields;
}

const wchar_t* const PlainRequest = L"<Grid><Cfg Sort='A' Focused='' ShowFocused='0'/></Grid>";

// An upload; when it is recorded (flag 1), the record of this upload alone, applied to
// the rows the browser held before, must give the rows the grid holds after it.
void SaveAndCheckRecord(TGrid& grid, const wchar_t* piece, int flags) {
  if (!(flags & TGrid::SaveRecordChanges)) {
    grid.Save(piece, flags);
    return;
  }
  grid.ClearChanges();
  TRecordModel browser(grid);
  if (grid.Save(piece, flags) < 0 || !grid.Changes) return;
  if (!browser.Check(grid).empty()) std::abort();
}

// One piece as a browser's requests and uploads to a loaded grid.
void Drive(TGrid& grid, const wchar_t* piece, int round) {
  CheckXml(grid.GetBody(piece, nullptr));
  SaveAndCheckRecord(grid, piece, round & 3);
  CheckRows(grid);
  wchar_t* answer = grid.GetBody(PlainRequest, nullptr);
  if (!answer) std::abort();  // the grid still answers
  CheckXml(answer);

  const std::vector<std::wstring> f = Fields(piece);
  const int op = f[2].empty() ? 0 : static_cast<int>(static_cast<unsigned>(f[2][0]) % 14);
  const std::wstring value = Escape(f[2].empty() ? f[2] : f[2].substr(1));
  const unsigned flags = f[4].empty() ? 0 : static_cast<unsigned>(f[4][0]);
  const std::wstring number = Escape(f[4].empty() ? f[4] : f[4].substr(1));
  // Change rows that hold elements: an added row with a row inside, and a plain or
  // moved row of a fuzzed id with an added and a changed row inside.
  const std::wstring nested =
      L"<Grid><Changes><I id='" + Escape(f[3]) + L"' Added='1' Parent='" + Escape(f[5]) + L"'><I id='" +
      Escape(f[0]) + L"' Added='1' Parent='" + Escape(f[3]) + L"' A='" + value + L"'/></I><I id='" + Escape(f[1]) +
      (flags & 4 ? L"' Moved='1' Parent='" + Escape(f[5]) : std::wstring()) + L"' B='" + value + L"'><I id='" +
      Escape(f[0]) + L"' Added='" + std::to_wstring(flags & 1) + L"'><I id='r2' A='" + number +
      L"'/></I></I></Changes></Grid>";
  SaveAndCheckRecord(grid, nested.c_str(), TGrid::SaveRecordChanges | static_cast<int>(flags & 2));
  CheckRows(grid);
  std::wstring request = L"<Grid><Cfg Sorting='1' Sort='" + Columns(f[0], 4) + L"' Group='" + Columns(f[1], 3) +
                         L"' Focused='" + Escape(f[3]) + L"' ShowFocused='" + std::to_wstring(flags & 1) +
                         L"' PageLength='" + number + L"' ChildPageLength='" + Escape(f[5]) +
                         L"' MaxGroupLength='" + std::to_wstring(flags % 7) + L"' GroupMain='" +
                         ColumnNames[(flags >> 1) % 5] + L"'/><Filters><I id='f1' A='" + value + L"' AFilter='" +
                         std::to_wstring(op) + L"'/><I id='f2' B='" + value + L"' BFilter='" +
                         std::to_wstring(op) + L"' T='" + value + L"' TFilter='" + std::to_wstring(op) +
                         L"'/></Filters></Grid>";
  CheckXml(grid.GetBody(request.c_str(), nullptr));
  CheckRows(grid);

  CheckXml(grid.GetPage(piece, nullptr));
  const std::wstring pages[] = {
      L"<Grid><Body><B id='" + Escape(f[3]) + L"' Pos='" + Escape(f[5]) + L"'/></Body></Grid>",
      L"<Grid><Body><B id='" + Escape(f[3]) + L"'/></Body></Grid>",
      L"<Grid><Body><B Pos='" + number + L"'/></Body></Grid>",
  };
  for (const std::wstring& page : pages) CheckXml(grid.GetPage(page.c_str(), nullptr));
  CheckXml(grid.GetData(static_cast<int>(flags) - 4, nullptr));
  TextFree(grid.GetCells(f[3].c_str(), ColumnNames[flags % 5], static_cast<int>(flags), f[5].c_str(), nullptr));
  TextFree(grid.GetChanges(round & 1));
  CheckRows(grid);
}

// The same body request answers the same on a grid that answered others before and on
// a freshly loaded one: requests made of the pieces (sort, grouping, filter, focus and
// paging from the fuzzed characters) go in a row to one server-paged grid, and each also
// to a fresh copy. Compared: the answer (without LastId, which counts every group row id
// ever made, and with each element's attributes in name order, which follow the order
// names were first used in) and the rows of the body in order. Settings that take
// effect only with the next change of the grouping (MaxGroupLength, GroupMain) are left
// out; the browser sends every other one with each request.
std::wstring AnswerSeen(TGrid& grid, const std::wstring& request) {
  wchar_t* text = grid.GetBody(request.c_str(), nullptr);
  if (!text) return L"<null>";
  std::wstring answer(text);
  TextFree(text);
  std::wstring seen = SortedAttributes(WithoutLastId(answer)) + L"\n";
  for (TNode* node = grid.Body->FirstChild; node;) {
    seen += (node->Flags & FGrouped) ? std::wstring(L"#") : std::wstring(node->GetId());
    seen += (node->Flags & FFiltered) ? L"-," : L",";
    // Rows below a filtered row are not tested again while it is hidden.
    if (node->FirstChild && !(node->Flags & FFiltered)) {
      node = node->FirstChild;
      continue;
    }
    while (node != grid.Body && !node->Next) node = node->Parent;
    node = node == grid.Body ? nullptr : node->Next;
  }
  return seen;
}

std::unique_ptr<TGrid> PagedGrid() {
  std::unique_ptr<TGrid> grid(new TGrid());
  const wchar_t* sources[6] = {nullptr, Defaults, Layout, nullptr, nullptr, nullptr};
  if (grid->Load(sources, 6) != 0) std::abort();
  grid->Update();
  grid->AddCfg(L"<Grid><Cfg Paging='3' Sorting='1'/></Grid>");
  return grid;
}

void CheckNoHistory(const std::vector<std::vector<wchar_t>>& pieces) {
  std::unique_ptr<TGrid> grid = PagedGrid();
  for (const std::vector<wchar_t>& piece : pieces) {
    const std::vector<std::wstring> f = Fields(piece.data());
    const unsigned flags = f[4].empty() ? 0 : static_cast<unsigned>(f[4][0]);
    const int op = f[2].empty() ? 0 : static_cast<int>(static_cast<unsigned>(f[2][0]) % 14);
    const std::wstring value = Escape(f[2].empty() ? f[2] : f[2].substr(1));
    const std::wstring number = Escape(f[4].empty() ? f[4] : f[4].substr(1));
    const std::wstring request =
        L"<Grid><Cfg Paging='" + std::wstring(flags & 2 ? L"0" : L"3") + L"' Sort='" + Columns(f[0], 4) +
        L"' Group='" + Columns(f[1], 3) + L"' GroupSortMain='" + number + L"' Focused='" + Escape(f[3]) +
        L"' ShowFocused='" + std::to_wstring(flags & 1) + L"' PageLength='" + Escape(f[5]) + L"' NoPager='" +
        std::to_wstring((flags >> 2) & 1) + L"'/><Filters><I id='f1' A='" + value + L"' AFilter='" +
        std::to_wstring(op) + L"' ARange='" + std::to_wstring((flags >> 3) & 1) + L"'/><I id='f2' B='" + value +
        L"' BFilter='" + std::to_wstring(op) + L"'/></Filters></Grid>";
    std::unique_ptr<TGrid> fresh = PagedGrid();
    if (AnswerSeen(*grid, request) != AnswerSeen(*fresh, request)) std::abort();
  }
}

// A source as the loader would take it for a file name (after blanks and a byte-order
// mark it starts with neither '<' nor '&') is left out: the fuzzer opens no files.
const wchar_t* AsSource(const std::vector<wchar_t>& text) {
  const wchar_t* s = text.data();
  if (!s[0]) return s;
  while (*s && static_cast<unsigned>(*s) <= 32) s++;
  if (s[0] == 0xFEFF) s++;
  return s[0] == L'<' || s[0] == L'&' ? text.data() : nullptr;
}

// Makes the fixed layout's rows, columns and header exportable, with host markup in the
// texts the export writes as they are.
const wchar_t* const ExportSource =
    L"<Grid><Cfg ExportPrefix='&lt;b&gt;pre&lt;/b&gt;' ExportPostfix='&lt;i&gt;post&lt;/i&gt;'/>"
    L"<Def><D Name='R' Visible='1' CanExport='1'/><D Name='Group' Visible='1' CanExport='1'/>"
    L"<D Name='Fixed' Visible='1' CanExport='1'/></Def>"
    L"<DefCols><D Name='C' Visible='1' CanExport='1'/></DefCols>"
    L"<Header CanExport='1' Visible='1' B='&lt;u&gt;B&lt;/u&gt;'/></Grid>";

const wchar_t* const ExportRequest =
    L"<Grid><Cfg ExportType='strings,outline,expanded,filtered'/><LeftCols><C Name='id'/></LeftCols>"
    L"<Cols><C Name='A'/><C Name='B'/></Cols><RightCols><C Name='T'/></RightCols></Grid>";

// An export must read as HTML without a script element or an event attribute. Frees it.
void CheckExportText(wchar_t* text) {
  if (text && !ScriptInHtml(text).empty()) std::abort();
  TextFree(text);
}

// The pieces as a browser's body requests, uploads and export requests to a grid whose
// rows the export writes; after each, the export and the data answer are checked.
void ExportAfterRequests(const std::vector<std::vector<wchar_t>>& pieces) {
  std::unique_ptr<TGrid> grid(new TGrid());
  const wchar_t* sources[6] = {nullptr, Defaults, Layout, ExportSource, nullptr, nullptr};
  if (grid->Load(sources, 6) != 0) std::abort();
  grid->Update();
  for (std::size_t i = 0; i < pieces.size(); i++) {
    const wchar_t* piece = pieces[i].data();
    TextFree(grid->GetBody(piece, nullptr));
    grid->Save(piece, static_cast<int>(i & 3));
    CheckExportText(grid->GetExport(ExportRequest, nullptr));
    CheckExportText(grid->GetExport(piece, nullptr));
    CheckXml(grid->GetData(0, nullptr));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  // Up to six pieces cut at zero bytes; the sixth takes the rest.
  std::vector<std::vector<wchar_t>> pieces;
  std::size_t start = 0;
  while (start <= size && pieces.size() < 6) {
    std::size_t end = start;
    while (end < size && data[end]) end++;
    if (pieces.size() == 5) end = size;
    std::vector<char> bytes(data + start, data + end);
    for (char& c : bytes)
      if (!c) c = ' ';
    bytes.push_back(0);
    std::vector<wchar_t> wide(bytes.size() + 1);
    ToUnicode(bytes.data(), wide.data());
    pieces.push_back(std::move(wide));
    start = end + 1;
  }

  {
    // The pieces as the six sources.
    std::unique_ptr<TGrid> grid(new TGrid());
    const wchar_t* sources[6] = {};
    for (std::size_t i = 0; i < pieces.size(); i++) sources[i] = AsSource(pieces[i]);
    grid->Load(sources, 6);
    grid->Update();
    // A browser's request to whatever grid the sources made.
    grid->AddCfg(Request);
    Check(*grid);
  }
  {
    // The first piece as the data over a fixed layout.
    std::unique_ptr<TGrid> grid(new TGrid());
    const wchar_t* sources[6] = {nullptr, Defaults, Layout, nullptr, nullptr, AsSource(pieces[0])};
    grid->Load(sources, 6);
    grid->Update();
    Check(*grid);
  }
  {
    // The pieces as requests to one loaded grid.
    std::unique_ptr<TGrid> grid(new TGrid());
    const wchar_t* sources[6] = {nullptr, Defaults, Layout, nullptr, nullptr, nullptr};
    if (grid->Load(sources, 6) != 0) std::abort();
    grid->Update();
    for (std::size_t i = 0; i < pieces.size(); i++) {
      const wchar_t* text = pieces[i].data();
      switch (i % 3) {
        case 0:
          grid->AddCfg(text);
          break;
        case 1: {
          TTree request(nullptr, NewNodeCalc);
          if (request.SetXml(text)) grid->AddCfg(&request);
          break;
        }
        default:
          grid->UpdateGrid(text);
          break;
      }
    }
    Check(*grid);
  }
  CheckNoHistory(pieces);
  // The pieces as a browser's requests and uploads, with server paging and without.
  for (const wchar_t* paging : {L"<Grid><Cfg Paging='3' ChildPaging='3' PageLength='2'/></Grid>", L""}) {
    std::unique_ptr<TGrid> grid(new TGrid());
    const wchar_t* sources[6] = {nullptr, Defaults, Layout, nullptr, nullptr, nullptr};
    if (grid->Load(sources, 6) != 0) std::abort();
    grid->Update();
    grid->AddCfg(paging);
    for (std::size_t i = 0; i < pieces.size(); i++) Drive(*grid, pieces[i].data(), static_cast<int>(i));
    Check(*grid);
  }
  ExportAfterRequests(pieces);
  return 0;
}
