#pragma once
// Wide-text, number and file helpers that every build offers under the same names.
// Numbers are read and written with C conventions whatever the process locale (hosts
// and the registry switch it); case mapping uses a locale the library makes for itself.
// The portable helpers live in store/System.cpp; the file seam, the returned-text heap
// and case mapping have a Linux form (store/SystemPosix.cpp) and a Windows form
// (windows/System.cpp).
#include <cstddef>
#include <cstdint>

// ---- Returned-text heap ----------------------------------------------------------
// Blocks handed out to the host (converted and answered texts). They come from the C
// heap in the Linux build and from GlobalAlloc in the Windows builds, so that the
// host's FreeString releases them. Null on failure; TextFree(nullptr) does nothing.
void* TextAlloc(std::size_t bytes);
// Resizes a TextAlloc block keeping its content; null on failure (the old block then
// stays valid and owned by the caller).
void* TextRealloc(void* block, std::size_t bytes);
void TextFree(void* block);

// ---- Numbers as wide text ----------------------------------------------------------
// Longest decimal text of a 64-bit integer with its sign and terminator.
constexpr int IntTextSize = 21;

// Writes the decimal text of value ("-" before negatives, no other sign) into buffer,
// which holds IntTextSize characters, and returns buffer. (The run-time's _itow; the
// base is always 10.)
wchar_t* IntToW(int value, wchar_t* buffer);
wchar_t* Int64ToW(long long value, wchar_t* buffer);
// The same, returning the position of the terminating zero, for writers that append.
wchar_t* PutInt64(wchar_t* at, long long value);

// Formats one double by a printf format into buffer of size characters (size >= 1),
// always terminated, never past size. The format holds literal text, "%%" and at most
// one conversion %[flags][width][.precision]{e,E,f,F,g,G} (flags "-+ 0"; "#" and the
// length letters l, L, h are accepted and change nothing); a further
// conversion is written as literal text. Infinities and NaNs are "inf", "-inf", "nan"
// (upper case for E, F, G). Returns the count of characters that the whole result has
// (as sprintf does), which exceeds size - 1 when the result was cut. The text is that
// of the "C" locale on every build: "1e+18", never "1,5" or "1e+018".
int FormatDouble(wchar_t* buffer, std::size_t size, const wchar_t* format, double value);

// Reads the decimal integer at the start of text as wcstol does in base 10 under the
// "C" locale: blanks (space, tab, line feed, vertical tab, form feed, carriage return)
// skipped, an optional sign, then digits. Values beyond the range saturate at its ends.
// When end is not null it receives the position behind the number, or text itself
// when there is none (the result is then 0). A null text reads as 0.
long long TextToInt64(const wchar_t* text, const wchar_t** end = nullptr);
// As TextToInt64, saturated to the 32-bit range, so that every build gives the same
// value for "3000000000".
int TextToInt(const wchar_t* text, const wchar_t** end = nullptr);
// Reads the number at the start of text as wcstod does under the "C" locale: blanks
// skipped, optional sign, decimal digits with "." and an exponent, hexadecimal "0x"
// forms, "inf", "infinity" and "nan" (any case). Overflow gives +-HUGE_VAL, underflow
// the nearest representable value or zero. end as for TextToInt64; no number gives 0.
double TextToDouble(const wchar_t* text, const wchar_t** end = nullptr);

// ---- Wide strings --------------------------------------------------------------------
// Copies src with its terminator to dest and returns the position of the copied
// terminator, so that consecutive calls append.
wchar_t* WcsPCpy(wchar_t* dest, const wchar_t* src);
// Lower or upper case in place, unit by unit, with Unicode simple case mapping that does
// not follow the process locale; returns text (null stays null).
wchar_t* WcsLower(wchar_t* text);
wchar_t* WcsUpper(wchar_t* text);
// One unit's lower or upper case by the same mapping (units without one are returned
// unchanged).
wchar_t LowerChar(wchar_t c);
wchar_t UpperChar(wchar_t c);
// The lower case of a whole character (a code point up to U+10FFFF) by the same
// mapping, so that a character beyond U+FFFF, a surrogate pair where wide characters
// are 16 bits, folds as the Linux build folds it.
std::uint32_t LowerCodePoint(std::uint32_t c);

// ---- File seam -----------------------------------------------------------------------
// Files of the XML reader and writer and of the diagnostics log. A TFile is opaque: a C
// stream in the Linux build, a Windows file handle in the Windows builds. A null TFile
// stands for no file; every call below accepts it and fails (0, -1, or nothing).
struct TFile;

