// Row ids: finding the highest id of the grid's id scheme and giving new ones.
#include "engine/Ids.h"

#include <cwchar>

#include "engine/Update.h"
#include "store/Log.h"

std::wstring TIds::Next() const {
  if (!Ready || IdChars.empty()) return std::wstring();
  const size_t base = IdChars.size();
  const size_t pre = IdPrefix.size();
  const size_t post = IdPostfix.size();
  std::wstring digits;
  std::wstring prefix = IdPrefix;
  if (LastId.size() >= pre + post) {
    digits.assign(LastId, pre, LastId.size() - pre - post);
    prefix.assign(LastId, 0, pre);
  }
  bool carry = true;
  for (size_t i = digits.size(); carry && i-- > 0;) {
    int rank = Rank(digits[i]);
    if (rank < 0) {
      digits[i] = IdChars[0];
      carry = false;
    } else if (static_cast<size_t>(rank) + 1 < base) {
      digits[i] = IdChars[rank + 1];
      carry = false;
    } else {
      digits[i] = IdChars[0];
    }
  }
  if (carry) {
    // One digit more in front: the second digit for a number, else the lowest; an
    // alphabet of one character has no second digit.
    size_t lead = NumberId && base > 1 ? 1 : 0;
    digits.insert(digits.begin(), IdChars[lead]);
  }
  if (prefix.size() + digits.size() + IdPostfix.size() > MaxIdLength) return std::wstring();
  return prefix + digits + IdPostfix;
}

const wchar_t* TGridUpdate::GetLastId(TIds* ids) {
  if (!ids) return L"";
  ids->LastId.clear();
  ids->Ready = false;
  if (!Cfg) return L"";
  ids->IdChars = Cfg->GetString(L"IdChars");
  ids->IdPrefix = Cfg->GetString(L"IdPrefix");
  ids->IdPostfix = Cfg->GetString(L"IdPostfix");
  if (ids->IdChars.empty()) return L"";
  for (int& r : ids->Ranks) r = -1;
  for (size_t i = 0; i < ids->IdChars.size(); i++)
    ids->Ranks[static_cast<uint32_t>(ids->IdChars[i]) & 0xFF] = static_cast<int32_t>(i);
  ids->NumberId = Cfg->GetInt(L"NumberId") != 0;

  const wchar_t* const* list = nullptr;
  const int count = Tree->GetIds(list);
  int start = 0;
  const int kindIndex = Tree->GetIndex(L"Kind", 0);
  for (; start < count; start++) {
    TNode* row = Tree->GetRowById(list[start]);
    if (row && row->CmpString(kindIndex, L"Data")) break;
  }
  const size_t pre = ids->IdPrefix.size();
  const size_t post = ids->IdPostfix.size();
  size_t best = pre + post;
  std::wstring& lastId = ids->LastId;
  for (int i = start; i < count; i++) {
    const wchar_t* id = list[i];
    const size_t len = std::wcslen(id);
    if (len > TIds::MaxIdLength) continue;
    if (len == best) {
      // Equal length: the greater digit part wins, compared by rank from the left.
      if (lastId.empty()) continue;
      for (size_t k = pre; k + post < len; k++) {
        int a = ids->Rank(id[k]);
        int b = ids->Rank(lastId[k]);
        if (a != b) {
          if (a > b) lastId.assign(id, len);
          break;
        }
      }
    } else if (len > best) {
      bool all = true;
      for (size_t k = 0; k < len && all; k++) all = ids->Rank(id[k]) >= 0;
      if (all) {
        lastId.assign(id, len);
        best = len;
      }
    }
  }
  ids->Ready = true;
  return lastId.c_str();
}

const wchar_t* TGridUpdate::SetId(TIds* ids, TNode* row, bool children) {
  if (!ids || !row) return L"";
  if (!ids->Ready) GetLastId(ids);
  if (!ids->Ready) return L"";
  // Row before its children, depth first, through the links: no depth of nesting can
  // exhaust the stack.
  TNode* node = row;
  while (node) {
    std::wstring id = ids->Next();
    // A generated id never takes over one that a row holds or the upload claims.
    while (!id.empty() && (Tree->GetRowById(id.c_str()) || ids->Claimed.count(id))) {
      ids->LastId = id;
      id = ids->Next();
    }
    // The scheme has no id left within the longest it gives.
    if (id.empty()) return L"";
    OV_LOG("SetId: '%ls' -> '%ls'", node->GetId(), id.c_str());
    ids->LastId = id;
    node->SetId(id.c_str());
    if (!children) break;
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != row && !node->Next) node = node->Parent;
    node = node == row ? nullptr : node->Next;
  }
  return ids->LastId.c_str();
}
