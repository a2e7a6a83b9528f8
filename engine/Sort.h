#pragma once
// Second link of the grid chain: sorting the rows.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Load.h"
#include "engine/NodeSort.h"
#include "engine/Order.h"

class TGridSort : public TGridLoad {
public:
  // Most sort keys that are active at once.
  static const int MaxSortCols = MaxSortKeys;

  // From the text of a WhiteChars attribute to its set of 65536 bits. Owns the sets.
  THashtable WhiteCharsCache;
  // From the text of a CharCodes attribute to its table of 65536 16-bit codes. Owns the
  // tables.
  THashtable CharCodesCache;
  // The sort keys in effect, 0 to MaxSortCols: what Sort uses. UpdateSort sets them to
  // the request's keys; grouping may put its own in their place.
  int SortCount;
  // The sort columns (attribute indexes, both halves) and the starting key flags of
  // each key (SortDescending; grouping may add SortLocale and SortNoCase).
  int SortCols[MaxSortCols];
  int SortTypes[MaxSortCols];
  // The keys the last requests asked for, which UpdateSort compares the next request
  // with, apart from the keys in effect, so that a grouping that replaces the keys in
  // effect does not make an identical request look changed.
  int RequestedSortCount;
  int RequestedSortCols[MaxSortCols];
  int RequestedSortTypes[MaxSortCols];
  // The rows of the body's first page in the order the last Sort left them: a hint for
  // walks that read rows ahead (CreatePages), which check each row against the links
  // they follow, so that a list that changed since costs nothing but the hint.
  TRowOrder SortedRows;
  // The tree's DeletedNodes when SortedRows was made: while they agree, every row in it
  // is alive and may be read ahead of a walk, not only fetched.
  uint64_t SortedRowsDeleted = 0;
  bool SortedRowsAlive() const { return SortedRows.Count > 0 && Tree && SortedRowsDeleted == Tree->DeletedNodes; }
  // The working memory of the grid's sorts, kept from one to the next.
  TSortMemory SortMemory;
  // Own-order keys with room between them: the rows are numbered OrderGap apart (slot k
  // holds key k times the gap), so that a row moved while the rows stand sorted takes a
  // key between its neighbours' without renumbering them. Keys off the numbered ones are
  // listed. Where two neighbours leave no room, the smallest aligned range of keys around
  // the place that is within its density limit is spread evenly, listed and numbered
  // keys alike; the limit tightens as ranges widen, so that each move costs few keys
  // moved, amortised, however the moves fall. Only when the whole range is over its limit
  // is the grid numbered anew.
  TListedKeys ListedKeys;
  TFreeSlots FreeSlots;
  // The id-table entry of each numbered slot's row, read from the id table when a range
  // with numbered rows is first spread (-1: no row known there; empty: not read yet).
  // A row that no id finds (none, or one that names another row) is named there and in
  // the listed keys by -2 - its place in KeylessRows, so that a spread gives it a new key
  // as it does the others: were its key to stay, all that is dropped beside it would
  // have to fit between two such keys.
  std::vector<int32_t> SlotEntries;
  // The rows that no id finds and that hold keys, by the number their keys are listed
  // with; null once deleted. Rows leave it as they are deleted (OrderGone); any other
  // deletion in the tree since KeylessDeleted makes it stale, and it is read again from
  // the rows' keys before its next use, so that a row deleted unawares is never read.
  std::vector<TNode*> KeylessRows;
  uint64_t KeylessDeleted = 0;
  uint32_t OrderGap = 1;
  // The widest gap, a power of two, and the number of keys (at most 2^32): smaller in
  // tests, so that room runs out soon.
  uint32_t MaxOrderGap = 1u << 16;
  uint64_t OrderKeys = uint64_t(1) << 32;
  // The highest slot given (rows added or moved last take the next ones).
  uint32_t Slots = 0;
  // The rows counted when the keys were last given to all rows.
  uint32_t RowsNumbered = 0;
  // How much denser a range of keys may be than the range twice as wide (above 1).
  double OrderDensity = 1.25;
  // How often a range of keys was spread over again, how often the whole grid was
  // numbered anew, and the keys that both gave other rows, for moves (tests follow these
  // paths and the cost of moves by them).
  uint64_t KeysSpread = 0, KeysMoved = 0, KeysRenumbered = 0;
  // Rows read to learn the last keys of pages that an upload appends rows to.
  uint64_t PageRowsRead = 0;
  // Keys that moves put on the keys gathered for pages (rows entering or leaving them).
  uint64_t PageKeysPushed = 0;

