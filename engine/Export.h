#pragma once
// Ninth link of the grid chain: the spreadsheet export, an HTML table with the hints a
// spreadsheet program's HTML import reads (x:num, x:str, date classes, outline levels).
#include <cstddef>
#include <cstring>
#include <string>
#include "engine/Get.h"

// One exported column, built from the request's column sections for one export.
struct TExportCol {
  static const int MaxName = 128;

  wchar_t Name[MaxName];  // cut to MaxName - 1 characters, terminated
  bool Shown;             // Visible and CanExport both non-zero
  bool CanHide;           // recorded; nothing in the output depends on it
  int Width;
  int Section;            // 0 LeftCols, 1 Cols, 2 RightCols
  bool Main;              // the grid's Cfg MainCol
  bool LastLeft;          // last child of the request's LeftCols
  bool FirstRight;        // first child of the request's RightCols
  bool CanEmpty;          // the grid column's CanEmpty, true when it has none
  bool Grouped;           // one of the grouping columns of a grid grouped into a tree
  // The grid column (borrowed) and the attribute indexes of the cell and its settings,
  // looked up once per export so that rows read only their own attributes (-1: no
  // record of the grid holds that name, so every row reads it as missing).
  const TNode* Col;
  std::wstring ColEmpty;  // the grid column's EmptyValue
  int Value, Type, Span, Filter, ExportFormat, ExportValue, Visible, Format, EmptyValue, Enum, Related;
  // The settings whose names are grid columns too (a column XFormat beside X): their
  // values are that column's data, which a browser sets, and are written as text.
  bool DataExportFormat, DataExportValue, DataFormat, DataEmptyValue;
};

// A growing answer in the returned-text heap, owned until Release. Every write checks
// its room and grows the block through TNodeXml::Realloc; once a growth fails nothing
// more is written and Failed stays set.
struct TExportText {
  wchar_t* Buffer = nullptr;
  wchar_t* End = nullptr;
  wchar_t* Pos = nullptr;
  bool Failed = false;

  // A block of size characters; Failed when it cannot be had.
  explicit TExportText(std::size_t size);
  ~TExportText();
  TExportText(const TExportText&) = delete;
  TExportText& operator=(const TExportText&) = delete;
  // The terminated text, handed to the caller, with its length in len; null when a
  // growth failed (the block is then freed with this object).
  wchar_t* Release(int* len);

  // Room for n more characters and a terminator; false once growth failed.
  bool Reserve(std::size_t n) { return !Failed && static_cast<std::size_t>(End - Pos) > n ? true : Grow(n); }
  void Put(const wchar_t* text);
  void Put(const wchar_t* text, std::size_t n) {
    if (!Reserve(n)) return;
    std::memcpy(Pos, text, n * sizeof(wchar_t));
    Pos += n;
  }
  // A literal piece, its length known when compiled.
  template <std::size_t N>
  void Lit(const wchar_t (&text)[N]) {
    Put(text, N - 1);
  }
  void Put(wchar_t c);
  void PutInt(long long value);
  // src escaped for element text and double-quoted attributes (see XmlCopy).
  void PutXml(const wchar_t* src);
  // src escaped as XmlCopyN does (line feeds become <br>).
  void PutXmlN(const wchar_t* src);
  // A layout text inside a single-quoted attribute: written as it is (its entities and
  // markup are the host's), but for "'" as "&#39;", which would end the attribute.
  void PutQuoted(const wchar_t* src);
  // src escaped for any attribute, single-quoted ones included: &, <, >, " and '.
  void PutAttr(const wchar_t* src);

private:
  bool Grow(std::size_t n);
};

class TGridExport : public TGridGet {
public:
  // Attribute indexes of "Visible", "CanExport" and "Spanned", taken before each export.
  int VisibleIndex;
  int CanExportIndex;
  int SpannedIndex;

  // Most columns of one export; request columns beyond them are ignored.
  static const int MaxCols = 512;
  // Most header rows written: a layout or an upload could ask for billions.
  static const int MaxHeaderRows = 1000;

  // Export flags, from ExportType.
  static const int ExportFiltered = 1;
  static const int ExportExpanded = 2;
  static const int ExportStrings = 4;
  static const int ExportHidden = 8;
  static const int ExportOutline = 16;
  static const int ExportNoIndent = 32;
  static const int ExportNoDates = 64;

  // The grid as one HTML document for the client's layout in request (its LeftCols,
  // Cols and RightCols, and an optional Cfg ExportType). The request is read only and
  // never merged into the grid. Returns a new text of the returned-text heap, which the
  // caller frees with TextFree, and stores its length in characters (without the
  // terminator) in len when len is not null. Null, len unchanged, when the request is
  // null, does not parse or has no root element, or when memory runs out.
  wchar_t* GetExport(const wchar_t* request, int* len);

  // The flags of an ExportType text: keywords (compared without regard to case, found
  // anywhere in it; "indent" clears the no-indent bit that every keyword text starts
  // with) when it has 5 characters or more, else gridType, the grid Cfg's ExportType
  // read as a number.
  static int ExportFlags(const wchar_t* option, int gridType);

  // Looks up the three attribute indexes (names are not added).
  void UpdateExport();

  // Writes src with "&amp;" for "&", "&lt;" for "<" and "&quot;" for a double quote, and
  // a terminator, at dst, which holds 6 characters per character of src and one more.
  // Returns the position of the terminator.
  static wchar_t* XmlCopy(wchar_t* dst, const wchar_t* src);
  // As XmlCopy, and "<br>" for each line feed; carriage returns are dropped.
  static wchar_t* XmlCopyN(wchar_t* dst, const wchar_t* src);

protected:
  TGridExport() : VisibleIndex(-1), CanExportIndex(-1), SpannedIndex(-1) {}
  ~TGridExport() {}

  // The caption row: per shown column the header row's attribute of the column's name,
  // or the name (escaped: it is no markup) when that is empty or there is no header row.
  void FillHeader(TExportText& out, const TNode* header, const TExportCol* cols, int count);
  // The spanned header rows and the caption row of the grid's Header.
  void FillHeaderRows(TExportText& out, const TNode* header, const TExportCol* cols, int count);
  // Writes row and its exported descendants (without recursion, whatever the depth).
  void FillRow(TExportText& out, TNode* row, const TExportCol* cols, int count, int flags,
               const wchar_t* style, bool filterRow);

private:
  wchar_t* BuildExport(const wchar_t* request, int* len);
  void FillOneRow(TExportText& out, TNode* row, const TExportCol* cols, int count, int flags,
                  const wchar_t* style, int level, bool filterRow, bool hidden);
  void FillValue(TExportText& out, TNode* row, const TExportCol& col, const wchar_t* type, int flags,
                 int level, bool filterRow);
  void FillLink(TExportText& out, TNode* row, const TExportCol& col, bool picture);
  bool RowExported(const TNode* row, int flags) const;
};
