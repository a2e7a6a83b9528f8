#pragma once
// Seventh link of the grid chain: request configuration, uploaded changes and the
// change record.
#include "engine/Pages.h"

class TGridUpdate : public TGridPages {
public:
  // The Changes element of a private tree "<Grid><Changes/></Grid>" that records
  // uploaded changes; the grid owns that tree. Null while no record exists.
  TNode* Changes;

  // Merges a request configuration (grid XML) into the grid's tree and refreshes the
  // paging flags, the time zone and the session from it. Returns true when the text is
  // null or empty (nothing is touched) or was merged; false when it is not well-formed
  // XML, and the grid is unchanged. The text stays the caller's.
  bool AddCfg(const wchar_t* text);
  // The same for a parsed request; the tree stays the caller's. A tree without root
  // changes nothing.
  void AddCfg(TTree* request);
  // AddCfg(text) for the registry: 0 when merged, -3 when the text is not well-formed.
  int UpdateGrid(const wchar_t* text);

protected:
  TGridUpdate();
  ~TGridUpdate();
};
