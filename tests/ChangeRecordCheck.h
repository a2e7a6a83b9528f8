#pragma once
// The browser's side of an upload. The browser learns from the change record what the
// server did with its change rows, and must then hold the rows the server holds, where
// the server holds them. TRecordModel takes the rows of a grid's body before one Save,
// applies the record of that Save to them as the browser would (deletions, additions,
// moves and plain changes, in the record's order, each place found by Parent, Next and
// Prev), and compares the result with the grid after the Save: the same rows under the
// same parents in the same order, no row the record calls deleted, no two rows of one
// id, every new id given to a recorded added row, and, when asked, the last recorded
// value of one attribute.
//
// An entry may hold elements: the browser reads each as an entry of its own, right
// after the one around it, and a row placed by none of Parent, Next and Prev goes last
// below the row of the entry around it. So a record that tells of a row the grid never
// added, inside another entry, shows as a difference too.
//
// Rows that the record cannot tell of are not compared: the children copied into an
// added row by Copy (their ids are made at the end of Save), and, when the record asks
// the browser to reload (Reload), the shape of the body.
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/Grid.h"
#include "store/System.h"

class TRecordModel {
public:
  // Takes the pages and rows of grid's body; call it just before the Save.
  explicit TRecordModel(TGrid& grid) {
    if (!grid.Body) return;
    // The pages hang below the body, as in the grid: a page's parent is no "none".
    Body = Make(L"", nullptr);
    for (TNode* page = grid.Body->FirstChild; page; page = page->Next) {
      Row* p = Make(page->GetId(), Body);
      Body->Children.push_back(p);
      Pages.push_back(p);
      // Preorder through the links: deep trees cost no stack.
      std::vector<std::pair<TNode*, Row*>> stack;
      for (TNode* c = page->LastChild; c; c = c->Prev) stack.push_back({c, p});
      while (!stack.empty()) {
        TNode* node = stack.back().first;
        Row* parent = stack.back().second;
        stack.pop_back();
        Row* r = Make(node->GetId(), parent);
        parent->Children.push_back(r);
        for (TNode* c = node->LastChild; c; c = c->Prev) stack.push_back({c, r});
      }
    }
    // The browser knows the rows outside the body too (fixed rows, the head and foot):
    // a Next or Prev may name them. They stand below a parent of their own.
    Row* outside = Make(L"", nullptr);
    const wchar_t* const* ids = nullptr;
    const int count = grid.Tree->GetIds(ids);
    for (int i = 0; i < count; i++) {
      TNode* row = grid.Tree->GetRowById(ids[i]);
      if (!row || Find(ids[i]) || row->Parent == grid.Body || InBody(grid, row)) continue;
      outside->Children.push_back(Make(ids[i], outside));
    }
  }

