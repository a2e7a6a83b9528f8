/*
 * Builds and tears down a tree and serves its tree-owned buffers: GetTmp takes small blocks from
 * the ring and large ones from two alternating heap blocks, while GetIds and GetIndexBuffer reuse
 * arrays that only grow and that the destructor frees.
 */
#include "store/Tree.h"

#include <cstdint>

#include "store/Alloc.h"

TTree::TTree(const wchar_t* name, TNode* (*factory)())
    : Names(8191), Ids(32767), TmpEnd(Tmp + TmpSize), TmpPos(Tmp) {
  if (factory) NodeFactory = factory;
  static const wchar_t* const predefined[6] = {L"#Name", L"#Type", L"#Text", L"id", L"Expanded", L"Def"};
  // Mode 3 enters each name in both halves, in this order; the mode-0 lookups below only read the
  // indexes back.
  for (const wchar_t* n : predefined) Names.GetIndex(n, 3);
  IdIndex = Names.GetIndex(L"id", 0);
  ExpandedIndex = Names.GetIndex(L"Expanded", 0);
  DefIndex = Names.GetIndex(L"Def", 0);
  if (name) Root = CreateElement(name);
}

TTree::~TTree() {
  // Emptied before the root's subtree is deleted, while the nodes it maps are still alive.
  Ids.Clear();
  delete Root;
  for (wchar_t* block : TmpHeap) OvFree(block);
  OvFree(IndexList);
  OvFree(IdList);
}

TNode* TTree::CreateElement(const wchar_t* name) {
  TNode* node = NodeFactory();
  if (!node) return nullptr;
  node->OwnerTree = this;
  if (name) node->SetString(IndexName, name);
  return node;
}

TNode* TTree::GetRowById(const wchar_t* id) {
  if (!id || !*id) return nullptr;
  return Ids.GetNode(id, 0);
}

int TTree::GetIds(const wchar_t* const*& ids) {
  static const wchar_t* const none[1] = {nullptr};
  ids = none;
  int count = Ids.Count();
  if (count <= 0) return 0;
  if (count > IdListSize) {
    void* grown = OvRealloc(IdList, (std::size_t)count * sizeof(const wchar_t*));
    // A failed growth keeps the old array and leaves ids at the empty list, with 0 returned.
    if (!grown) return 0;
    IdList = static_cast<const wchar_t**>(grown);
    IdListSize = count;
  }
  for (int k = 0; k < count; k++) IdList[k] = Ids.GetKey(k);
  ids = IdList;
  return count;
}

wchar_t* TTree::GetTmp(int n) {
  if (n < 0) n = 0;
  if (n >= TmpMaxRingBlock) {
    // Two heap blocks alternate, so that a large block survives the next large request
    // as a ring block survives the next ring request.
    TmpHeapNext ^= 1;
    // The slot being reused held the block of two large requests ago; if the new allocation fails,
    // the slot stays null.
    OvFree(TmpHeap[TmpHeapNext]);
    TmpHeap[TmpHeapNext] = nullptr;
    if ((std::uint64_t)n + 1 > SIZE_MAX / sizeof(wchar_t)) return nullptr;
    TmpHeap[TmpHeapNext] = static_cast<wchar_t*>(OvMalloc(((std::size_t)n + 1) * sizeof(wchar_t)));
    return TmpHeap[TmpHeapNext];
  }
  wchar_t* block = TmpPos;
  // Measured as a distance: a pointer past the ring's array may not even be formed.
  if (n + 1 >= TmpEnd - block) block = Tmp;
  TmpPos = block + n + 1;
  return block;
}

int* TTree::GetIndexBuffer(int count) {
  if (count < 0) return nullptr;
  if (count > IndexListSize || !IndexList) {
    int size = IndexListSize > 0 ? IndexListSize : 64;
    while (size < count) size = size > INT32_MAX / 2 ? count : size * 2;
    void* grown = OvRealloc(IndexList, (std::size_t)size * sizeof(int));
    if (!grown) return nullptr;
    IndexList = static_cast<int*>(grown);
    IndexListSize = size;
  }
  return IndexList;
}
