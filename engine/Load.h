#pragma once
// First link of the grid chain: the grid's tree and its lookups, loading the XML
// sources and normalising them into the one shape the later links rely on.
//
// The chain, each link the base of the next:
//   TGridLoad : TGridSort : TGridGroup : TGridFilter : TGridCalc : TGridPages :
//   TGridUpdate : TGridGet : TGridExport : TGrid
// Every link but TGrid is abstract, and their destructors are protected: a grid is
// created and deleted as a TGrid only.
#include <cstdint>
#include "store/Hashtable.h"
#include "store/Tree.h"

// A collation table: one 64-bit entry of up to four 16-bit weights per 16-bit
// character code. Built and owned by the registry, shared by the grids of one locale.
typedef const int64_t* TCollation;

class TGridLoad {
public:
  // The grid's one tree: layout, defaults, texts and data. Owned; has no root until a
  // source gives one.
  TTree* Tree;
  // Columns (children of LeftCols, Cols, RightCols) by Name, in the order met. Borrowed.
  TNodetable Cols;
  // Default rows (children of Def and DefCols) by Name. Borrowed.
  TNodetable Defs;
  // Sections; null until Update. Borrowed from the tree.
  TNode* Cfg;
  TNode* Body;
  TNode* IO;
  // Head and Foot rows that are not user rows, and the Header when it calculates.
  TNodeList FixedRows;
  // Rows of Kind "Filter".
  TNodeList FilterRows;
  // Solid rows with Cells, and the Toolbar with Cells.
  TNodeList SpaceRows;
  // Cfg Paging 3: the server cuts the body into pages.
  bool ServerPaging;
  // Cfg ChildPaging 3: the server sends the children of a row on request.
  bool ChildPaging;
  // The texts' collation table, set by the registry; null compares by code. Borrowed.
  TCollation Locale;

  // Reads count sources (each null, empty, XML text or a file name) into the tree, in
  // array order; later sources add to and override earlier ones. Returns 0 when all
  // were loaded or skipped; -1 for a null array, count below 1, or a file that cannot
  // be opened; -2 for an empty file; -3 for XML that cannot be parsed. The first
  // failure ends the load; what was loaded before it stays in the tree. The texts stay
  // the caller's.
  int Load(const wchar_t* const* sources, int count);

  // Normalises the loaded tree: one section of each kind, columns and default rows
  // once each, the fixed rows sorted into their sections, the default rows "C" and
  // "R", every row tied to its default row, a body with a first page, Cfg and IO.
  // Does nothing when the tree has no root.
  void Update();

  // Ties row and every row below it to its default row. defIndex and cdefIndex are
  // the tree's attribute indexes of "Def" and "CDef".
  void UpdateRow(TNode* row, int defIndex, int cdefIndex);

  // Operations the later links define, in this slot order.
  virtual void RemovePages() = 0;
  virtual void CopySession() = 0;
  virtual void InitCalc() = 0;
  virtual void InitGroup() = 0;
  virtual bool UpdateSort() = 0;
  virtual bool UpdateFilter() = 0;
  virtual bool UpdateGroup() = 0;

protected:
  TGridLoad();
  ~TGridLoad();
  TGridLoad(const TGridLoad&) = delete;
  TGridLoad& operator=(const TGridLoad&) = delete;

  // A new tree whose nodes are created as TNodeCalc; owned by the caller.
  static TTree* NewTree(const wchar_t* rootName);
};
