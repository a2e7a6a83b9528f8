// The rows' own order: numbering the rows, putting them back in their own order, and the
// keys that rows moved while the rows stand sorted take between their neighbours'.
#include "engine/Order.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/Sort.h"

// ---- listed keys ---------------------------------------------------------------------------

namespace {

bool KeyLess(const TListedKeys::TItem& item, uint64_t key) { return item.Key < key; }

}  // namespace

void TListedKeys::Clear() {
  Blocks.clear();
  Firsts.clear();
  Count = 0;
}

size_t TListedKeys::BlockOf(uint64_t key) const {
  const size_t b = static_cast<size_t>(std::upper_bound(Firsts.begin(), Firsts.end(), key,
                                                        [](uint64_t k, uint32_t first) { return k < first; }) -
                                       Firsts.begin());
  return b ? b - 1 : 0;
}

void TListedKeys::Insert(uint32_t key, int32_t entry) {
  if (Blocks.empty()) {
    Blocks.emplace_back(1, TItem{key, entry});
    Firsts.push_back(key);
    Count = 1;
    return;
  }
  const size_t b = BlockOf(key);
  std::vector<TItem>& block = Blocks[b];
  block.insert(std::lower_bound(block.begin(), block.end(), key, KeyLess), TItem{key, entry});
  Firsts[b] = block.front().Key;
  Count++;
  if (block.size() > 2 * BlockSize) {
    std::vector<TItem> upper(block.begin() + BlockSize, block.end());
    block.resize(BlockSize);
    Firsts.insert(Firsts.begin() + b + 1, upper.front().Key);
    Blocks.insert(Blocks.begin() + b + 1, std::move(upper));
  }
}

bool TListedKeys::Erase(uint32_t key) {
  if (Blocks.empty()) return false;
  const size_t b = BlockOf(key);
  std::vector<TItem>& block = Blocks[b];
  auto it = std::lower_bound(block.begin(), block.end(), key, KeyLess);
  if (it == block.end() || it->Key != key) return false;
  block.erase(it);
  Count--;
  if (block.empty()) {
    Blocks.erase(Blocks.begin() + b);
    Firsts.erase(Firsts.begin() + b);
  } else {
    Firsts[b] = block.front().Key;
  }
  return true;
}

int32_t TListedKeys::EntryOf(uint32_t key) const {
  if (Blocks.empty()) return -1;
  const std::vector<TItem>& block = Blocks[BlockOf(key)];
  auto it = std::lower_bound(block.begin(), block.end(), key, KeyLess);
  return it != block.end() && it->Key == key ? it->Entry : -1;
}

bool TListedKeys::Below(uint32_t key, uint32_t& found) const {
  if (Blocks.empty()) return false;
  const size_t b = BlockOf(key);
  const std::vector<TItem>& block = Blocks[b];
  auto it = std::lower_bound(block.begin(), block.end(), key, KeyLess);
  if (it != block.begin()) {
    found = (it - 1)->Key;
    return true;
  }
  if (b == 0) return false;
  found = Blocks[b - 1].back().Key;
  return true;
}

bool TListedKeys::Above(uint32_t key, uint32_t& found) const {
  if (Blocks.empty()) return false;
  const size_t b = BlockOf(key);
  const std::vector<TItem>& block = Blocks[b];
  auto it = std::upper_bound(block.begin(), block.end(), key,
                             [](uint32_t k, const TItem& item) { return k < item.Key; });
  if (it != block.end()) {
    found = it->Key;
    return true;
  }
  if (b + 1 >= Blocks.size()) return false;
  found = Blocks[b + 1].front().Key;
  return true;
}

size_t TListedKeys::CountIn(uint64_t from, uint64_t to, size_t most) const {
  size_t n = 0;
  if (Blocks.empty() || from >= to) return 0;
  for (size_t b = BlockOf(from); b < Blocks.size(); b++) {
    const std::vector<TItem>& block = Blocks[b];
    if (block.front().Key >= to) break;
    auto it = std::lower_bound(block.begin(), block.end(), from, KeyLess);
    auto end = std::lower_bound(it, block.end(), to, KeyLess);
    n += static_cast<size_t>(end - it);
    if (n > most) break;
  }
  return n;
}

void TListedKeys::Take(uint64_t from, uint64_t to, std::vector<TItem>& out) const {
  if (Blocks.empty() || from >= to) return;
  for (size_t b = BlockOf(from); b < Blocks.size(); b++) {
    const std::vector<TItem>& block = Blocks[b];
    if (block.front().Key >= to) break;
    auto it = std::lower_bound(block.begin(), block.end(), from, KeyLess);
    auto end = std::lower_bound(it, block.end(), to, KeyLess);
    out.insert(out.end(), it, end);
  }
}

