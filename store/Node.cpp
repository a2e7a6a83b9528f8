#include "store/Node.h"

#include <cwchar>
#include <new>

#include "store/Tree.h"

namespace {

// Links a detached node as the last child of parent, without any check.
void LinkLast(TNode* parent, TNode* node) {
  node->Parent = parent;
  node->Prev = parent->LastChild;
  node->Next = nullptr;
  if (parent->LastChild) {
    parent->LastChild->Next = node;
  } else {
    parent->FirstChild = node;
  }
  parent->LastChild = node;
}

// Removes this node's id from the id table, but only when the table points at it: a
// copy that carries the same id must not unregister the row it was made from.
void UnregisterId(TNode* node) {
  TTree* tree = node->OwnerTree;
  // An empty table (a tree being torn down clears it first) spares every node the
  // text of its id and a lookup.
  if (!tree || !tree->Ids.Count()) return;
  const wchar_t* id = node->GetId();
  if (!*id) return;
  int entry = tree->Ids.Get(id, 0);
  if (entry >= 0 && tree->Ids.GetNode(entry) == node) tree->Ids.Remove(entry);
}

// One node copied into tree: a byte copy within its own tree, a copy by attribute names
// into another.
TNode* CopyOne(const TNode* src, TTree* tree) {
  if (tree == src->OwnerTree) return src->Duplicate();
  TNode* copy = tree->CreateElement(src->GetName());
  // A copy that lacks a value is no copy: callers see the failure rather than lose
  // the value unawares.
  if (copy && !copy->Merge(src, 1)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

}  // namespace

TNode* NewNode() { return new (std::nothrow) TNode(); }

TNode::~TNode() {
  if (Parent) Parent->RemoveChild(this);
  UnregisterId(this);
  if (OwnerTree) OwnerTree->DeletedNodes++;
  // The subtree goes leaf by leaf, without recursion, so that no depth of nesting can
  // exhaust the stack of the deleting thread.
  TNode* n = this;
  for (;;) {
    while (n->FirstChild) n = n->FirstChild;
    if (n == this) break;
    TNode* p = n->Parent;
    p->FirstChild = n->Next;
    if (n->Next) {
      n->Next->Prev = nullptr;
    } else {
      p->LastChild = nullptr;
    }
    n->Parent = nullptr;
    n->Next = nullptr;
    delete n;
    n = p;
  }
}

TNode* TNode::GetChild(int i) const {
  if (i < 0) return nullptr;
  TNode* c = FirstChild;
  while (c && i--) c = c->Next;
  return c;
}

int TNode::GetChildCount() const {
  int count = 0;
  for (TNode* c = FirstChild; c; c = c->Next) count++;
  return count;
}

int TNode::GetParentPos() const {
  if (!Parent) return -1;
  int pos = 0;
  for (TNode* c = Prev; c; c = c->Prev) pos++;
  return pos;
}

int TNode::HasChildCount(int n, int flags) const {
  bool deep = (flags & 0x42) != 0;
  bool filtered = (flags & 1) != 0;
  const TNode* c = FirstChild;
  while (c) {
    if (filtered || !(c->Flags & FFiltered)) {
      if (--n == 0) return 0;
      if (deep && c->FirstChild) {
        c = c->FirstChild;
        continue;
      }
    }
    while (c != this && !c->Next) c = c->Parent;
    if (c == this) break;
    c = c->Next;
  }
  return n;
}

TNode* TNode::RemoveChild(TNode* node) {
  if (!node || !node->Parent) return nullptr;
  TNode* p = node->Parent;
  if (node->Prev) {
    node->Prev->Next = node->Next;
  } else {
    p->FirstChild = node->Next;
  }
  if (node->Next) {
    node->Next->Prev = node->Prev;
  } else {
    p->LastChild = node->Prev;
  }
  node->Parent = node->Prev = node->Next = nullptr;
  return node;
}

bool TNode::CanLink(const TNode* node) const {
  if (!node || node == this) return false;
  if (OwnerTree && node == OwnerTree->Root) return false;
  if (node->FirstChild) {
    for (const TNode* p = Parent; p; p = p->Parent) {
      if (p == node) return false;
    }
  }
  return true;
}

TNode* TNode::Adopt(TNode* node) const {
  if (!node) return nullptr;
  if (node->OwnerTree != OwnerTree) return OwnerTree ? node->CopyNode(OwnerTree, true) : nullptr;
  return CanLink(node) ? node : nullptr;
}

void TNode::LinkBefore(TNode* node, TNode* ref) {
  node->Parent = this;
  node->Next = ref;
  node->Prev = ref->Prev;
  if (ref->Prev) {
    ref->Prev->Next = node;
  } else {
    FirstChild = node;
  }
  ref->Prev = node;
}

void TNode::LinkAfter(TNode* node, TNode* ref) {
  node->Parent = this;
  node->Prev = ref;
  node->Next = ref->Next;
  if (ref->Next) {
    ref->Next->Prev = node;
  } else {
    LastChild = node;
  }
  ref->Next = node;
}

TNode* TNode::AppendChild(TNode* node) {
  node = Adopt(node);
  if (!node) return nullptr;
  RemoveChild(node);
  LinkLast(this, node);
  return node;
}

TNode* TNode::PrependNode(TNode* node) {
  node = Adopt(node);
  if (!node) return nullptr;
  RemoveChild(node);
  if (FirstChild) {
    LinkBefore(node, FirstChild);
  } else {
    LinkLast(this, node);
  }
  return node;
}

TNode* TNode::InsertBefore(TNode* node, TNode* ref) {
  if (!ref) return AppendChild(node);
  if (ref->Parent != this || node == ref) return nullptr;
  node = Adopt(node);
  if (!node) return nullptr;
  RemoveChild(node);
  LinkBefore(node, ref);
  return node;
}

TNode* TNode::InsertAfter(TNode* node, TNode* ref) {
  if (!ref) return PrependNode(node);
  if (ref->Parent != this || node == ref) return nullptr;
  node = Adopt(node);
  if (!node) return nullptr;
  RemoveChild(node);
  LinkAfter(node, ref);
  return node;
}

TNode* TNode::ReplaceChild(TNode* node, TNode* old) {
  if (!node || !old || old->Parent != this || node == old) return nullptr;
  if (node->OwnerTree != OwnerTree || node->Parent || node->Prev || node->Next) return nullptr;
  if (!CanLink(node)) return nullptr;
  node->Parent = this;
  node->Prev = old->Prev;
  node->Next = old->Next;
  if (old->Prev) {
    old->Prev->Next = node;
  } else {
    FirstChild = node;
  }
  if (old->Next) {
    old->Next->Prev = node;
  } else {
    LastChild = node;
  }
  old->Parent = old->Prev = old->Next = nullptr;
  return old;
}

TNode* TNode::GetChildByName(const wchar_t* name, bool deep) const {
  if (!name) return nullptr;
  const TNode* c = FirstChild;
  while (c) {
    if (std::wcscmp(c->GetName(), name) == 0) return const_cast<TNode*>(c);
    if (deep && c->FirstChild) {
      c = c->FirstChild;
      continue;
    }
    while (c != this && !c->Next) c = c->Parent;
    if (c == this) break;
    c = c->Next;
  }
  return nullptr;
}

TNode* TNode::CopyNode(TTree* tree, bool deep) const {
  TTree* made = nullptr;
  if (!tree) {
    made = new (std::nothrow) TTree(nullptr, OwnerTree ? OwnerTree->NodeFactory : nullptr);
    if (!made) return nullptr;
    tree = made;
  }
  TNode* top = CopyOne(this, tree);
  bool failed = !top;
  if (top && deep) {
    // Pre-order walk of the source with the copy of the current parent alongside, so
    // that a deep subtree costs no stack.
    const TNode* s = FirstChild;
    TNode* parent = top;
    while (s) {
      TNode* c = CopyOne(s, tree);
      if (!c) {
        failed = true;
        break;
      }
      LinkLast(parent, c);
      if (s->FirstChild) {
        parent = c;
        s = s->FirstChild;
        continue;
      }
      while (s != this && !s->Next) {
        s = s->Parent;
        parent = parent->Parent;
      }
      if (s == this) break;
      s = s->Next;
    }
  }
  if (failed) {
    delete top;
    delete made;
    return nullptr;
  }
  return top;
}

bool TNode::Merge(const TData* src, int overwrite) {
  if (!overwrite || !OwnerTree || !src || src == this) return TData::Merge(src, overwrite);
  TTree* tree = OwnerTree;
  const wchar_t* id = GetId();
  int entry = *id ? tree->Ids.Get(id, 0) : -1;
  if (entry < 0 || tree->Ids.GetNode(entry) != this) return TData::Merge(src, overwrite);
  const bool stored = TData::Merge(src, overwrite);
  // The table finds the entry again under the id after the merge exactly when the id
  // is unchanged.
  const wchar_t* now = GetId();
  if (*now && tree->Ids.Get(now, 0) == entry) return stored;
  tree->Ids.Remove(entry);
  if (!*now) return stored;
  int fresh = tree->Ids.Get(now, 1);
  if (fresh < 0) return stored;
  const TNode* holder = tree->Ids.GetNode(fresh);
  if (!holder || holder == src) tree->Ids.SetNode(fresh, this);
  return stored;
}

void TNode::SetId(const wchar_t* id) {
  UnregisterId(this);
  SetString(IndexId, id);
  if (!OwnerTree) return;
  const wchar_t* stored = GetId();
  if (!*stored) return;
  int entry = OwnerTree->Ids.Get(stored, 1);
  if (entry >= 0) OwnerTree->Ids.SetNode(entry, this);
}
