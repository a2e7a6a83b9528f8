#pragma once
// The filtering link of the node chain (see engine/Nodes.h).
#include "engine/NodeSort.h"

// Filtering of the children of a node.
class TNodeFilter : public TNodeSort {
public:
  TNodeFilter() {}
};