void TListedKeys::Replace(uint64_t from, uint64_t to, const std::vector<TItem>& items) {
  if (Blocks.empty()) {
    for (const TItem& item : items) Insert(item.Key, item.Entry);
    return;
  }
  // The blocks from the one holding from's place to the one holding to's are made anew:
  // what lies before from in the first, the items, what lies from to on in the last.
  const size_t first = BlockOf(from), last = BlockOf(to);
  std::vector<TItem> merged;
  const std::vector<TItem>& head = Blocks[first];
  auto headEnd = std::lower_bound(head.begin(), head.end(), from, KeyLess);
  merged.insert(merged.end(), head.begin(), headEnd);
  merged.insert(merged.end(), items.begin(), items.end());
  const std::vector<TItem>& tail = Blocks[last];
  merged.insert(merged.end(), std::lower_bound(tail.begin(), tail.end(), to, KeyLess), tail.end());
  size_t removed = 0;
  for (size_t b = first; b <= last; b++) removed += Blocks[b].size();
  Count = Count - removed + merged.size();
  std::vector<std::vector<TItem>> made;
  for (size_t at = 0; at < merged.size();) {
    const size_t left = merged.size() - at;
    const size_t take = left <= 2 * BlockSize ? left : BlockSize;
    made.emplace_back(merged.begin() + at, merged.begin() + at + take);
    at += take;
  }
  Blocks.erase(Blocks.begin() + first, Blocks.begin() + last + 1);
  Firsts.erase(Firsts.begin() + first, Firsts.begin() + last + 1);
  std::vector<uint32_t> firsts;
  for (const auto& block : made) firsts.push_back(block.front().Key);
  Firsts.insert(Firsts.begin() + first, firsts.begin(), firsts.end());
  Blocks.insert(Blocks.begin() + first, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
}

// ---- free numbered keys ------------------------------------------------------------------

void TFreeSlots::Reset(uint32_t slots) {
  Bits = slots + 1;
  Words.assign((static_cast<size_t>(Bits) + 63) / 64, 0);
  SetFree(0);
}

void TFreeSlots::Grow(uint32_t slot) {
  if (slot < Bits) return;
  Bits = slot + 1;
  Words.resize((static_cast<size_t>(Bits) + 63) / 64, 0);
}

void TFreeSlots::FreeRange(uint32_t first, uint32_t last) {
  if (Bits == 0) return;
  if (last >= Bits) last = Bits - 1;
  for (uint64_t s = first; s <= last;) {
    const uint32_t bit = s & 63;
    if (bit == 0 && s + 63 <= last) {
      Words[s >> 6] = ~uint64_t(0);
      s += 64;
    } else {
      Words[s >> 6] |= uint64_t(1) << bit;
      s++;
    }
  }
}

uint64_t TFreeSlots::CountTaken(uint32_t first, uint32_t last) const {
  if (Bits == 0) return 0;
  if (last >= Bits) last = Bits - 1;
  if (first > last) return 0;
  uint64_t taken = 0;
  for (uint64_t s = first; s <= last;) {
    const uint32_t bit = s & 63;
    if (bit == 0 && s + 63 <= last) {
      taken += 64 - static_cast<uint64_t>(__builtin_popcountll(Words[s >> 6]));
      s += 64;
    } else {
      taken += !((Words[s >> 6] >> bit) & 1);
      s++;
    }
  }
  return taken;
}

bool TFreeSlots::NextTaken(uint32_t slot, uint32_t last, uint32_t& found) const {
  if (Bits == 0) return false;
  if (last >= Bits) last = Bits - 1;
  for (uint64_t s = slot; s <= last;) {
    const uint64_t taken = ~Words[s >> 6] >> (s & 63);
    if (taken) {
      const uint64_t at = s + static_cast<uint64_t>(__builtin_ctzll(taken));
      if (at > last) return false;
      found = static_cast<uint32_t>(at);
      return true;
    }
    s = (s | 63) + 1;
  }
  return false;
}

bool TFreeSlots::PrevTaken(uint32_t slot, uint32_t first, uint32_t& found) const {
  if (Bits == 0) return false;
  int64_t s = slot >= Bits ? static_cast<int64_t>(Bits) - 1 : slot;
  while (s >= static_cast<int64_t>(first)) {
    const uint32_t bit = static_cast<uint32_t>(s & 63);
    const uint64_t mask = bit == 63 ? ~uint64_t(0) : (uint64_t(2) << bit) - 1;
    const uint64_t taken = ~Words[s >> 6] & mask;
    if (taken) {
      const int64_t at = (s & ~int64_t(63)) + 63 - __builtin_clzll(taken);
      if (at < static_cast<int64_t>(first)) return false;
      found = static_cast<uint32_t>(at);
      return true;
    }
    s = (s & ~int64_t(63)) - 1;
  }
  return false;
}

// ---- the grid's own order ----------------------------------------------------------------

namespace {

// Every row below body in preorder, without recursion.
template <typename Node, typename F>
void ForEachBelow(Node* body, F&& f) {
  for (Node* node = body->FirstChild; node;) {
    f(node);
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node->Parent != body && !node->Next) node = node->Parent;
    node = node->Next;
  }
}

// Pages and generated group rows take keys with the rows, but nothing reads their own
// order: their keys are free for the rows beside them.
inline bool OrderUnread(const TNode* node, const TNode* body) {
  return node->Parent == body || (node->Flags & FGrouped);
}

}  // namespace