// Opens by name8 (8-bit, passed to the system unchanged) when it is not null, else by
// the wide name wname. letter is 'r', 'w' or 'a'; plus adds the other direction:
//   r: read (r+: read and write); the file must exist; others may read it meanwhile.
//   w: write (w+: and read); created, or emptied when it exists; not shared.
//   a: write (a+: and read); opened, or created when missing; the position is moved
//      to the end once at opening (in the Linux build every write also lands at the
//      end); not shared.
// Sharing is refused only by the Windows builds; Linux files take no locks.
// Any other letter, a null name or a name the system refuses gives null. In the Linux
// build a wide name becomes its UTF-8 bytes, and a name that is not valid Unicode (a
// surrogate unit, a unit above U+10FFFF) opens nothing. Files are always binary.
// The caller owns the file and closes it with FileClose.
TFile* FileOpen(const char* name8, const wchar_t* wname, wchar_t letter, bool plus);
// Opens by wide name and a run-time style mode ("rb", "wb", "r+b", "rb+", "a+"...):
// the letter is the mode's first character; plus is set when its second character is
// "+", or when the second is not the end and the third is "+"; "b" and "t" are ignored.
// An empty or null mode gives null. Otherwise as FileOpen(nullptr, name, ...).
TFile* FileOpenW(const wchar_t* name, const wchar_t* mode);
// Reads or writes size * count bytes and returns the number of whole items moved
// (bytes moved / size); a short transfer shows as a smaller count. 0 when size or
// count is 0, when their product overflows, or when the first transfer fails.
std::size_t FileRead(void* buffer, std::size_t size, std::size_t count, TFile* file);
std::size_t FileWrite(const void* buffer, std::size_t size, std::size_t count, TFile* file);
// Moves the position by a 64-bit offset from origin 0 (start), 1 (current) or 2 (end).
// 0, or -1 on failure or for another origin.
int FileSeek(TFile* file, std::int64_t offset, int origin);
// The current position, or -1 on failure.
std::int64_t FileTell(TFile* file);
// Closes the file, flushing what was written. False when the flush or the close failed
// (what was written may then be incomplete); true for null.
bool FileClose(TFile* file);
// ---- Saving a file whole ---------------------------------------------------------------
// A save replaces a file so that a failure never costs the old one wherever that can be
// done without changing what the file is, and never writes through anything planted
// beside it. FileSaveBegin resolves name first: a symbolic link (in the Windows builds a
// symbolic-link reparse point) is followed, hop by hop, to the file it names, and that
// file is the one saved; the links stay as they are. Then:
//   - a name where nothing is yet gets a temporary file in the same folder, created
//     exclusively (never through a link) under an unpredictable name, with what a plain
//     open would give a new file; it is renamed to the name at the end;
//   - a regular file is replaced the same way when the replacement can be made the old
//     file in all but its bytes: it has one name only (no second hard link), a
//     temporary file can be made in its folder, and the temporary file takes its owner,
//     group, mode and extended attributes (access lists among them; Windows: its
//     attributes, and a new file in that folder has its owner and access list).
//     Otherwise it is written in place, as a plain write does: opened without being
//     emptied, and cut behind what was written at the end. A rename that the system
//     refuses at the end (a file mounted on its own, a sticky folder) is made good by
//     writing the finished text in place;
//   - anything else (a device, a pipe, a socket) is opened for writing in place, never
//     removed or renamed over; a pipe without a reader is refused at once.
// Null when the target cannot be opened for writing: a directory, a missing folder, a
// file the process may not write, a folder where no new file can be made, a pipe no
// one reads, a device name with no device behind it, a chain of links that does not
// end, or no memory. The caller writes through FileSaveFile and ends the save with
// FileSaveEnd, exactly once.
struct TFileSave;
TFileSave* FileSaveBegin(const wchar_t* name);
// The file to write to; it belongs to the save (never closed by the caller).
TFile* FileSaveFile(TFileSave* save);
// True when the save writes the target itself (in place): a caller that makes its text
// piece by piece should then have all of it before it writes the first byte.
bool FileSaveInPlace(TFileSave* save);
// Ends the save and frees it. With commit set, what was written is flushed to the disk
// and the temporary file renamed over the target in one step: true when all of it
// reached the file. Without commit, or when a step fails, the temporary file is removed
// and the target keeps every byte it had. A target written in place keeps every byte
// when nothing was written to it, and otherwise holds what was written and nothing
// behind it (a device or pipe keeps what it was sent). False for null.
bool FileSaveEnd(TFileSave* save, bool commit);
