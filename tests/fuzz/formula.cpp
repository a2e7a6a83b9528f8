// Feeds arbitrary formula texts and calculation orders to a small grid. The input is cut
// at zero bytes into up to four pieces, each read as UTF-8:
//   1. the Formula of column A (and of column B with "+1" behind it);
//   2. the own formulas of a calculated row with children and of a calculated foot row;
//   3. the CalcOrder of a data row and of the calculated row;
//   4. a formula compiled alone into buffers of every size around its code's size.
// The first byte also chooses the RecalcRow flags. Every entry point runs; afterwards
// every row keeps its element name, its id and its id-table entry, and the tree writes
// back as XML that reads again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "engine/Grid.h"
#include "engine/Nodes.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/UTF.h"

namespace {

const wchar_t* const Layout =
    L"<Grid><Cfg id='Cfg'/><Def><D Name='R'/><D Name='Group' Calculated='1' AFormula=\"sum('A')\" AggChildren='1'/></Def>"
    L"<Cols><C Name='A' Type='Int'/><C Name='B'/><C Name='T' Type='Text'/></Cols>"
    L"<Head><I id='h1' A='5'/></Head>"
    L"<Foot><I id='ft' Calculated='1'/></Foot>"
    L"<Solid><Space id='sp' Calculated='1' Cells='A,B' AFormula='count()'/></Solid>"
    L"<Body><B><I id='p' Calculated='1' A='1'><I id='c1' A='2' T='x'/><I id='g' Def='Group'><I id='g1' A='3'/>"
    L"<I id='g2' A='-4' T=''/></I></I><I id='r2' A='7' B='2.5' T='text'/></B><B><I id='r3' A='1e9'/></B></Body></Grid>";

std::vector<std::wstring> Pieces(const uint8_t* data, size_t size) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= size && pieces.size() < 4; i++) {
    if (i < size && data[i] != 0) continue;
    std::string bytes(reinterpret_cast<const char*>(data) + start, i - start);
    std::vector<wchar_t> wide(bytes.size() + 1);
    ToUnicode(bytes.c_str(), wide.data());
    pieces.emplace_back(wide.data());
    start = i + 1;
  }
  while (pieces.size() < 4) pieces.emplace_back();
  return pieces;
}

// Compiles text into buffers of exactly the code's size and around it: the code never
// passes the buffer, is the same every time, and does not fit one byte less.
void CheckParse(TGrid& grid, const std::wstring& text) {
  std::vector<unsigned char> big(text.size() * 9 + 16);
  int n = grid.ParseFormula(text.c_str(), big.data(), static_cast<int>(big.size()));
  if (n < 0 || n > static_cast<int>(big.size())) std::abort();
  if (n == 0) return;
  if (big[n - 1] != FcEnd) std::abort();
  std::unique_ptr<unsigned char[]> exact(new unsigned char[n]);
  if (grid.ParseFormula(text.c_str(), exact.get(), n) != n) std::abort();
  if (std::memcmp(exact.get(), big.data(), n) != 0) std::abort();
  std::unique_ptr<unsigned char[]> less(new unsigned char[n - 1 ? n - 1 : 1]);
  if (grid.ParseFormula(text.c_str(), less.get(), n - 1) != 0) std::abort();
  // Run it on every row of the body and a head row.
  TCalcScratch scratch;
  int col = grid.Tree->GetIndex(L"Z", 1);
  for (const wchar_t* id : {L"p", L"c1", L"g", L"g1", L"r2", L"r3", L"h1"}) {
    if (TNode* row = grid.Tree->GetRowById(id)) static_cast<TNodeCalc*>(row)->Calculate(col, exact.get(), scratch);
    scratch.Reset();
  }
}

void CheckTree(TGrid& grid, const std::vector<std::pair<TNode*, std::wstring>>& rows) {
  for (const auto& r : rows) {
    if (std::wcscmp(r.first->GetName(), L"I") != 0) std::abort();
    if (r.second != r.first->GetId()) std::abort();
    if (grid.Tree->GetRowById(r.second.c_str()) != r.first) std::abort();
  }
  int length = 0;
  wchar_t* text = grid.Tree->GetXml(&length, 0);
  if (!text) std::abort();
  TTree again(nullptr);
  if (!again.SetXml(text)) std::abort();
  TextFree(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::wstring> piece = Pieces(data, size);
  int flags = size ? data[0] : 0;
  std::unique_ptr<TGrid> grid(new TGrid());
  const wchar_t* sources[1] = {Layout};
  if (grid->Load(sources, 1) != 0) std::abort();
  grid->Update();
  TTree& tree = *grid->Tree;
  std::vector<std::pair<TNode*, std::wstring>> rows;
  for (const wchar_t* id : {L"p", L"c1", L"g", L"g1", L"g2", L"r2", L"r3", L"h1", L"ft"})
    rows.emplace_back(tree.GetRowById(id), id);
  if (TNode* a = grid->Cols.GetNode(L"A", 0)) a->SetString(L"Formula", piece[0].c_str());
  if (TNode* b = grid->Cols.GetNode(L"B", 0)) b->SetString(L"Formula", (piece[0] + L"+1").c_str());
  for (const wchar_t* id : {L"p", L"ft"}) {
    TNode* row = tree.GetRowById(id);
    row->SetString(L"AFormula", piece[1].c_str());
    row->SetString(L"TFormula", (L"'t' + " + piece[1]).c_str());
  }
  tree.GetRowById(L"r2")->SetString(L"CalcOrder", piece[2].c_str());
  tree.GetRowById(L"p")->SetString(L"CalcOrder", piece[2].c_str());
  tree.GetRowById(L"g2")->Flags |= FFiltered;
  grid->InitCalc();

  grid->CalcChildren(grid->Body);
  grid->CalcPages();
  for (int i = 0; i < grid->FixedRows.Count; i++) grid->CalcRow(grid->FixedRows[i]);
  grid->RecalcRow(tree.GetRowById(L"g1"), flags);
  grid->RecalcRow(tree.GetRowById(L"h1"), flags | 6);
  if (grid->PageTemplate) grid->CalcRow(grid->PageTemplate);
  // Again, from the numbers the rows keep now.
  grid->CalcChildren(grid->Body);
  CheckParse(*grid, piece[3]);
  CheckParse(*grid, piece[1]);
  CheckTree(*grid, rows);
  return 0;
}