uint32_t TGridSort::GapFor(uint32_t n) const {
  // Room for the rows, as many added again, and some: keys never pass 32 bits before
  // the next numbering.
  const uint64_t room = 2 * static_cast<uint64_t>(n) + 4096;
  uint32_t gap = MaxOrderGap ? MaxOrderGap : 1;
  const uint64_t keys = std::min<uint64_t>(OrderKeys, uint64_t(1) << 32);
  while (gap > 1 && room * gap > keys) gap >>= 1;
  return gap;
}

void TGridSort::ResetKeys(uint32_t n, const std::vector<uint32_t>& freeSlots) {
  Slots = n;
  RowsNumbered = n;
  NextOrder = static_cast<uint32_t>((static_cast<uint64_t>(n) + 1) * OrderGap);
  FreeSlots.Reset(n);
  for (uint32_t slot : freeSlots) FreeSlots.SetFree(slot);
  ListedKeys.Clear();
  SlotEntries.clear();
  KeylessRows.clear();
  PageKeys.clear();
  // The numbered rows fill the keys to about one in the gap, up to half of them: the
  // density limit falls from one key in two at the narrowest range to twice that at
  // the half, so that numbered rows never stand over it and each range may take some
  // more before its wider one must be spread.
  const double density = std::pow(std::max(2.0, static_cast<double>(OrderGap) / 2), 1.0 / 31);
  OrderDensity = std::min(1.3, std::max(1.1, density));
}

void TGridSort::NumberRows() {
  if (!OrderStale || !OwnOrder || !Body) return;
  // The gap comes from the rows counted before (or the ids, at first), so that one walk
  // numbers them; a grid that outgrew that count is numbered again with its own.
  uint32_t estimate = RowsNumbered;
  if (Tree && static_cast<uint32_t>(Tree->Ids.Count()) > estimate) estimate = static_cast<uint32_t>(Tree->Ids.Count());
  std::vector<uint32_t> unread;
  for (;;) {
    const uint32_t gap = GapFor(estimate);
    const uint64_t most = (std::min<uint64_t>(OrderKeys, uint64_t(1) << 32) - 1) / gap - 1;
    uint64_t count = 0;
    unread.clear();
    ForEachBelow(Body, [&](TNode* node) {
      count++;
      node->Order = static_cast<uint32_t>(count <= most ? count * gap : 0);
      if (count <= most && OrderUnread(node, Body)) unread.push_back(static_cast<uint32_t>(count));
    });
    if (count > most || (gap > 1 && GapFor(static_cast<uint32_t>(count)) < gap)) {
      if (gap == 1) break;
      estimate = static_cast<uint32_t>(count);
      continue;
    }
    OrderGap = gap;
    ResetKeys(static_cast<uint32_t>(count), unread);
    break;
  }
  OrderStale = false;
}

void TGridSort::RenumberAll() {
  if (!Body) return;
  // The rows in their own order: by Order, stably (a stable radix sort of 16-bit
  // digits).
  std::vector<TNode*> rows, tmp;
  ForEachBelow(Body, [&](TNode* node) { rows.push_back(node); });
  tmp.resize(rows.size());
  std::vector<uint32_t> start(65537);
  for (int shift = 0; shift < 32; shift += 16) {
    std::fill(start.begin(), start.end(), 0);
    for (const TNode* node : rows) start[((node->Order >> shift) & 0xFFFF) + 1]++;
    if (start[((rows.empty() ? 0 : rows[0]->Order >> shift) & 0xFFFF) + 1] == rows.size()) continue;
    for (size_t b = 1; b < start.size(); b++) start[b] += start[b - 1];
    for (TNode* node : rows) tmp[start[(node->Order >> shift) & 0xFFFF]++] = node;
    rows.swap(tmp);
  }
  const uint32_t n = static_cast<uint32_t>(rows.size());
  OrderGap = GapFor(n);
  std::vector<uint32_t> unread;
  for (uint32_t i = 0; i < n; i++) {
    rows[i]->Order = (i + 1) * OrderGap;
    if (OrderUnread(rows[i], Body)) unread.push_back(i + 1);
  }
  ResetKeys(n, unread);
  KeysRenumbered++;
  KeysMoved += n;
}

