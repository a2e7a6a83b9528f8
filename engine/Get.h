#pragma once
// Eighth link of the grid chain: the answers to body, page, data and cell requests.
#include "engine/Update.h"

class TGridGet : public TGridUpdate {
protected:
  TGridGet() {}
  ~TGridGet() {}
};
