// Formulas, aggregates and the calculation order.
#include "engine/Calc.h"

#include <cstring>


TGridCalc::TGridCalc()
    : Formulas(1023),
      CalcOrders(255),
      CalcOrderTmpIndex(-1),
      CalcOrderIndex(-1),
      CalculatedIndex(-1),
      PageTemplate(nullptr),
      FormulaIndex(-1),
      FormulaNumIndex(-1) {
  std::memset(OpPriority, 0, sizeof OpPriority);
  static const struct {
    const char* ops;
    uint8_t priority;
  } priorities[] = {{"!#~", 15}, {"*/%", 13}, {"+-", 12}, {"<>[]", 10}, {"=@", 9}, {"&", 8},
                    {"^", 7},    {"|", 6},    {"{", 5},   {"}", 4},     {"?:", 3}, {",", 2}};
  OpPriority[0] = 1;
  for (int code = 1; code <= 30; code++) OpPriority[code] = 16;
  for (const auto& p : priorities)
    for (const char* c = p.ops; *c; c++) OpPriority[static_cast<unsigned char>(*c)] = p.priority;
  Formulas.Get(L"-", 1);
  CalcOrders.Get(L"-", 1);
}

TGridCalc::~TGridCalc() { delete PageTemplate; }

void TGridCalc::InitCalc() {}

const wchar_t* const FuncNames[FuncCount + 1] = {L"", L"sum", L"sumsq", L"count", L"counta", L"countblank", L"product", L"max", L"min"};
const unsigned char FuncDefParams[FuncCount + 1] = {0, 1, 1, 0, 1, 1, 1, 1, 1};

struct TCalcScratch::Block {
  Block* Next;
  std::size_t Size;
  std::size_t Used;
};
TCalcScratch::TCalcScratch() : First(nullptr), Last(nullptr), Taken(0), BodyCount(0) {}
TCalcScratch::~TCalcScratch() {}
void TCalcScratch::Reset() {}
void* TCalcScratch::Take(std::size_t) { return nullptr; }
bool TCalcScratch::FindBody(int, int, double&) const { return false; }
void TCalcScratch::KeepBody(int, int, double) {}
void TCalcScratch::Written(int, int) {}
void TCalcScratch::ForgetBody() { BodyCount = 0; }

void TNodeCalc::Calculate(int, const unsigned char*, TCalcScratch&) {}
double TNodeCalc::AggCalc(int, int, int, double value) const { return value; }

int TGridCalc::ParseFormula(const wchar_t*, unsigned char*, int) { return 0; }
const unsigned char* TGridCalc::GetFormula(TNode*, int, int) { return nullptr; }
const unsigned char* TGridCalc::SetFormula(TNode*, const wchar_t*, int) { return nullptr; }
const int* TGridCalc::GetCalcOrder(TNode*) { return nullptr; }
const int* TGridCalc::SetCalcOrder(TNode*, const wchar_t*) { return nullptr; }
int TGridCalc::ParseCalcOrder(const wchar_t*, std::vector<int>&, bool) { return 0; }
void TGridCalc::AddAggCalcOrder(TNode*, std::wstring&) {}
void TGridCalc::AddAggCalcOrderFormula(TNode*, std::wstring&, const wchar_t*, int) {}
void TGridCalc::FixedAggCalcOrder() {}
void TGridCalc::CalcRow(TNode*) {}
void TGridCalc::CalcChildren(TNode*) {}
void TGridCalc::CalcPages() {}
void TGridCalc::RecalcRow(TNode*, int) {}