  // Applies grid's record, which must hold what one Save recorded with flag 1 (cleared
  // before it), and compares. The empty text when the browser and the grid agree, else
  // what differs. value: the attribute whose last recorded value each row must hold
  // (null: none is compared).
  std::wstring Check(TGrid& grid, const wchar_t* value = nullptr) {
    if (!grid.Changes) return L"no record";
    std::unordered_map<std::wstring, std::wstring> values;
    std::vector<std::wstring> newIds;
    std::unordered_map<std::wstring, bool> addedIds;
    std::wstring fault;
    // One entry; around: the id of the entry it stands in (empty at the top).
    auto apply = [&](TNode* entry, const std::wstring& around) {
      const std::wstring id = entry->GetId();
      if (entry->GetStringBase(entry->GetIndex(L"NewId", 0))[0]) {
        newIds.push_back(entry->GetString(L"NewId"));
        return;
      }
      if (id.empty()) {
        // A page listed as changed parent (Pos, its position) may have no id; a change
        // row without id is never applied.
        if (around.empty() && entry->HasBase(entry->GetIndex(L"Pos", 0))) return;
        fault = L"a change row without id is recorded";
        return;
      }
      const bool added = entry->GetInt(L"Added") != 0, deleted = entry->GetInt(L"Deleted") != 0;
      const bool moved = entry->GetInt(L"Moved") != 0;
      if (added) addedIds[id] = true;
      if (added && deleted) return;  // made and gone in one
      if (deleted) {
        // Deleted group rows are recorded last; a deletion before may have taken them.
        if (Row* r = Find(id)) {
          Remove(r);
          Deleted.push_back(id);
        }
        values.erase(id);
        return;
      }
      if (added) {
        if (Find(id)) {
          fault = L"the record adds a second row " + id;
          return;
        }
        // Placed before it can be found: its own id names no row yet.
        Row* r = Make(L"", nullptr);
        r->CopyTarget = entry->GetString(L"Copy")[0] != 0;
        Place(r, entry, around);
        r->Id = id;
        ById[id] = r;
      } else if (moved) {
        Row* r = Find(id);
        if (!r || !r->Parent) {
          fault = L"the record moves a row that the browser does not hold: " + id;
          return;
        }
        Detach(r);
        Place(r, entry, around);
      } else if (!Find(id)) {
        TNode* row = grid.Tree->GetRowById(id.c_str());
        if (!row || InBody(grid, row)) {
          fault = L"the record changes a row that the browser does not hold: " + id;
          return;
        }
      }
      if (value && entry->HasBase(entry->GetIndex(value, 0))) values[id] = entry->GetString(value);
    };
    // Each entry, then the elements inside it, in document order (without recursion).
    std::vector<std::pair<TNode*, std::wstring>> pending;
    for (TNode* top = grid.Changes->FirstChild; top && fault.empty(); top = top->Next) {
      pending.push_back({top, std::wstring()});
      while (!pending.empty() && fault.empty()) {
        TNode* entry = pending.back().first;
        const std::wstring around = pending.back().second;
        pending.pop_back();
        apply(entry, around);
        for (TNode* c = entry->LastChild; c; c = c->Prev) pending.push_back({c, entry->GetId()});
      }
    }
    if (!fault.empty()) return fault;
    for (const std::wstring& id : newIds)
      if (!addedIds.count(id)) return L"new id " + id + L" names no recorded added row";
    for (size_t i = 0; i < newIds.size(); i++)
      for (size_t k = 0; k < i; k++)
        if (newIds[i] == newIds[k]) return L"new id " + newIds[i] + L" given twice";
    // A browser told to reload learns the body anew; still, no row that the record
    // deletes by its id may stay.
    const bool reload = grid.Changes->GetInt(L"Reload") != 0;
    for (const auto& gone : reload ? Deleted : Gone)
      if (!ById.count(gone) && grid.Tree->GetRowById(gone.c_str()) && InBody(grid, grid.Tree->GetRowById(gone.c_str())))
        return L"the record deletes " + gone + L", the grid holds it";
    for (const auto& v : values) {
      TNode* row = grid.Tree->GetRowById(v.first.c_str());
      if (row && Find(v.first) && v.second != row->GetString(value))
        return L"row " + v.first + L" holds " + row->GetString(value) + L", the record says " + v.second;
    }
    if (reload) return L"";
    std::wstring model, held;
    for (Row* p : Pages) Write(p, model);
    for (TNode* page = grid.Body ? grid.Body->FirstChild : nullptr; page; page = page->Next) WriteGrid(page, held);
    if (model != held) return L"the browser holds " + model + L"\nthe grid holds    " + held;
    return L"";
  }

private:
  struct Row {
    std::wstring Id;
    Row* Parent = nullptr;
    std::vector<Row*> Children;
    bool CopyTarget = false;
  };
  std::vector<std::unique_ptr<Row>> Rows;
  Row* Body = nullptr;
  std::vector<Row*> Pages;
  std::unordered_map<std::wstring, Row*> ById;
  std::vector<std::wstring> Gone;     // every id deleted, with the subtrees
  std::vector<std::wstring> Deleted;  // the ids that deletions named

