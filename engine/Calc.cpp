// Formulas, aggregates and the calculation order.
#include "engine/Calc.h"

#include <cstring>


TGridCalc::TGridCalc()
    : Formulas(1023),
      CalcOrders(255),
      CalcOrderTmpIndex(-1),
      CalcOrderIndex(-1),
      CalculatedIndex(-1),
      PageTemplate(nullptr) {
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