int32_t TGridSort::EntryOf(const TNode* row) const {
  const wchar_t* id = row->GetId();
  if (!Tree || !id || !id[0]) return -1;
  const int entry = Tree->Ids.Get(id, 0);
  return entry >= 0 && Tree->Ids.GetNode(entry) == row ? entry : -1;
}

TNode* TGridSort::RowOfEntry(int32_t entry, uint32_t key) const {
  TNode* row = nullptr;
  if (entry >= 0) row = Tree ? Tree->Ids.GetNode(entry) : nullptr;
  else if (entry <= -2 && static_cast<size_t>(-2 - static_cast<int64_t>(entry)) < KeylessRows.size())
    row = KeylessRows[static_cast<size_t>(-2 - static_cast<int64_t>(entry))];
  return row && row->Order == key ? row : nullptr;
}

bool TGridSort::KeylessCurrent() const { return !Tree || KeylessDeleted == Tree->DeletedNodes; }

int32_t TGridSort::KeylessEntry(TNode* row) {
  if (KeylessRows.empty()) KeylessDeleted = Tree ? Tree->DeletedNodes : 0;
  else if (!KeylessCurrent()) ReadKeyless();
  KeylessRows.push_back(row);
  return static_cast<int32_t>(-1 - static_cast<int64_t>(KeylessRows.size()));
}

int32_t TGridSort::EntryOfKey(uint32_t key) const {
  // A listed key is never that of a taken slot: listed keys of a freed slot come first.
  const int32_t listed = ListedKeys.EntryOf(key);
  if (listed != -1 || key == 0 || key % OrderGap) return listed;
  const uint32_t slot = key / OrderGap;
  return slot <= Slots && slot < SlotEntries.size() && !FreeSlots.IsFree(slot) ? SlotEntries[slot] : -1;
}

void TGridSort::ReadKeyless() {
  std::fill(KeylessRows.begin(), KeylessRows.end(), nullptr);
  KeylessDeleted = Tree ? Tree->DeletedNodes : 0;
  if (!Body) return;
  // Pages and generated group rows keep keys that are free (an upload moves a row by
  // its id, so none of them is named here): a listed key may be the same.
  ForEachBelow(Body, [&](TNode* node) {
    if (OrderUnread(node, Body)) return;
    const int32_t e = EntryOfKey(node->Order);
    if (e > -2) return;
    TNode*& kept = KeylessRows[static_cast<size_t>(-2 - static_cast<int64_t>(e))];
    if (!kept) kept = node;
  });
}

int32_t TGridSort::SlotEntry(uint32_t slot) {
  if (SlotEntries.empty()) {
    // Read once from the id table, entry by entry (no id is looked up): the numbered
    // rows are those of the ids whose rows hold a numbered key of a taken slot.
    SlotEntries.assign(static_cast<size_t>(Slots) + 1, -1);
    const int count = Tree ? Tree->Ids.Count() : 0;
    uint64_t found = 0;
    for (int e = 0; e < count; e++) {
      const TNode* node = Tree->Ids.GetNode(e);
      if (!node || node->Order == 0 || node->Order % OrderGap) continue;
      const uint32_t at = node->Order / OrderGap;
      if (at <= Slots && !FreeSlots.IsFree(at) && SlotEntries[at] == -1) {
        SlotEntries[at] = e;
        found++;
      }
    }
    // The taken slots left are those of rows no id finds: the rows are walked for them.
    if (Body && Slots && found < FreeSlots.CountTaken(1, Slots)) {
      ForEachBelow(Body, [&](TNode* node) {
        const uint32_t key = node->Order;
        if (key == 0 || key % OrderGap || OrderUnread(node, Body)) return;
        const uint32_t at = key / OrderGap;
        if (at <= Slots && SlotEntries[at] == -1 && !FreeSlots.IsFree(at)) SlotEntries[at] = KeylessEntry(node);
      });
    }
  }
  return slot < SlotEntries.size() ? SlotEntries[slot] : -1;
}

uint64_t TGridSort::KeyAbove(uint32_t key) const {
  uint64_t above = NextOrder;
  uint32_t found = 0;
  if (ListedKeys.Above(key, found) && found < above) above = found;
  const uint64_t slot = static_cast<uint64_t>(key) / OrderGap + 1;
  if (slot <= Slots && FreeSlots.NextTaken(static_cast<uint32_t>(slot), Slots, found)) {
    const uint64_t numbered = static_cast<uint64_t>(found) * OrderGap;
    if (numbered < above) above = numbered;
  }
  return above;
}

uint32_t TGridSort::KeyBelow(uint32_t key) const {
  if (key == 0) return 0;
  uint32_t below = 0, found = 0;
  if (ListedKeys.Below(key, found)) below = found;
  const uint32_t slot = (key - 1) / OrderGap;
  if (slot >= 1 && FreeSlots.PrevTaken(std::min(slot, Slots), 1, found) && found * OrderGap > below)
    below = found * OrderGap;
  return below;
}

