#pragma once
// The formula link of the node chain, the most derived node class (see engine/Nodes.h).
#include "engine/NodeFilter.h"

// Formula evaluation on a row.
class TNodeCalc : public TNodeFilter {
public:
  TNodeCalc() {}
};