  Row* Make(const std::wstring& id, Row* parent) {
    Rows.emplace_back(new Row);
    Row* r = Rows.back().get();
    r->Id = id;
    r->Parent = parent;
    if (!id.empty()) ById[id] = r;
    return r;
  }
  Row* Find(const std::wstring& id) const {
    auto found = ById.find(id);
    return found == ById.end() ? nullptr : found->second;
  }
  static bool InBody(TGrid& grid, const TNode* row) {
    for (const TNode* up = row->Parent; up; up = up->Parent)
      if (up->Parent == grid.Body) return true;
    return false;
  }
  void Detach(Row* r) {
    if (!r->Parent) return;
    std::vector<Row*>& list = r->Parent->Children;
    for (size_t i = 0; i < list.size(); i++)
      if (list[i] == r) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    r->Parent = nullptr;
  }
  void Remove(Row* r) {
    Detach(r);
    std::vector<Row*> stack{r};
    while (!stack.empty()) {
      Row* x = stack.back();
      stack.pop_back();
      if (!x->Id.empty() && Find(x->Id) == x) {
        ById.erase(x->Id);
        Gone.push_back(x->Id);
      }
      for (Row* c : x->Children) stack.push_back(c);
    }
  }
  static Row* NextOf(Row* r) {
    if (!r->Parent) return nullptr;
    const std::vector<Row*>& list = r->Parent->Children;
    for (size_t i = 0; i + 1 < list.size(); i++)
      if (list[i] == r) return list[i + 1];
    return nullptr;
  }
  // The place of a recorded added or moved row, as the browser finds it: Parent names
  // the page at its position when it begins with a digit and there is such a page, else
  // the row of that id; a Next with another parent gives way to a Prev under Parent;
  // without Next the row follows Prev, else goes last under Parent, else last below the
  // row of the entry around it (around), else last on the last page.
  void Place(Row* r, TNode* entry, const std::wstring& around) {
    const std::wstring parentText = entry->GetString(L"Parent");
    Row* parent = nullptr;
    if (parentText.empty() && !around.empty() && !entry->GetString(L"Next")[0] && !entry->GetString(L"Prev")[0])
      parent = Find(around);
    if (!parentText.empty()) {
      if (parentText[0] >= L'0' && parentText[0] <= L'9') {
        int at = TextToInt(parentText.c_str());
        if (at >= 0 && static_cast<size_t>(at) < Pages.size()) parent = Pages[static_cast<size_t>(at)];
      }
      if (!parent) parent = Find(parentText);
    }
    Row* next = Find(entry->GetString(L"Next"));
    Row* prev = Find(entry->GetString(L"Prev"));
    if (!next && prev && prev->Parent != parent) {
      parent = prev->Parent;
      next = NextOf(prev);
    } else if (next && next->Parent != parent && prev && prev->Parent == parent) {
      next = NextOf(prev);
    }
    if (next) {
      std::vector<Row*>& list = next->Parent->Children;
      for (size_t i = 0; i < list.size(); i++)
        if (list[i] == next) {
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), r);
          break;
        }
      r->Parent = next->Parent;
      return;
    }
    if (!parent) parent = Pages.empty() ? nullptr : Pages.back();
    if (!parent) return;
    parent->Children.push_back(r);
    r->Parent = parent;
  }
  static void Write(const Row* r, std::wstring& out) {
    out += r->Id.empty() ? L"-" : r->Id;
    if (r->Children.empty()) return;
    out += L"(";
    for (size_t i = 0; i < r->Children.size(); i++) {
      if (i) out += L",";
      Write(r->Children[i], out);
    }
    out += L")";
  }
  // The grid's rows as Write gives the model's, without the copies below a row that
  // the record added with Copy.
  void WriteGrid(const TNode* node, std::wstring& out) const {
    const wchar_t* id = node->GetId();
    out += id[0] ? id : L"-";
    const Row* self = id[0] ? Find(id) : nullptr;
    bool first = true;
    for (const TNode* c = node->FirstChild; c; c = c->Next) {
      if (self && self->CopyTarget && !Find(c->GetId())) continue;
      out += first ? L"(" : L",";
      first = false;
      WriteGrid(c, out);
    }
    if (!first) out += L")";
  }
};
