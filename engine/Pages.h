#pragma once
// Sixth link of the grid chain: cutting the body into pages.
#include "engine/Calc.h"

class TGridPages : public TGridCalc {
public:
  // Takes the body apart from its pages.
  void RemovePages() override;

protected:
  TGridPages() {}
  ~TGridPages() {}
};