void TGridSort::ReleaseKey(const TNode* row) {
  const uint32_t key = row->Order;
  if (ListedKeys.Erase(key)) return;
  if (key && key % OrderGap == 0 && key / OrderGap <= Slots) FreeSlots.SetFree(key / OrderGap);
}

bool TGridSort::KeyAfter(TNode* row, int32_t entry, uint32_t lo) {
  const uint64_t hi = KeyAbove(lo);
  if (hi > static_cast<uint64_t>(lo) + 1) {
    row->Order = static_cast<uint32_t>(lo + (hi - lo) / 2);
    ListedKeys.Insert(row->Order, entry);
    return true;
  }
  // No room beside lo: the smallest aligned range around it that is within its density
  // limit is spread evenly. The limit tightens by OrderDensity each time the range
  // doubles, so that a range just spread takes many moves before it or a wider one is
  // spread again, wherever the moves fall.
  double limit = 1;
  for (int bits = 1; bits <= 32; bits++) {
    limit /= OrderDensity;
    const uint64_t width = uint64_t(1) << bits;
    const uint64_t base = lo & ~(width - 1);
    const uint64_t from = std::max<uint64_t>(base, 1), to = std::min<uint64_t>(base + width, NextOrder);
    if (to <= from + 1) continue;
    const bool whole = from <= 1 && to >= NextOrder;
    const uint64_t room = to - from;
    const uint64_t most = static_cast<uint64_t>(static_cast<double>(room) * limit);
    const uint64_t firstSlot = (from + OrderGap - 1) / OrderGap, lastSlot = (to - 1) / OrderGap;
    uint64_t count = 1 + (firstSlot <= lastSlot && firstSlot <= Slots
                              ? FreeSlots.CountTaken(static_cast<uint32_t>(firstSlot),
                                                     static_cast<uint32_t>(std::min<uint64_t>(lastSlot, Slots)))
                              : 0);
    if (count <= most) count += ListedKeys.CountIn(from, to, static_cast<size_t>(most - count + 1));
    if (count <= most && Spread(row, entry, lo, from, to)) return true;
    if (whole) return false;
  }
  return false;
}

bool TGridSort::Spread(TNode* row, int32_t entry, uint32_t lo, uint64_t from, uint64_t to) {
  struct TKeyed {
    TNode* Row;  // null: a numbered row of no known entry, whose key stays
    int32_t Entry;
    uint32_t Key;
  };
  // Rows deleted unawares since are never read: the rows no id finds are read again.
  if (!KeylessRows.empty() && !KeylessCurrent()) ReadKeyless();
  std::vector<TListedKeys::TItem> listed;
  ListedKeys.Take(from, to, listed);
  const uint64_t firstSlot = std::max<uint64_t>((from + OrderGap - 1) / OrderGap, 1);
  const uint64_t lastSlot = std::min<uint64_t>((to - 1) / OrderGap, Slots);
  // The rows of the range in key order, listed and numbered merged; keys of rows gone
  // since are left out.
  std::vector<TKeyed> keyed;
  keyed.reserve(listed.size() + 8);
  size_t li = 0;
  uint32_t slot = static_cast<uint32_t>(firstSlot);
  bool slotsLeft = firstSlot <= lastSlot && FreeSlots.NextTaken(slot, static_cast<uint32_t>(lastSlot), slot);
  bool placed = false;
  auto place = [&](uint32_t key) {
    if (!placed && key > lo) {
      keyed.push_back({row, entry, lo});
      placed = true;
    }
  };
  while (li < listed.size() || slotsLeft) {
    const uint64_t numbered = slotsLeft ? static_cast<uint64_t>(slot) * OrderGap : UINT64_MAX;
    if (li < listed.size() && listed[li].Key < numbered) {
      const TListedKeys::TItem& item = listed[li++];
      place(item.Key);
      TNode* node = RowOfEntry(item.Entry, item.Key);
      if (node && node != row) keyed.push_back({node, item.Entry, item.Key});
      continue;
    }
    const uint32_t key = static_cast<uint32_t>(numbered);
    place(key);
    const int32_t e = SlotEntry(slot);
    TNode* node = RowOfEntry(e, key);
    if (node && node != row) keyed.push_back({node, e, key});
    else if (e == -1) keyed.push_back({nullptr, -1, key});
    slotsLeft = slot < lastSlot && FreeSlots.NextTaken(slot + 1, static_cast<uint32_t>(lastSlot), slot);
  }
  if (!placed) keyed.push_back({row, entry, lo});
  // New keys, evenly apart between the keys that stay; nothing is changed before all fit.
  std::vector<uint32_t> keys(keyed.size());
  for (size_t at = 0, segment = 0; at <= keyed.size(); at++) {
    if (at < keyed.size() && keyed[at].Row) continue;
    const uint64_t lower = segment ? static_cast<uint64_t>(keyed[segment - 1].Key) + 1 : from;
    const uint64_t upper = at < keyed.size() ? keyed[at].Key : to;
    const uint64_t n = at - segment;
    if (n) {
      if (upper <= lower || upper - lower < n) return false;
      const uint64_t step = (upper - lower) / n;
      for (uint64_t i = 0; i < n; i++) keys[segment + i] = static_cast<uint32_t>(lower + step * i + step / 2);
    }
    if (at < keyed.size()) keys[at] = keyed[at].Key;
    segment = at + 1;
  }
  std::vector<TListedKeys::TItem> items;
  items.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size(); i++) {
    TKeyed& k = keyed[i];
    if (!k.Row) continue;
    if (k.Row == row) {
      row->Order = keys[i];
    } else if (k.Key != keys[i]) {
      KeyChanges(k.Row, keys[i]);
      KeysMoved++;
    }
    items.push_back({keys[i], k.Entry});
  }
  ListedKeys.Replace(from, to, items);
  if (firstSlot <= lastSlot) {
    FreeSlots.FreeRange(static_cast<uint32_t>(firstSlot), static_cast<uint32_t>(lastSlot));
    for (const TKeyed& k : keyed)
      if (!k.Row) FreeSlots.SetTaken(k.Key / OrderGap);
  }
  KeysSpread++;
  return true;
}

