#pragma once
// The sorting link of the node chain. Like every engine link of that chain it adds
// behaviour and no data, and has no virtual operations (see engine/Nodes.h).
#include "store/Xml.h"

// Sorting of the children of a node.
class TNodeSort : public TNodeXml {
public:
  TNodeSort() {}
};