  // The rows of the body stand in their own order: no sort or grouping has moved them
  // since they were loaded or put back (RestoreOrder). Rows with equal keys are sorted by
  // their own order (TData Order), so that an answer never depends on the order that
  // earlier requests left.
  bool OwnOrder;
  // The rows' Order numbers are not yet those of their places: true until the rows are
  // first numbered, and again when an upload places rows while they stand in their own
  // order (the place then says where the row belongs).
  bool OrderStale;
  // The Order of the next row that an upload adds while the rows stand sorted.
  uint32_t NextOrder;

  // Where a moved row goes in its own order: before or after a row, last in a page (the
  // anchor), or last.
  enum TOwnPlace { OwnBefore, OwnAfter, OwnPageEnd, OwnLast };

  // Numbers the rows below the body in document order, OrderGap apart, when the numbers
  // are stale and the rows stand in their own order.
  void NumberRows();
  // Gives a row that an upload adds (and its subtree) its own order: the last, when the
  // rows stand sorted; else its place decides when the rows are next numbered.
  void OrderAdded(TNode* row);
  // Gives a row that an upload moves its own order: where the upload put it (before or
  // after anchor, last among the rows of the page anchor, or last), also while the rows
  // stand sorted or grouped, so that among equal keys it shows where it was dropped. The
  // rows below it keep theirs, which order them among each other only. While sorted, a
  // move takes a key between its neighbours', at a cost of its own and not the grid's.
  void OrderMoved(TNode* row, TOwnPlace where, const TNode* anchor);
  // An upload's moves tell these of every row that leaves its page or takes its place
  // there (after its key is given), so that the last key of a page that rows are
  // appended to is known without reading the page again; EndOrderMoves forgets it all
  // when the upload ends. A generated group row stands for the rows it holds.
  void OrderLeaves(const TNode* row);
  void OrderEnters(const TNode* row);
  // A row about to be deleted with its subtree: it leaves its page, and the numbered
  // keys of the rows deleted are free.
  void OrderDeleted(const TNode* row);
  // Any node of the tree about to be deleted with its subtree (rows, group rows, rows
  // made and refused): the rows no id finds among them leave KeylessRows.
  void OrderGone(const TNode* node);
  void EndOrderMoves() {
    PageKeys.clear();
    Moving = nullptr;
  }
  // Puts the children of every row below the body back into their own order; the
  // children of a row that holds generated group rows keep the order of the grouping.
  void RestoreOrder();

  // Reads Cfg Sort and Sorting into the requested keys and the keys in effect; true
  // when the sort changed. Without Sorting (or 0) no key is in effect.
  bool UpdateSort() override;
  // Sorts the children of the body's first page, and the children of every row below
  // it, by the keys in effect. Nothing without keys or pages; keys whose column is gone
  // are left out.
  void Sort();
  // Removes Sort, SortCols and SortTypes from Cfg, so that each request states its sort
  // anew.
  void ClearSort();

  // The set of 65536 bits of a WhiteChars text (bit c of word c / 32 for each
  // character's low 16 bits), built once per text and owned by the cache; null for a
  // null or empty text or when memory cannot be had.
  const uint32_t* GetWhiteChars(const wchar_t* text);
  // The code map of 65536 entries of a CharCodes text (0: unchanged), built once per
  // text and owned by the cache; null for a null or empty text or when memory cannot
  // be had. The text's first character separates source and target groups; the first
  // character of each source group maps to the first of the target group behind it.
  const uint16_t* GetCharCodes(const wchar_t* text);