void TGridSort::KeyLast(TNode* row, int32_t entry) {
  if (static_cast<uint64_t>(NextOrder) + OrderGap >= std::min<uint64_t>(OrderKeys, uint64_t(1) << 32)) RenumberAll();
  row->Order = NextOrder;
  NextOrder += OrderGap;
  Slots++;
  FreeSlots.Grow(Slots);
  if (!SlotEntries.empty()) SlotEntries.push_back(entry == -1 && !OrderUnread(row, Body) ? KeylessEntry(row) : entry);
}

bool TGridSort::CountsRows(const TNode* node) const {
  return node && Body && (node->Parent == Body || (node->Flags & FGrouped));
}

bool TGridSort::TopKey(TPageKeys& held) {
  // Keys gone since come off the top together with their entries.
  while (!held.Gone.empty() && !held.Keys.empty() && held.Gone.front() == held.Keys.front()) {
    std::pop_heap(held.Gone.begin(), held.Gone.end());
    held.Gone.pop_back();
    std::pop_heap(held.Keys.begin(), held.Keys.end());
    held.Keys.pop_back();
  }
  return !held.Keys.empty();
}

TGridSort::TPageKeys& TGridSort::GatherKeys(const TNode* node, const TNode* skip) {
  // The rows of a page or group row, a group row below it by its highest key (gathered
  // likewise, first): read once an upload, however many rows come and go. Nested group
  // rows are walked with a stack of their own, so that no nesting an upload makes
  // deepens the thread's.
  struct TFrame {
    const TNode* Node;
    const TNode* Skip;
    const TNode* Child;  // the next to read
    std::vector<uint32_t> Keys;
  };
  std::vector<TFrame> frames;
  frames.push_back({node, skip, node->FirstChild, {}});
  for (;;) {
    TFrame& frame = frames.back();
    if (const TNode* child = frame.Child) {
      frame.Child = child->Next;
      PageRowsRead++;
      if (child == frame.Skip || child == Moving || child == Entering) continue;
      if (!(child->Flags & FGrouped)) {
        frame.Keys.push_back(child->Order);
        continue;
      }
      auto it = PageKeys.find(child);
      if (it == PageKeys.end()) {
        frames.push_back({child, nullptr, child->FirstChild, {}});
        continue;
      }
      uint32_t key = 0;
      if (GroupTop(child, it->second, key)) frame.Keys.push_back(key);
      continue;
    }
    std::make_heap(frame.Keys.begin(), frame.Keys.end());
    const TNode* done = frame.Node;
    TPageKeys& held = PageKeys[done] = TPageKeys{std::move(frame.Keys), {}, true};
    if (frames.size() == 1) return held;
    frames.pop_back();
    uint32_t key = 0;
    if (GroupTop(done, held, key)) frames.back().Keys.push_back(key);
  }
}

bool TGridSort::GroupTop(const TNode* group, TPageKeys& held, uint32_t& key) {
  held.Counted = true;
  if (TopKey(held)) {
    key = held.Keys.front();
    return true;
  }
  // An empty group row goes when the upload ends with it, and its address with it.
  PageKeys.erase(group);
  return false;
}

