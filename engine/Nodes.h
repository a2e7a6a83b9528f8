#pragma once
// The engine's links of the node chain. They add behaviour and no data, and have no
// virtual operations, so a node created as a TNodeCalc may be used as any class of the
// chain: every node of a grid's tree is created as one (see NewNodeCalc).
#include "store/Xml.h"

// Sorting of the children of a node.
class TNodeSort : public TNodeXml {
public:
  TNodeSort() {}
};

// Filtering of the children of a node.
class TNodeFilter : public TNodeSort {
public:
  TNodeFilter() {}
};

// Formula evaluation on a row.
class TNodeCalc : public TNodeFilter {
public:
  TNodeCalc() {}
};

// The node factory a grid gives its trees (TTree::NodeFactory): a new, zero-filled
// TNodeCalc, owned by the caller (the tree links it or its creator deletes it).
TNode* NewNodeCalc();
