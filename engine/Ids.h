#pragma once
// The state of one run of the row-id generator (TGridUpdate::GetLastId and SetId).
//
// An id scheme is set in Cfg: IdPrefix, then a run of digits from the alphabet
// IdChars (lowest digit first; its length is the base), then IdPostfix. NumberId
// non-zero makes the digits a number without leading lowest digit ("1" after nothing,
// "10" after "9"); zero makes the lowest digit a digit like any other ("00" after "9").
//
// A TIds lives for one engine call (GetBody, Save, the registry's GetLastId). It keeps
// its own copies of the three scheme texts, so that writing Cfg during the call (Save
// writes RootCount) cannot leave it reading a moved buffer, and a growable LastId, so
// that no id of any length overruns it.
//
// Ids longer than MaxIdLength characters stay outside the scheme: GetLastId never counts
// from one (a browser's long id would make every id given after it as long), and no id
// that long is given (Next answers the empty text instead, as a grid without scheme).
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

class TIds {
public:
  // The longest id that the scheme counts from or gives.
  static const size_t MaxIdLength = 255;
  // Rank (0-based position in IdChars) of a character by its low 8 bits; -1 for a
  // character that is not in IdChars. When two characters of IdChars share their low
  // 8 bits, the later one's position wins.
  int32_t Ranks[256];
  // Copies of Cfg IdChars, IdPrefix and IdPostfix, taken by GetLastId.
  std::wstring IdChars;
  std::wstring IdPrefix;
  std::wstring IdPostfix;
  // The highest id found by GetLastId, then the last id given by SetId.
  std::wstring LastId;
  // Cfg NumberId reads as non-zero.
  bool NumberId;
  // GetLastId has filled the state (a scheme with a non-empty IdChars exists).
  bool Ready;
  // Ids that SetId never gives although no row holds them yet (the ids that the added
  // rows of an upload claim). Kept by GetLastId.
  std::unordered_set<std::wstring> Claimed;

  // A state that is not ready.
  TIds() : NumberId(false), Ready(false) {}

  // The rank of a character (by its low 8 bits, as the scheme defines it).
  int Rank(wchar_t c) const { return Ranks[static_cast<uint32_t>(c) & 0xFF]; }
  // The id that follows LastId in the scheme (LastId itself unchanged). Empty when the
  // state is not ready or that id would be longer than MaxIdLength.
  std::wstring Next() const;
};
