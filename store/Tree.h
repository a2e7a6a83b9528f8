#pragma once
// The owner of one node tree: the root element, the attribute-name table, the id table
// that finds a row by its "id", the scratch ring in which getters place temporary
// texts, and the per-tree settings that the engine writes and formatting reads.
//
// A tree, its nodes and its scratch ring are used by one thread at a time (a grid's
// tree under the grid's lock; a request's tree by the call that built it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/Hashtable.h"
#include "store/Node.h"

// The store's node factory: a new, zero-filled plain TNode, owned by the caller.
TNode* NewNode();

class TTree {
public:
  // The scratch ring: GetTmp hands out blocks of its first TmpSize characters; the
  // TmpMargin characters behind them are a margin.
  static constexpr int TmpSize = 16384;
  static constexpr int TmpMargin = 128;
  // Blocks of more characters than this are served from a heap block that the tree
  // owns instead of the ring, so that no block passes the ring's end and a ring block
  // never overlaps the block handed out just before it.
  static constexpr int TmpMaxRingBlock = TmpSize / 4;

  // A tree is made for every request, so it must be cheap: both tables make their
  // buckets at the first key and start small (see Hashtable.h), and the ring is left
  // uninitialised (every block is written before it is read), so that none of its pages
  // is touched before it is used.
  TIndextable Names;  // attribute names (mask 8191)
  TNodetable Ids;     // row id text -> node, not owned (mask 32767)
  wchar_t Tmp[TmpSize + TmpMargin];
  wchar_t* TmpEnd;    // Tmp + TmpSize
  wchar_t* TmpPos;    // the ring's next free character
  TNode* Root = nullptr;     // owned; null for a tree without root
  TNode* Format = nullptr;   // the language Format node, a node of this tree (not owned)
  int TimeZone = 0;          // client offset in milliseconds; stored, not applied
  int Precision = 10000;     // number precision multiplier, a power of ten
  unsigned char Hirji = 0;   // dates in the Solar Hijri calendar
  int IdIndex;               // attribute index of "id" (3)
  int ExpandedIndex;         // attribute index of "Expanded" (4)
  int DefIndex;              // attribute index of "Def" (5)
  int AggChildrenIndex = -1; // attribute index of "AggChildren", looked up by the engine
  int ChildThreshold = 3;    // children of a collapsed row still written up to this count
  // Rows of one id that the XML reader meets are merged into the later one (a grid's
  // sources). An upload clears it: its change rows are each one change, in order, and
  // the id table names the last row of an id.
  bool MergeRowsById = true;
  // A row (an element two or more levels below the root) whose values pass what a
  // record holds (16 MB of values) fails the whole text it stands in. An upload sets
  // this: such a row is kept with its short values alone (its name and id among them)
  // and listed in RowsPastLimits, for the upload to refuse it, and what names it, alone.
  bool KeepRowsPastLimits = false;
  std::vector<TNode*> RowsPastLimits;
  // Nodes of this tree deleted so far: a list of node pointers taken while this had
  // another value may name freed memory.
  std::uint64_t DeletedNodes = 0;
  // Makes every node of this tree (CreateElement). The engine sets its own so that nodes
  // are created as the most derived node class; it must return a node made with new
  // (deletable as a TNode) or null when memory runs out.
  TNode* (*NodeFactory)() = NewNode;

  // Builds the tables with the six predefined names (numbers 0 to 5 in both halves)
  // and, when name is not null, the root element of that name. factory (null: NewNode)
  // makes the nodes, the root included.
  explicit TTree(const wchar_t* name, TNode* (*factory)() = nullptr);
  // Empties the id table, then deletes the root with its subtree, then the tables.
  // Detached nodes that their creators never linked are not deleted.
  ~TTree();
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;

  // A new detached node of this tree (from NodeFactory), named name when it is not
  // null, with only FState set and no id registered. Owned by the caller; null when
  // memory runs out.
  TNode* CreateElement(const wchar_t* name);