bool TGridSort::HighestKey(const TNode* group, uint32_t& key) {
  auto it = PageKeys.find(group);
  return GroupTop(group, it != PageKeys.end() ? it->second : GatherKeys(group, nullptr), key);
}

TGridSort::TPageKeys* TGridSort::KeysHeld(const TNode* node) {
  // A group row whose page is held but not the row (emptied, or new) is read now: it
  // holds the rows that came since, and its page none of them. A group row being moved
  // is read when it takes its place. The group rows up to the first held are read from
  // the top down, kept in a list of their own rather than on the thread's stack.
  std::vector<const TNode*> unread;
  for (const TNode* n = node;; n = n->Parent) {
    auto it = PageKeys.find(n);
    if (it != PageKeys.end()) {
      if (unread.empty()) return &it->second;
      break;
    }
    if (!(n->Flags & FGrouped) || n == Moving || !CountsRows(n->Parent)) return nullptr;
    unread.push_back(n);
  }
  TPageKeys* held = nullptr;
  for (size_t i = unread.size(); i-- > 0;) {
    const TNode* n = unread[i];
    uint32_t key = 0;
    if (!HighestKey(n, key)) {
      held = &GatherKeys(n, nullptr);
      continue;
    }
    KeysChange(n->Parent, false, 0, true, key);
    held = &PageKeys[n];
  }
  return held;
}

void TGridSort::KeysChange(const TNode* node, bool goes, uint32_t gone, bool comes, uint32_t added) {
  // A key leaves or joins a page or group row; the group row's highest key, when that
  // changes, does likewise in the row above it, up to the page.
  while (CountsRows(node)) {
    auto it = PageKeys.find(node);
    if (it == PageKeys.end()) return;
    TPageKeys& held = it->second;
    const bool had = TopKey(held);
    const uint32_t before = had ? held.Keys.front() : 0;
    if (goes) {
      held.Gone.push_back(gone);
      std::push_heap(held.Gone.begin(), held.Gone.end());
      PageKeysPushed++;
    }
    if (comes) {
      held.Keys.push_back(added);
      std::push_heap(held.Keys.begin(), held.Keys.end());
      PageKeysPushed++;
    }
    const bool has = TopKey(held);
    const uint32_t after = has ? held.Keys.front() : 0;
    if (node->Parent == Body || (had == has && before == after)) return;
    const bool counted = held.Counted;
    // An emptied group row is forgotten: it goes when the upload ends with it.
    if (!has) PageKeys.erase(it);
    if (!counted) return;
    goes = had;
    gone = before;
    comes = has;
    added = after;
    node = node->Parent;
  }
}

void TGridSort::OrderLeaves(const TNode* row) {
  // Its keys are left out of the pages read until it takes its place.
  Moving = row;
  if (!PageKeys.empty()) KeyLeaves(row);
}

void TGridSort::OrderEnters(const TNode* row) {
  if (Moving == row) Moving = nullptr;
  if (PageKeys.empty()) return;
  KeyEnters(row);
}

void TGridSort::KeyLeaves(const TNode* row) {
  const TNode* node = row->Parent;
  if (!CountsRows(node) || !PageKeys.count(node)) return;
  // A generated group row leaves with its highest key: its rows stay with it.
  uint32_t key = row->Order;
  bool has = true;
  if (row->Flags & FGrouped) {
    auto it = PageKeys.find(row);
    has = it != PageKeys.end() && TopKey(it->second);
    if (!has) return;
    key = it->second.Keys.front();
    it->second.Counted = false;
  }
  KeysChange(node, true, key, false, 0);
}

void TGridSort::KeyEnters(const TNode* row) {
  const TNode* node = row->Parent;
  if (!CountsRows(node)) return;
  // Its page or group row, read now, must not count it twice.
  Entering = row;
  const bool held = KeysHeld(node) != nullptr;
  Entering = nullptr;
  if (!held) return;
  uint32_t key = row->Order;
  if ((row->Flags & FGrouped) && !HighestKey(row, key)) return;
  KeysChange(node, false, 0, true, key);
}

void TGridSort::OrderGone(const TNode* node) {
  if (!node || KeylessRows.empty() || !KeylessCurrent()) return;
  // The table stays current: the deletion to come is counted with it.
  uint64_t nodes = 0;
  auto forget = [&](const TNode* n) {
    nodes++;
    const int32_t e = EntryOfKey(n->Order);
    if (e <= -2) {
      TNode*& kept = KeylessRows[static_cast<size_t>(-2 - static_cast<int64_t>(e))];
      if (kept == n) kept = nullptr;
    }
  };
  forget(node);
  ForEachBelow(node, forget);
  KeylessDeleted += nodes;
}

