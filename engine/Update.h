#pragma once
// Seventh link of the grid chain: request configuration, row ids, uploaded changes and
// the change record.
#include "engine/Ids.h"
#include "engine/Pages.h"

class TGridUpdate : public TGridPages {
public:
  // Save flags.
  static const int SaveRecordChanges = 1;  // record the uploaded rows, deleted group rows, changed parents
  static const int SaveRecordNewIds = 2;   // record the ids given in place of taken ones

  // The Changes element of a private tree "<Grid><Changes/></Grid>" that records
  // uploaded changes; the grid owns that tree. Null while no record exists.
  TNode* Changes;

  // Merges a request configuration (grid XML) into the grid's tree and refreshes the
  // paging flags, the time zone and the session from it. Returns true when the text is
  // null or empty (nothing is touched) or was merged; false when it is not well-formed
  // XML, and the grid is unchanged. The text stays the caller's. Attributes whose names
  // begin with "#" (the tree's own cached values) are never taken from a request, and an
  // element that gets a formula, CalcOrder, Calculated or Def loses its cached formula
  // and order numbers. A browser's request (browser true) sets none of the texts that
  // the export writes as markup (engine/Markup.h): its attributes of those names are
  // dropped, its Header section and the Header elements of its copies are not taken,
  // and it changes no header row.
  // False as well when a value of the request finds no place in the grid (its name
  // table has no number left for the name); what could be stored is merged.
  bool AddCfg(const wchar_t* text, bool browser = false);
  // The same for a parsed request; the tree stays the caller's, unchanged. A tree
  // without root changes nothing. False when a value could not be stored.
  bool AddCfg(TTree* request, bool browser = false);
  // AddCfg(text) for the registry: 0 when merged, -3 when the text is not well-formed.
  int UpdateGrid(const wchar_t* text);

  // ---- row ids ----
  // Fills ids from Cfg and returns the highest id of the grid's id scheme among the
  // ids registered from the first data row on (ids of rows deleted since included).
  // The empty text when ids is null, Cfg IdChars is empty or no id fits the scheme.
  // The text lies in ids and lives as long as it (until its next change).
  const wchar_t* GetLastId(TIds* ids);
  // Gives row the next id of the scheme after ids->LastId, skipping every id that a
  // row of the grid holds or that ids reserves, registers it, and returns it (in ids).
  // With children, each row below it gets the next ids, row before its children, depth
  // first (without recursion). A null ids or row, or a grid without id scheme, returns
  // the empty text and changes nothing; so does a scheme without an id left within
  // TIds::MaxIdLength characters, but for the rows below row numbered before it ran out.
  const wchar_t* SetId(TIds* ids, TNode* row, bool children);