  // The node registered under id; null for a null or empty id and an unknown one.
  TNode* GetElem(const wchar_t* id) { return GetRowById(id); }
  TNode* GetRowById(const wchar_t* id);
  // The entry number of id in the id table, entered (with no node) when add is non-zero;
  // -1 when absent and not added.
  int GetIdIndex(const wchar_t* id, int add) { return Ids.Get(id, add); }
  // GetIdIndex for the first len units of id (up to a terminator among them).
  int GetIdIndex(const wchar_t* id, std::size_t len, int add) { return Ids.Get(id, len, add); }
  // Removes id from the id table's lookup; its key stays in the list of GetIds.
  void RemoveId(const wchar_t* id) { Ids.Remove(id); }
  // Sets ids to the id table's key texts, one per entry in entry order (removed ids
  // included; test each with GetRowById), and returns their number. The array belongs
  // to the tree and is valid until the next GetIds; the texts live as long as the tree.
  int GetIds(const wchar_t* const*& ids);

  // The attribute index of name; add non-zero enters a missing name with both halves
  // assigned, add 0 only looks up (-1 when absent).
  int GetIndex(const wchar_t* name, int add) { return Names.GetIndex(name, add ? 3 : 0); }
  int GetIndex(const wchar_t* a, const wchar_t* b, int add) { return Names.GetIndex(a, b, add ? 3 : 0); }
  // The same with the name table's mode passed unchanged (0 lookup, 1 low half, 2 high
  // half, 3 both).
  int GetSpecIndex(const wchar_t* name, int mode) { return Names.GetIndex(name, mode); }
  int GetSpecIndex(const wchar_t* a, const wchar_t* b, int mode) { return Names.GetIndex(a, b, mode); }
  // The name of an attribute index (half 1 low, 2 high, 0 low when assigned else high);
  // null when the index names nothing.
  const wchar_t* GetName(int idx, int half) const { return Names.GetName(idx, half); }

  // A block of n + 1 wide characters for a temporary text. Blocks of up to
  // TmpMaxRingBlock characters come from the ring and stay valid until it wraps past
  // them; a larger block comes from a heap block that the tree owns and frees at the
  // second larger request after it or with the tree (so, like a ring block, it survives
  // the request that follows it). Null only when that heap block cannot be had.
  wchar_t* GetTmp(int n);
  // A buffer of at least count integers that the tree owns (GetIndexes); valid until
  // the next call. Null when memory runs out.
  int* GetIndexBuffer(int count);

  // ---- XML (store/XmlRead.cpp, store/XmlWrite.cpp) ----
  // Reads an 8-bit UTF-8 text (or raw wide text after the bytes FF FE) into the tree;
  // null on failure, else the text's position after its byte-order mark.
  const char* SetXml(const char* text);
  // Reads a wide text into the tree: the position after the root element, or null on
  // failure. A new root of the root's name is merged into it; another name replaces it.
  const wchar_t* SetXml(const wchar_t* text);
  // Reads a file into the tree: 0 or 1 when loaded, -1 when it cannot be opened, -2 when
  // nothing can be read from it, -3 when its text cannot be parsed.
  int LoadXml(const wchar_t* fileName);
  // The tree as a new wide XML text with the XML declaration; null for a tree without
  // root or when memory runs out. length (not null) gets its characters. The caller
  // frees it with TextFree.
  wchar_t* GetXml(int* length, int flags);
  // The same as a new UTF-8 text (reversed multi-byte sequences when reversed); length
  // gets its bytes. The caller frees it with TextFree.
  char* GetXml(bool reversed, int* length, int flags);
  // Writes the tree to a file: mode 1 wide text, 2 UTF-8, 3 reversed UTF-8. 0 when
  // written, -1 when the file cannot be opened, -2 when it is written short, -3 for
  // another mode or a tree without root. A regular file is replaced whole where the
  // replacement keeps all the old file was, so that a failed save leaves it as it was;
  // otherwise, and for a device, the whole text is made first and then written in
  // place. Links are followed (FileSaveBegin, store/System.h).
  int SaveXml(const wchar_t* fileName, int mode);

private:
  wchar_t* TmpHeap[2] = {nullptr, nullptr};
  int TmpHeapNext = 0;
  int* IndexList = nullptr;
  int IndexListSize = 0;
  const wchar_t** IdList = nullptr;
  int IdListSize = 0;
};