void TGridSort::OrderDeleted(const TNode* row) {
  OrderGone(row);
  if (!row || OwnOrder) return;
  if (!PageKeys.empty()) KeyLeaves(row);
  // The numbered keys of the rows deleted are free; listed keys of rows gone are left
  // out when their range is next spread.
  for (const TNode* node = row; node;) {
    const uint32_t key = node->Order;
    if (key && key % OrderGap == 0 && key / OrderGap <= Slots) FreeSlots.SetFree(key / OrderGap);
    if ((node->Flags & FGrouped) && !PageKeys.empty()) PageKeys.erase(node);
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != row && !node->Next) node = node->Parent;
    node = node == row ? nullptr : node->Next;
  }
}

void TGridSort::KeyChanges(TNode* row, uint32_t key) {
  // A group row's own key stands in no page's keys (its rows' do).
  const bool counted = !(row->Flags & FGrouped) && !PageKeys.empty();
  if (counted) KeyLeaves(row);
  row->Order = key;
  if (counted) KeyEnters(row);
}

bool TGridSort::PageLastKey(const TNode* page, const TNode* row, uint32_t& key) {
  auto it = PageKeys.find(page);
  TPageKeys& held = it != PageKeys.end() ? it->second : GatherKeys(page, row);
  if (!TopKey(held)) return false;
  key = held.Keys.front();
  return true;
}

void TGridSort::OrderAdded(TNode* row) {
  if (!row) return;
  if (OwnOrder) {
    OrderStale = true;
    return;
  }
  for (TNode* node = row; node;) {
    KeyLast(node, SlotEntries.empty() ? -1 : EntryOf(node));
    if (node->FirstChild) {
      node = node->FirstChild;
      continue;
    }
    while (node != row && !node->Next) node = node->Parent;
    node = node == row ? nullptr : node->Next;
  }
}

void TGridSort::OrderMoved(TNode* row, TOwnPlace where, const TNode* anchor) {
  if (!row) return;
  if (OwnOrder) {
    OrderStale = true;
    return;
  }
  if (!Body || anchor == row) return;
  // Its key is taken back: the row leaves its place.
  ReleaseKey(row);
  const int32_t id = EntryOf(row);
  // Keys of rows gone since stay listed until their range is spread; many of them make
  // a fresh numbering due.
  if (ListedKeys.Size() > 2 * static_cast<uint64_t>(Slots) + 4096) RenumberAll();
  if (where != OwnLast && !anchor) where = OwnLast;
  // A page or group row that no id finds (an upload moves rows by their ids) goes last:
  // KeylessRows names rows only, whose deletions it is told of.
  if (id < 0 && OrderUnread(row, Body)) where = OwnLast;
  for (int attempt = 0; attempt < 2; attempt++) {
    uint32_t lo = 0;
    switch (where) {
      case OwnAfter: lo = anchor->Order; break;
      case OwnBefore: lo = KeyBelow(anchor->Order); break;
      case OwnPageEnd: {
        // After the last row of the page, else of a page before it; first when none.
        bool found = false;
        for (const TNode* page = anchor; page && !found; page = page->Prev) found = PageLastKey(page, row, lo);
        if (!found) lo = 0;
        break;
      }
      case OwnLast:
        KeyLast(row, id);
        return;
    }
    // A row no id finds is listed by its place in KeylessRows (named anew after a
    // numbering, which starts that table afresh).
    if (KeyAfter(row, id >= 0 ? id : KeylessEntry(row), lo)) return;
    // No room anywhere around lo: the grid is numbered anew, with room everywhere.
    RenumberAll();
  }
  // Only a grid of more than 2^31 rows has no gap at all: the row ties with its anchor.
}

void TGridSort::RestoreOrder() {
  NumberRows();
  if (OwnOrder || !Body) return;
  std::vector<TNode*> pending;
  std::vector<TNode*> children;
  bool grouped = false;
  for (TNode* page = Body->FirstChild; page; page = page->Next) pending.push_back(page);
  while (!pending.empty()) {
    TNode* node = pending.back();
    pending.pop_back();
    children.clear();
    bool ordered = true, groupRows = false;
    for (TNode* c = node->FirstChild; c; c = c->Next) {
      if (!children.empty() && c->Order < children.back()->Order) ordered = false;
      if (c->Flags & FGrouped) groupRows = true;
      children.push_back(c);
      if (c->FirstChild) pending.push_back(c);
    }
    // Group rows stand in the order of the grouping, and the rows in them in their own.
    grouped = grouped || groupRows;
    if (ordered || groupRows) continue;
    std::stable_sort(children.begin(), children.end(), [](const TNode* a, const TNode* b) { return a->Order < b->Order; });
    TNode* prev = nullptr;
    for (TNode* c : children) {
      c->Prev = prev;
      if (prev) prev->Next = c;
      else node->FirstChild = c;
      prev = c;
    }
    prev->Next = nullptr;
    node->LastChild = prev;
  }
  OwnOrder = !grouped;
}
