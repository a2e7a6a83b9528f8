#pragma once
// Fifth link of the grid chain: formulas, aggregates and the calculation order.
#include <cstdint>
#include "engine/Filter.h"

class TGridCalc : public TGridFilter {
public:
  // Priority of each operator character below 128 (0: no operator), and of the
  // internal function codes 1 to 30 that the formula parser stacks.
  uint8_t OpPriority[128];
  // From a formula text to its compiled code; entry 0 is "-", so formula numbers
  // start at 1. Owns the codes.
  THashtable Formulas;
  // From a calculation-order text to its list of integers; entry 0 is "-". Owns the
  // lists.
  THashtable CalcOrders;
  // Attribute indexes of "#CalcOrder", "CalcOrder" and "Calculated"; -1 until InitCalc.
  int CalcOrderTmpIndex;
  int CalcOrderIndex;
  int CalculatedIndex;
  // The page template for the aggregates of fixed rows: a detached node of the tree
  // with its subtree, owned; null when none.
  TNode* PageTemplate;

  // Takes the calculation attribute indexes and prepares the fixed-row aggregates.
  void InitCalc() override;

protected:
  TGridCalc();
  ~TGridCalc();
};
