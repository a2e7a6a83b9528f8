#pragma once
// The engine's links of the node chain: TNodeSort, TNodeFilter and TNodeCalc, each in
// the header of its area. They add behaviour and no data, and have no virtual
// operations, so a node created as a TNodeCalc may be used as any class of the chain:
// every node of a grid's tree is created as one (see NewNodeCalc).
#include "engine/NodeCalc.h"

// The node factory a grid gives its trees (TTree::NodeFactory): a new, zero-filled
// TNodeCalc, owned by the caller (the tree links it or its creator deletes it).
TNode* NewNodeCalc();
