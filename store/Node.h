#pragma once
// An element of a node tree: a record (TData through TDataFormat) with the links of an
// element in its tree and the operations that move, copy, count and find children.
//
// Node class chain: TNodeCalc : TNodeFilter : TNodeSort : TNodeXml : TNode :
// TDataFormat : TData. None of these classes adds fields or virtual operations, so a
// node made as any of them may be used, and deleted, as a TNode.
//
// Ownership: a node owns its children; deleting a node deletes its whole subtree (without
// recursion, whatever its depth). The tree owns its root. A node made by
// TTree::CreateElement and not yet linked belongs to its creator, who links or deletes it.
//
// Link operations never build a cycle: linking a node to itself, below itself or below
// one of its descendants, or linking the tree's root below any node, is refused (null,
// nothing changes). A node of another tree is never linked itself: a deep copy of it in
// the receiver's tree is linked instead, and the given node stays untouched.
#include "store/Format.h"

class TNode : public TDataFormat {
public:
  // The file time (100 ns units since 1601) of 1970-01-01 00:00:00 UTC, which the
  // Windows date formatting adds a date's milliseconds x 10000 to. Kept as a constant,
  // so that nodes carry no per-node copy of it.
  static constexpr unsigned long long Epoch = 116444736000000000ULL;

  TNode* Prev = nullptr;        // previous sibling
  TNode* Next = nullptr;        // next sibling
  TNode* Parent = nullptr;      // null for a root element and a detached node
  TNode* FirstChild = nullptr;
  TNode* LastChild = nullptr;

  TNode() = default;
  // Unlinks the node from its parent, removes its id from the tree's id table when the
  // table points at this node (and OwnerTree is set), and deletes its subtree.
  ~TNode();

  // The i-th child from 0; null for a negative i and when there are i or fewer children.
  TNode* GetChild(int i) const;
  // The number of children, filtered or not.
  int GetChildCount() const;
  // The number of siblings before this node; -1 without a parent.
  int GetParentPos() const;
  // Lowers n by one per counted child and returns 0 as soon as n reaches 0, else what is
  // left of n. Filtered children (and their subtrees) count only with flags & 1; with
  // flags & 0x42 the children's children are counted too.
  int HasChildCount(int n, int flags) const;

  // Unlinks node from its own parent's child list (the receiver is not consulted) and
  // clears its sibling and parent links; returns node, or null when it has no parent.
  TNode* RemoveChild(TNode* node);
  // Makes node (moved from wherever it is) the last child; returns node or its copy.
  TNode* AppendChild(TNode* node);
  // Makes node the first child; returns node or its copy.
  TNode* PrependNode(TNode* node);
  // Links node directly before ref, a child of the receiver (a null ref appends); null
  // when ref is not a child of the receiver.
  TNode* InsertBefore(TNode* node, TNode* ref);
  // Links node directly after ref (a null ref prepends); null when ref is not a child.
  TNode* InsertAfter(TNode* node, TNode* ref);
  // Puts node, a detached node of the receiver's tree, in the place of old, a child of
  // the receiver, and returns old detached. Null, nothing changed, when old is not a
  // child or node is linked, of another tree or would make a cycle.
  TNode* ReplaceChild(TNode* node, TNode* old);
  // The first child whose element name equals name exactly; with deep, depth first in
  // document order over the whole subtree. Null when none.
  TNode* GetChildByName(const wchar_t* name, bool deep) const;

  // A new detached node in tree with this node's element name and attributes and, with
  // deep, copies of its whole subtree. In the same tree the records are byte copies
  // (Duplicate); into another tree attributes are merged by name. A null tree makes a
  // new tree without root, owned by whoever takes the copy (its OwnerTree). No id of
  // the copy is registered. Owned by the caller; null when memory cannot be had or a
  // value finds no place in tree (its name table has no number left for the name).
  TNode* CopyNode(TTree* tree, bool deep) const;

  // Stores id as this node's "id" and registers this node under it in the tree's id
  // table, taking the id over from any other node. The old id's entry is removed only
  // when it points at this node. An empty or null id is stored but not registered.
  void SetId(const wchar_t* id);

  // TData::Merge that keeps the tree's id table true: when an overwriting merge gives a
  // registered node another id, its entry moves to the new id (unless another node
  // than src holds that id). Unregistered nodes, such as fresh copies, stay so. False
  // as TData::Merge gives it.
  bool Merge(const TData* src, int overwrite);

  TTree* GetTree() const { return OwnerTree; }

private:
  bool CanLink(const TNode* node) const;
  TNode* Adopt(TNode* node) const;
  void LinkBefore(TNode* node, TNode* ref);
  void LinkAfter(TNode* node, TNode* ref);
};
