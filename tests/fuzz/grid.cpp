// Feeds arbitrary bytes to the grid engine: as the grid's sources through Load and
// Update, and as browser requests through AddCfg and UpdateGrid over a small loaded grid.
// The input is cut at zero bytes into up to six pieces, each read as UTF-8:
//   - the pieces are the six sources, in the loader's order, and a fixed request follows;
//   - the first piece is the Data source over fixed Defaults and Layout sources;
//   - the pieces are requests, one after another, to one grid loaded from a fixed text,
//     given in turn as text (AddCfg), as a parsed tree (AddCfg) and to UpdateGrid.
// After each, the grid's tree must keep its links and its id table true, write back as
// XML that reads again, and keep no id once its root is gone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/Grid.h"
#include "engine/Nodes.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/UTF.h"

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
  if (tree.Root) {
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

// A source as the loader would take it for a file name (after blanks and a byte-order
// mark it starts with neither '<' nor '&') is left out: the fuzzer opens no files.
const wchar_t* AsSource(const std::vector<wchar_t>& text) {
  const wchar_t* s = text.data();
  if (!s[0]) return s;
  while (*s && static_cast<unsigned>(*s) <= 32) s++;
  if (s[0] == 0xFEFF) s++;
  return s[0] == L'<' || s[0] == L'&' ? text.data() : nullptr;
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
  return 0;
}
