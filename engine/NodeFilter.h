#pragma once
// The filtering link of the node chain (see engine/Nodes.h).
#include "engine/NodeSort.h"

// One filter condition; defined with the grid's filter layer (engine/Filter.h).
struct TFilterCell;

// Filtering of the children of a node.
class TNodeFilter : public TNodeSort {
public:
  TNodeFilter() {}

  // Marks this node's descendants as shown or filtered out (FFiltered) by the first
  // count cells, joined by AND. canFilter is the attribute index of the row attribute
  // CanFilter: a row is tested only when it has bit 1 of it, and a row with bit 2 is
  // shown exactly when one of its children is. Generated group rows are not tested:
  // they are filtered out exactly when their CanFilter is not 0 and none of their
  // children is shown. A row that fails is not descended into. Walks without
  // recursion, whatever the depth of the rows.
  void Filter(const TFilterCell* cells, int count, int canFilter);
};