  // The key flags of column col for a key that starts from flags (SortDescending and
  // the like; other bits dropped): number or text by NumberSort and Type, case and
  // locale by CaseSensitive and LocaleCompare, and its WhiteChars set (SortWhite with a
  // set) and CharCodes map, which go to white and codes (null when none).
  int KeyFlags(const TNode* col, int flags, const uint32_t*& white, const uint16_t*& codes);
  // The row-setting indexes of a sort by count columns (attribute indexes of the
  // tree; a column index that names nothing gives -1 settings).
  void SortIndexes(const int* cols, int count, TSortIndexes& indexes) const;

protected:
  TGridSort();
  ~TGridSort();

private:
  // The gap for n rows: the largest power of two (at most MaxOrderGap) that leaves room
  // for twice as many rows and more.
  uint32_t GapFor(uint32_t n) const;
  // Starts the keys anew after every row got the key of slot 1 and up (pages and group
  // rows among them freed), n slots in all.
  void ResetKeys(uint32_t n, const std::vector<uint32_t>& freeSlots);
  // Numbers every row below the body anew in its own order (by Order, stably), gap
  // apart: what a move does where no room is left at all.
  void RenumberAll();
  // The id-table entry of row (-1 when its id does not find it).
  int32_t EntryOf(const TNode* row) const;
  // The row of an id-table entry (or of KeylessRows) while it still holds key; null
  // when gone.
  TNode* RowOfEntry(int32_t entry, uint32_t key) const;
  // The entry under which row, which no id finds, is named from now on.
  int32_t KeylessEntry(TNode* row);
  // KeylessRows holds no deleted row: no node was deleted unawares since it was read.
  bool KeylessCurrent() const;
  // Reads KeylessRows again from the keys of the rows below the body.
  void ReadKeyless();
  // The entry that names the row holding key (listed, or a taken numbered slot); -1
  // when none is known.
  int32_t EntryOfKey(uint32_t key) const;
  // The entry of the numbered row of slot (SlotEntries read first when not yet).
  int32_t SlotEntry(uint32_t slot);
  // The lowest key above key held by a row (listed or numbered), NextOrder when none.
  uint64_t KeyAbove(uint32_t key) const;
  // The highest key below key held by a row; 0 when none.
  uint32_t KeyBelow(uint32_t key) const;
  // Takes row's key back: it leaves its place (listed or numbered).
  void ReleaseKey(const TNode* row);
  // Gives row (of id-table entry) a key right after key lo; false when no range around
  // lo can be spread (the caller numbers the grid anew).
  bool KeyAfter(TNode* row, int32_t entry, uint32_t lo);
  // Spreads the keys from from up to before to evenly, row placed among them right
  // after lo; false when rows whose keys stay (numbered rows of no known entry) leave
  // too little room.
  bool Spread(TNode* row, int32_t entry, uint32_t lo, uint64_t from, uint64_t to);
  // Gives row the next key of all (last in the own order), as a numbered slot.
  void KeyLast(TNode* row, int32_t entry);
  // The keys of a page's rows in one upload, gathered at the first row appended to it,
  // and likewise of each generated group row in it, which stands in its page (or group
  // row) by its highest key: a heap of the keys, and one of the keys gone since (each
  // also in the first), so that the highest key still standing is at hand however rows
  // and group rows come and go. Counted: a group row's highest key stands in the keys of
  // the row above it (not while it is being moved).
  struct TPageKeys {
    std::vector<uint32_t> Keys, Gone;
    bool Counted = true;
  };
  std::unordered_map<const TNode*, TPageKeys> PageKeys;
  // The row being moved, between leaving its place and taking the new one: left out of
  // the keys read meanwhile (it brings its own when it takes its place).
  const TNode* Moving = nullptr;
  // The row taking its place: left out of its page or group row when that is read then.
  const TNode* Entering = nullptr;
  // A page, or a generated group row: its rows count for the page.
  bool CountsRows(const TNode* node) const;
  // Drops the keys gone from the top; false when none stands.
  static bool TopKey(TPageKeys& held);
  // Reads the keys of node's rows (a group row by its highest), skip and Moving left out.
  TPageKeys& GatherKeys(const TNode* node, const TNode* skip);
  // The highest key below a group row, its keys gathered when not yet; false when none.
  bool HighestKey(const TNode* group, uint32_t& key);
  // The highest key of held, a group row's keys, which now stand in the row above it;
  // false (the group row forgotten) when none.
  bool GroupTop(const TNode* group, TPageKeys& held, uint32_t& key);
  // The keys of a page or group row when its page's are held (gathered then if not yet).
  TPageKeys* KeysHeld(const TNode* node);
  // A key gone from and one added to node's keys, carried up while the highest changes.
  void KeysChange(const TNode* node, bool goes, uint32_t gone, bool comes, uint32_t added);
  // A row leaves or takes its place in its page or group row.
  void KeyLeaves(const TNode* row);
  void KeyEnters(const TNode* row);
  // The highest key among a page's rows but row's, gathered once an upload; false when
  // it holds none.
  bool PageLastKey(const TNode* page, const TNode* row, uint32_t& key);
  // Gives row another key (rows spread over again), its page's keys kept up with it.
  void KeyChanges(TNode* row, uint32_t key);
};
