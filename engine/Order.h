#pragma once
// The own order's keys while the rows stand sorted: the listed keys of rows that moved
// (or were spread) off the numbered keys, and the free numbered keys. TGridSort keeps
// them; its own-order operations live in Order.cpp.
#include <cstddef>
#include <cstdint>
#include <vector>

// Keys in ascending order, each with the id-table entry of the row that held it when it
// was listed (so that a row freed since is never read: the entry names it no longer).
// Kept in blocks of a few hundred, so that a key goes in or out at the cost of its block
// and a range of keys is read and replaced in one pass.
class TListedKeys {
public:
  struct TItem {
    uint32_t Key;
    int32_t Entry;
  };

  size_t Size() const { return Count; }
  void Clear();
  // Adds key (not yet listed) with its row's entry.
  void Insert(uint32_t key, int32_t entry);
  // Removes key when listed; false when not.
  bool Erase(uint32_t key);
  // The entry of key; -1 when key is not listed.
  int32_t EntryOf(uint32_t key) const;
  // The highest listed key below key, and the lowest above it; false when none.
  bool Below(uint32_t key, uint32_t& found) const;
  bool Above(uint32_t key, uint32_t& found) const;
  // The listed keys from from up to before to, counted up to most + 1.
  size_t CountIn(uint64_t from, uint64_t to, size_t most) const;
  // Appends the items from from up to before to, in order, to out.
  void Take(uint64_t from, uint64_t to, std::vector<TItem>& out) const;
  // Puts items (ascending, each from from up to before to) in the place of the listed
  // keys of that range.
  void Replace(uint64_t from, uint64_t to, const std::vector<TItem>& items);

private:
  static const size_t BlockSize = 256;
  // The block that holds key's place: the last whose first key is at most key (0 when
  // none is).
  size_t BlockOf(uint64_t key) const;
  std::vector<std::vector<TItem>> Blocks;
  // Each block's first key, for the search.
  std::vector<uint32_t> Firsts;
  size_t Count = 0;
};

// One bit per numbered key (key k times the gap for bit k): set where the key holds no
// numbered row, because its row moved, was deleted, was spread over again with listed
// keys, or is a page or a group row, whose own order nothing reads.
class TFreeSlots {
public:
  void Reset(uint32_t slots);
  // Makes room for slot as the last.
  void Grow(uint32_t slot);
  bool IsFree(uint32_t slot) const { return slot >= Bits || (Words[slot >> 6] >> (slot & 63)) & 1; }
  void SetFree(uint32_t slot) {
    if (slot < Bits) Words[slot >> 6] |= uint64_t(1) << (slot & 63);
  }
  void SetTaken(uint32_t slot) {
    if (slot < Bits) Words[slot >> 6] &= ~(uint64_t(1) << (slot & 63));
  }
  // The slots from first to last (both included) freed at once.
  void FreeRange(uint32_t first, uint32_t last);
  // Taken slots from first to last (both included).
  uint64_t CountTaken(uint32_t first, uint32_t last) const;
  // The first taken slot from slot up to last, and the last taken slot from slot down
  // to first; false when none.
  bool NextTaken(uint32_t slot, uint32_t last, uint32_t& found) const;
  bool PrevTaken(uint32_t slot, uint32_t first, uint32_t& found) const;

private:
  std::vector<uint64_t> Words;
  uint32_t Bits = 0;
};