  // ---- uploaded changes ----
  // Rows that the depth checks of uploads walked to learn their subtrees' heights, over
  // the grid's life (a row about once per upload, not once per change row that moves or
  // copies it).
  uint64_t DepthCheckRows = 0;
  // Applies an upload (grid XML whose root's first Changes child holds one change row
  // per row): adds, deletes, changes, moves and copies rows, gives taken ids of added
  // rows new ones, recalculates what the changes touch and, by flags (SaveRecord...),
  // records them in Changes. Change rows lose their attributes named with "#" first, as
  // in AddCfg, and a row merged with a formula, CalcOrder, Calculated or Def loses its
  // cached formula and order numbers. Header rows are passed over. Only data rows below
  // the pages of Body are deleted or moved. The record holds only the change rows that
  // were applied, without anything inside them. Returns the number of change rows that
  // were refused: no id, a taken id that the grid's scheme cannot replace, the deletion
  // or move of a row that is no data row, a place that a row cannot take (in its own
  // subtree, outside the pages, too deep), a text that the export writes as markup
  // (engine/Markup.h) where the row would hold it, values that the grid or the record
  // cannot store (a name table without a number left for a new name), every element
  // inside a change row, an id longer than 255 characters (TIds::MaxIdLength) of an
  // added row or of none the grid holds, an added row whose copies (Copy) would take the
  // rows that the copies of the upload add past their bound (as many as the grid holds
  // besides them, 100,000 at least), and a change row whose Parent, Next, Prev or Copy
  // names an added row refused before it; a change row whose id names no row, or a
  // header row, is passed over without being counted. 0 for a null or empty text or an
  // upload without Changes; -3 when the text is not well-formed XML or has no root, and
  // the grid is unchanged. The text stays the caller's.
  int Save(const wchar_t* changes, int flags);
  // The change record's Changes element, created empty when there is none. Owned by the
  // grid.
  TNode* AllocChanges();
  // Deletes the change record; Changes is null afterwards.
  void ClearChanges();
  // Ties row to its default row: its Def, else its parent's CDef, else "R"; a name that
  // names no default row gives "R".
  void SetDef(TNode* row);
  // Applies the copy rule <column>CopyTo of row (own, else its default row's): copies
  // row's own value of column into the destination columns of the target rows, passing
  // it on below by their own rules; each row and column passes a value on at most once
  // per call. No rule writes an id, Kind, a "#" name or an export markup text, nor
  // into a header row.
  void CopyTo(TNode* row, const wchar_t* column);

protected:
  TGridUpdate();
  ~TGridUpdate();

private:
  class THeights;
  struct TSaveState;
  // The steps of Save, in order.
  // Parses the upload into s.Upload and finds its Changes: 1 when there is something to
  // apply, 0 when not, -3 when the text is not well-formed or has no root element.
  int ReadUpload(TSaveState& s, const wchar_t* text, TNode*& changes);
  // Cleans the change rows of Changes and lists them in s, with the upload's indexes.
  void TakeChangeRows(TSaveState& s, TNode* changes);
  // The id pass: added rows whose id is taken get new ones, the references to them
  // follow, and the record gets the new-id entries (flag SaveRecordNewIds).
  void GiveIds(TSaveState& s);
  // Copies the change rows into the record (flag SaveRecordChanges).
  void RecordUpload(TSaveState& s);
  // The changed-parents mode, the root count and the grouping columns' indexes.
  void PrepareApply(TSaveState& s);
  // Applies change row i: a deletion, a plain change, an addition or a move.
  void ApplyChange(TSaveState& s, size_t i);
  // Deletes row (a data row with a parent) and recalculates where it stood; returns
  // the nearest ancestor left.
  TNode* ApplyDelete(TSaveState& s, TNode* row, int recalc);
  // Merges change c into row, its copy rules and recalculation.
  void ApplyPlainChange(TSaveState& s, TNode* c, TNode* row, int recalc);
  // Places an added or moved row and merges c into it; false when the place is
  // refused (nothing changed then). oldParent: where the row stood.
  bool ApplyAddOrMove(TSaveState& s, TNode* c, TNode* row, bool added, int recalc, TNode*& oldParent);
  // The children of the row named by an added row's Copy, copied into it.
  void CopyChildren(TSaveState& s, TNode* row);
  // Whether the copies that added row would get by its Copy (of change c, or of its
  // default row), placed under parent, fit in what the copies of the upload may still
  // add; counts them against it when they do.
  bool CopyFits(TSaveState& s, TNode* c, TNode* row, const TNode* parent);
  // The rows below the pages of Body.
  long long RowsHeld() const;
  // True when change c is placed by (Parent, Next, Prev) or copies (Copy) an added row
  // that was refused.
  bool NamesRefused(TSaveState& s, TNode* c) const;
  // Change row i is not applied: its record entries go, and counted adds it to the
  // refused rows.
  void NotApplied(TSaveState& s, size_t i, bool counted);
  // Root count, update mark, ids of copies, full recalculation, changed parents, reload.
  void FinishSave(TSaveState& s);
  // The changed parents and touched pages, appended to the record.
  void RecordChangedParents(TSaveState& s);
  // The row's recalculation flags (own or its default row's).
  int RecalcOf(const TNode* row) const;
  // The page of Body at the position that text gives when its first character is a
  // digit; null otherwise, or when there is no page there.
  TNode* PageAt(const wchar_t* text) const;
  // True for a row strictly below a page of Body: the rows an upload may delete or move.
  bool IsDataRow(const TNode* row) const;
  // Drops the rows of top's subtree from the lists of s before they are freed.
  void Forget(TSaveState& s, TNode* top);
  // Deletes row with its subtree, then the group rows it leaves empty (server paging);
  // returns the nearest ancestor left.
  TNode* DeleteRow(TSaveState& s, TNode* row);
  // Deletes parent and its ancestors while each is an empty group row; returns the
  // first that stays.
  // moved: the rows left the group by a move rather than a delete (for the text log).
  TNode* RemoveEmptyGroups(TSaveState& s, TNode* parent, bool moved = false);
  // Where an added or moved row goes by Parent, Next and Prev of change: under parent,
  // before before (null: last). False when the place is refused: in the row's own
  // subtree, outside the pages, or deeper than the XML reader reads (the row's subtree
  // counted). lastPage: no place was named. Notes in s where the row goes in the rows'
  // own order: after Prev or before Next where that row decided the place, last among
  // the rows of a page it was appended to, else last.
  bool Place(TSaveState& s, TNode* change, TNode* row, TNode*& parent, TNode*& before, bool& lastPage);
  // Levels above node (0 for a root element).
  static int Level(const TNode* node);
  // CopyTo(row, name) for each attribute that change holds.
  void ApplyCopyRules(TNode* change, TNode* row);
  // The edit columns of an added row (server paging, EditCols of its default row).
  void PrepareEditCols(TNode* row);
  // Notes the changed parents and touched pages of a change (changed-parents mode).
  void NoteParents(TSaveState& s, TNode* row, TNode* oldParent);
};
