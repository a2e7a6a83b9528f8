// The spreadsheet export.
#include "engine/Export.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "store/Log.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/Xml.h"

namespace {

// The answer's first capacity, and the room kept free before each row and cell, so
// that a cell's short pieces rarely find the block full.
const std::size_t StartSize = 32768;
// Reserved again before each row and each cell by FillOneRow, so the short literal pieces of a
// cell usually fit without growing the block.
const std::size_t RowReserve = 8192;

// BuildExport writes these header pieces in declaration order, followed by the Cfg ExportPrefix
// text. HtmlWorksheet is the exception: it is written only when the ExportOutline flag is set.
const wchar_t* const HtmlStart =
    L"<html xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    L"xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
    L"xmlns=\"http://www.w3.org/TR/REC-html40\">";
const wchar_t* const HtmlHead =
    L"<head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head><body>";
// The classes sd, st and gd are the ones DateClass returns; Date cells name one of them in their
// class attribute.
const wchar_t* const HtmlStyle =
    L"<style>td {white-space:nowrap} br {mso-data-placement:same-cell;} "
    L".sd {mso-number-format:\"Short Date\";} .st {mso-number-format:\"Short Time\";} "
    L".gd {mso-number-format:\"General Date\";}</style>";
const wchar_t* const HtmlColors =
    L"<!--[if gte mso 9]><xml><o:OfficeDocumentSettings><o:Colors><o:Color><o:Index>37</o:Index>"
    L"<o:RGB>#F0F0E0</o:RGB></o:Color><o:Color><o:Index>38</o:Index><o:RGB>#F6F6F6</o:RGB>"
    L"</o:Color></o:Colors></o:OfficeDocumentSettings></xml><![endif]-->";
const wchar_t* const HtmlWorksheet =
    L"<!--[if gte mso 9]><xml><x:ExcelWorkbook><x:ExcelWorksheets><x:ExcelWorksheet>"
    L"<x:Name>Grid</x:Name><x:WorksheetOptions><x:NoSummaryRowsBelowDetail/>"
    L"</x:WorksheetOptions></x:ExcelWorksheet></x:ExcelWorksheets></x:ExcelWorkbook></xml>"
    L"<![endif]-->";
// The column widths and all the rows follow this opening tag. BuildExport closes it after the Foot
// rows.
const wchar_t* const HtmlTable =
    L"\r\n\r\n<table border=\"1\" bordercolor=\"silver\" "
    L"style='table-layout:fixed;border-collapse:collapse;border:1px solid black'>";
// Opens a bold red span. FillValue closes it with literals such as " </b>" or "* </b>".
const wchar_t* const RedMark = L"<b style='color:red;'>";
// Background for the rows of Head and Foot, and for each cell whose column lies outside the middle
// section (Section not 1).
const wchar_t* const FixedRowStyle = L"background:#F6F6F6;";

// Returns true for an empty prefix. A text shorter than the prefix fails at its terminating 0,
// which differs from the prefix character there.
bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  while (*prefix)
    if (*text++ != *prefix++) return false;
  return true;
}

bool Same(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

// Whether name is a whole item of a comma-separated list.
bool IsListItem(const wchar_t* list, const wchar_t* name) {
  // An empty name is never an item. Items are compared exactly, without trimming, so in "A, B" the
  // second item is " B" and does not match "B".
  const std::size_t n = std::wcslen(name);
  if (!n) return false;
  for (const wchar_t* p = list;;) {
    const wchar_t* comma = std::wcschr(p, L',');
    // The last item runs to the end of the list because no comma follows it.
    const std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::wcslen(p);
    if (len == n && std::wcsncmp(p, name, n) == 0) return true;
    if (!comma) return false;
    p = comma + 1;
  }
}

// A text without the characters below 33 (which browsers drop from addresses) and in
// ASCII lower case, for the scheme tests.
std::wstring Normalized(const std::wstring& text) {
  std::wstring s;
  s.reserve(text.size());
  for (wchar_t c : text) {
    // Spaces, tabs and line breaks are dropped, so "java script:" with a tab inside still reads as
    // "javascript:".
    if (static_cast<unsigned long>(c) < 33) continue;
    s += (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  }
  return s;
}

// Takes a text already passed through Normalized, and finds the scheme words anywhere in it, not
// only at the start.
bool HasScript(const std::wstring& normalized) {
  return normalized.find(L"javascript:") != std::wstring::npos ||
         normalized.find(L"vbscript:") != std::wstring::npos;
}

// An address is safe when it is relative or names a scheme that opens a document, a
// mail or a file; a one-letter scheme is a drive letter.
bool SafeAddress(const std::wstring& address) {
  const std::wstring s = Normalized(address);
  if (HasScript(s)) return false;
  std::size_t colon = s.find(L':');
  // No colon, or a colon as the first character, means there is no scheme to test.
  if (colon == std::wstring::npos || colon == 0) return true;
  for (std::size_t i = 0; i < colon; i++) {
    wchar_t c = s[i];
    bool letter = c >= L'a' && c <= L'z';
    // A scheme starts with a letter, and later characters may also be digits, "+", "-" or ".". For
    // "page.html?a=b:c" the "?" fails this test, so the colon is treated as part of the query.
    if (!letter && !(i && ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.')))
      return true;  // no scheme: the colon belongs to a path, query or fragment
  }
  // For "c:\\data" the colon sits at position 1, so "c" is read as a drive letter rather than a
  // scheme.
  if (colon == 1) return true;
  const std::wstring scheme = s.substr(0, colon);
  // Any other scheme, for example "data", makes the address rejected.
  static const wchar_t* const safe[] = {L"http", L"https", L"ftp", L"mailto", L"file"};
  for (const wchar_t* known : safe)
    if (scheme == known) return true;
  return false;
}

// The date class of a date format.
const wchar_t* DateClass(const wchar_t* format) {
  // An empty format gives the short date class. A one-character format picks its class by that
  // letter.
  const std::size_t n = std::wcslen(format);
  if (n == 0) return L"sd";
  if (n == 1) {
    if (std::wcschr(L"dDmM", format[0])) return L"sd";
    if (format[0] == L't' || format[0] == L'T') return L"st";
    return L"gd";
  }
  if (format[0] == L'T') return L"st";
  // A longer format with none of d, M, y counts as time: "HH:mm" gives st. One with none of h, H,
  // m, s, t counts as date: "dd.MM.yyyy" gives sd. Any other gives gd.
  if (!std::wcspbrk(format, L"dMy")) return L"st";
  if (!std::wcspbrk(format, L"hHmst")) return L"sd";
  return L"gd";
}

// The export flags of an ExportType text (see TGridExport's flag constants).
int KeywordFlags(const wchar_t* text) {
  // Keywords are matched as substrings of the lower-cased text, so they may appear in any order
  // and with any separators.
  std::wstring lower(text);
  for (wchar_t& c : lower) c = LowerChar(c);
  static const struct {
    const wchar_t* word;
    int bit;
  } words[] = {{L"filtered", 1}, {L"expanded", 2}, {L"strings", 4}, {L"hidden", 8},
               {L"outline", 16},  {L"indent", 32},  {L"dates", 64}};
  int flags = 0;
  for (const auto& w : words)
    if (lower.find(w.word) != std::wstring::npos) flags |= w.bit;
  // Bit 32 is flipped, so naming "indent" clears it and leaving it out sets it. "outline,indent"
  // gives 16|32 = 48, and 48 ^ 32 = 16.
  return flags ^ 32;
}

// The display text of a cell, as TDataFormat::GetStringFormat gives it, with the
// column's setting indexes already looked up for the common types.
const wchar_t* DisplayText(const TNode* row, const TExportCol& col, const wchar_t* type) {
  // Text and Lines cells with a format go through FormatString; without a format the stored text
  // is used as it is.
  if (StartsWith(type, L"Text") || StartsWith(type, L"Lines")) {
    const wchar_t* text = row->GetString(col.Value);
    const wchar_t* format = row->GetString(col.Format);
    return format[0] ? row->FormatString(text, format) : text;
  }
  if (StartsWith(type, L"Int")) {
    // The number is formatted into a temporary block of the row. When no block can be had the cell
    // text is empty.
    wchar_t* block = row->GetTmp(IntTextSize);
    return block ? IntToW(row->GetInt(col.Value), block) : L"";
  }
  if (StartsWith(type, L"Float")) {
    wchar_t* block = row->GetTmp(TData::ToStringSize);
    if (!block) return L"";
    TData::ToString(row->GetDouble(col.Value), block, row->OwnerTree->Precision);
    return block;
  }
  // An Enum without Related shows the item of its Enum list at the index of the stored integer.
  if (StartsWith(type, L"Enum") && !row->GetString(col.Related)[0])
    return row->GetArrayItemFirst(row->GetString(col.Enum), row->GetInt(col.Value));
  return row->GetStringFormat(col.Name, col.Value);
}

}  // namespace

// ---- the answer text ----

TExportText::TExportText(std::size_t size) {
  // The block is sized in characters. Failed records an allocation that did not succeed, and every
  // later write checks it.
  Buffer = static_cast<wchar_t*>(TextAlloc(size * sizeof(wchar_t)));
  Pos = Buffer;
  End = Buffer ? Buffer + size : nullptr;
  Failed = !Buffer;
}

TExportText::~TExportText() { TextFree(Buffer); }

// Terminates the text and hands the block to the caller. The members are cleared, so the
// destructor no longer refers to this block.
wchar_t* TExportText::Release(int* len) {
  // Gives null once any growth has failed.
  if (!Reserve(0)) return nullptr;
  *Pos = 0;
  if (len) *len = static_cast<int>(Pos - Buffer);
  wchar_t* text = Buffer;
  Buffer = Pos = End = nullptr;
  return text;
}

bool TExportText::Grow(std::size_t n) {
  // Failure is sticky: after one failed growth the object never grows again, and writes stop.
  if (Failed) return false;
  // Realloc may move the block. Pos and End are passed along with Buffer and come back relative to
  // the new block.
  if (TNodeXml::Realloc(Pos, Buffer, End, n)) return true;
  Failed = true;
  return false;
}

// The copy stops one slot short of End, keeping room for a terminator. Whatever remains is
// measured and appended by the length-taking Put.
void TExportText::Put(const wchar_t* text) {
  // Most pieces are a few characters: copied while measured, in one pass.
  wchar_t* p = Pos;
  wchar_t* const stop = End - 1;
  while (*text && p < stop) *p++ = *text++;
  Pos = p;
  if (*text) Put(text, std::wcslen(text));
}

void TExportText::Put(wchar_t c) {
  if (!Reserve(1)) return;
  *Pos++ = c;
}

void TExportText::PutInt(long long value) {
  wchar_t text[IntTextSize];
  // PutInt64 returns the end of the digits it wrote, so the difference from text is the length.
  Put(text, static_cast<std::size_t>(PutInt64(text, value) - text));
}

void TExportText::PutXml(const wchar_t* src) {
  // Reserves six characters per source character, enough for the longest escape XmlCopy writes,
  // "&quot;".
  if (Reserve(std::wcslen(src) * 6)) Pos = TGridExport::XmlCopy(Pos, src);
}

void TExportText::PutXmlN(const wchar_t* src) {
  if (Reserve(std::wcslen(src) * 6)) Pos = TGridExport::XmlCopyN(Pos, src);
}

// Only the apostrophe is replaced. This fits text inside the single-quoted style attribute, such
// as a number format.
void TExportText::PutQuoted(const wchar_t* src) {
  for (const wchar_t* quote; (quote = std::wcschr(src, L'\'')) != nullptr; src = quote + 1) {
    Put(src, static_cast<std::size_t>(quote - src));
    Lit(L"&#39;");
  }
  Put(src);
}

void TExportText::PutAttr(const wchar_t* src) {
  // Each of the five escaped characters takes at most six characters ("&quot;"), so the
  // reservation covers the whole text.
  if (!Reserve(std::wcslen(src) * 6)) return;
  wchar_t* p = Pos;
  for (; *src; src++) {
    switch (*src) {
      case L'&': p = WcsPCpy(p, L"&amp;"); break;
      case L'<': p = WcsPCpy(p, L"&lt;"); break;
      case L'>': p = WcsPCpy(p, L"&gt;"); break;
      case L'"': p = WcsPCpy(p, L"&quot;"); break;
      case L'\'': p = WcsPCpy(p, L"&#39;"); break;
      default: *p++ = *src;
    }
  }
  Pos = p;
}

// Escapes "&", "<" and the double quote. ">" and the apostrophe are copied unchanged. Returns the
// position of the terminating 0, so further copies can continue there.
wchar_t* TGridExport::XmlCopy(wchar_t* dst, const wchar_t* src) {
  for (; *src; src++) {
    switch (*src) {
      case L'&': dst = WcsPCpy(dst, L"&amp;"); break;
      case L'<': dst = WcsPCpy(dst, L"&lt;"); break;
      case L'"': dst = WcsPCpy(dst, L"&quot;"); break;
      default: *dst++ = *src;
    }
  }
  *dst = 0;
  return dst;
}

wchar_t* TGridExport::XmlCopyN(wchar_t* dst, const wchar_t* src) {
  for (; *src; src++) {
    switch (*src) {
      case L'&': dst = WcsPCpy(dst, L"&amp;"); break;
      case L'<': dst = WcsPCpy(dst, L"&lt;"); break;
      case L'"': dst = WcsPCpy(dst, L"&quot;"); break;
      // A line break becomes a cell-internal break. Thanks to the br rule in HtmlStyle it stays
      // within the cell, and "\r" is dropped so "\r\n" gives a single break.
      case L'\n': dst = WcsPCpy(dst, L"<br>"); break;
      case L'\r': break;
      default: *dst++ = *src;
    }
  }
  *dst = 0;
  return dst;
}

// ---- the export ----

int TGridExport::ExportFlags(const wchar_t* option, int gridType) {
  // A text shorter than five characters, such as "" or "1", falls back to the grid's integer
  // ExportType. "dates" or longer is read as keywords.
  return std::wcslen(option) < 5 ? gridType : KeywordFlags(option);
}

// Called at the start of each export, so the indexes match the attribute table as it stands at
// that moment.
void TGridExport::UpdateExport() {
  VisibleIndex = Tree->GetIndex(L"Visible", 0);
  CanExportIndex = Tree->GetIndex(L"CanExport", 0);
  SpannedIndex = Tree->GetIndex(L"Spanned", 0);
}

wchar_t* TGridExport::GetExport(const wchar_t* request, int* len) {
  // Every block of the export is owned by an object of the call, so that memory that
  // runs out anywhere gives null and leaves nothing behind.
  try {
    // BuildExport holds its blocks in vectors, strings, a unique_ptr and TExportText, so a
    // bad_alloc unwinds them all before null is returned.
    return BuildExport(request, len);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

wchar_t* TGridExport::BuildExport(const wchar_t* request, int* len) {
  UpdateExport();
  // Without a request text or a tree root there is nothing to export.
  if (!request || !Tree->Root) return nullptr;
  std::unique_ptr<TTree> req(new TTree(nullptr));
  // A request that is not valid XML, or has no root element, gives null.
  if (!req->SetXml(request) || !req->Root) return nullptr;
  const TNode* reqRoot = req->Root;
  const TNode* reqCfg = reqRoot->GetChildByName(L"Cfg", false);

  // Columns, in the client's order.
  std::vector<TExportCol> cols(MaxCols);
  // count only advances for names found in Cols, so the slot of an unknown name is reused by the
  // next one.
  int count = 0;
  const std::wstring mainCol = Cfg ? Cfg->GetString(L"MainCol") : L"";
  std::wstring group;
  // Grouped columns only exist when both GroupTree and Grouped are set. Then their names come from
  // the Group list.
  bool grouped = Cfg && Cfg->GetInt(L"GroupTree") != 0 && Cfg->GetInt(L"Grouped") != 0;
  if (grouped) group = Cfg->GetString(L"Group");
  static const wchar_t* const sections[] = {L"LeftCols", L"Cols", L"RightCols"};
  // Tells whether a setting such as "<name>Format" is itself the name of a column. In that case
  // its value is column data and is escaped as text when written.
  auto IsColumn = [this](const wchar_t* name, const wchar_t* suffix) {
    const std::wstring joined = std::wstring(name) + suffix;
    return Cols.GetNode(joined.c_str(), 0) != nullptr;
  };
  for (int s = 0; s < 3 && count < MaxCols; s++) {
    const TNode* section = reqRoot->GetChildByName(sections[s], false);
    if (!section) continue;
    for (const TNode* rc = section->FirstChild; rc && count < MaxCols; rc = rc->Next) {
      TExportCol& c = cols[count];
      const wchar_t* name = rc->GetString(L"Name");
      int n = 0;
      while (n < TExportCol::MaxName - 1 && name[n]) c.Name[n] = name[n], n++;
      // A name of MaxName or more characters is cut to MaxName - 1 characters before it is looked
      // up.
      c.Name[n] = 0;
      const TNode* col = Cols.GetNode(c.Name, 0);
      if (!col) continue;
      // The request's Visible decides whether its Width is used too. Otherwise both come from the
      // grid's column.
      const bool ownVisible = rc->Has(L"Visible");
      c.Width = ownVisible ? rc->GetInt(L"Width") : col->GetInt(L"Width");
      c.Shown = (ownVisible ? rc->GetInt(L"Visible") : col->GetInt(L"Visible")) != 0;
      // A CanExport of 0, from the request or the column, keeps the column out of the output while
      // its slot still counts for spans.
      if ((rc->Has(L"CanExport") ? rc->GetInt(L"CanExport") : col->GetInt(L"CanExport")) == 0)
        c.Shown = false;
      c.CanHide = (rc->Has(L"CanHide") ? rc->GetInt(L"CanHide") : col->GetInt(L"CanHide")) != 0;
      // Without its own CanEmpty a column counts as CanEmpty, so zero values may show as the empty
      // text.
      c.CanEmpty = col->Has(L"CanEmpty") ? col->GetInt(L"CanEmpty") != 0 : true;
      c.Section = s;
      c.Main = mainCol == c.Name;
      // The left section's last request column draws the right border, and the right section's
      // first draws the left border.
      c.LastLeft = s == 0 && !rc->Next;
      c.FirstRight = s == 2 && !rc->Prev;
      c.Grouped = grouped && IsListItem(group.c_str(), c.Name);
      c.Col = col;
      c.ColEmpty = col->GetString(L"EmptyValue");
      // Attribute indexes are looked up once per column here. Each row then reads its cells by
      // index.
      c.Value = Tree->GetIndex(c.Name, 0);
      c.Type = Tree->GetIndex(c.Name, L"Type", 0);
      c.Span = Tree->GetIndex(c.Name, L"Span", 0);
      c.Filter = Tree->GetIndex(c.Name, L"Filter", 0);
      c.ExportFormat = Tree->GetIndex(c.Name, L"ExportFormat", 0);
      c.ExportValue = Tree->GetIndex(c.Name, L"ExportValue", 0);
      c.Visible = Tree->GetIndex(c.Name, L"Visible", 0);
      c.Format = Tree->GetIndex(c.Name, L"Format", 0);
      c.EmptyValue = Tree->GetIndex(c.Name, L"EmptyValue", 0);
      c.Enum = Tree->GetIndex(c.Name, L"Enum", 0);
      c.Related = Tree->GetIndex(c.Name, L"Related", 0);
      c.DataExportFormat = IsColumn(c.Name, L"ExportFormat");
      c.DataExportValue = IsColumn(c.Name, L"ExportValue");
      c.DataFormat = IsColumn(c.Name, L"Format");
      c.DataEmptyValue = IsColumn(c.Name, L"EmptyValue");
      count++;
    }
  }

  // Fixed rows show their aggregates as of now.
  for (int i = 0; i < FixedRows.Count; i++) CalcRow(FixedRows.Items[i]);

  // Flags: a keyword text of the request or the grid, else the grid's number.
  std::wstring option;
  // The request's ExportType wins over the grid's Cfg value.
  if (reqCfg && reqCfg->Has(L"ExportType")) option = reqCfg->GetString(L"ExportType");
  else if (Cfg) option = Cfg->GetString(L"ExportType");
  const int flags = ExportFlags(option.c_str(), Cfg ? Cfg->GetInt(L"ExportType") : 0);
  // The request tree is no longer read past this point. It is freed before the answer starts
  // growing.
  req.reset();

  TExportText out(StartSize);
  // A failed first block gives null before anything is written.
  if (out.Failed) return nullptr;

  out.Put(HtmlStart);
  out.Put(HtmlHead);
  out.Put(HtmlStyle);
  out.Put(HtmlColors);
  if (Cfg) out.Put(Cfg->GetString(L"ExportPrefix"));
  if (flags & ExportOutline) out.Put(HtmlWorksheet);
  out.Put(HtmlTable);
  // One col element per shown column fixes its width, in the client's column order.
  for (int i = 0; i < count; i++) {
    if (!cols[i].Shown) continue;
    out.Lit(L"<col width=\"");
    out.PutInt(cols[i].Width);
    out.Lit(L"\">");
  }

  TNode* root = Tree->Root;
  // Header is exported first, ahead of Head, Body and Foot.
  FillHeaderRows(out, root->GetChildByName(L"Header", false), cols.data(), count);

  if (TNode* head = root->GetChildByName(L"Head", false)) {
    for (TNode* row = head->FirstChild; row && !out.Failed; row = row->Next) {
      const wchar_t* name = row->GetName();
      // Rows of these kinds, by Kind or by name, never appear in the export.
      if (row->CmpString(L"Kind", L"User", L"Space", L"Search", L"Pager", L"Group") ||
          row->CmpString(IndexName, L"User", L"Space", L"Search", L"Pager", L"Group"))
        continue;
      // Filter rows are recognized by Kind or by name. They are left out when ExportFiltered is
      // set, and otherwise shown with their operators.
      const bool filterRow = row->CmpString(L"Kind", L"Filter") || Same(name, L"Filter");
      if (filterRow && (flags & ExportFiltered)) continue;
      std::wstring style(FixedRowStyle);
      // The last Head row draws the line that separates it from the body.
      if (!row->Next) style += L"border-bottom:1px solid black;";
      if (row->CmpString(L"Kind", L"Header") || Same(name, L"Header"))
        FillHeader(out, row, cols.data(), count);
      else
        FillRow(out, row, cols.data(), count, flags, style.c_str(), filterRow);
    }
  }

  // Body holds pages and the pages hold the rows. FillRow walks each row's subtree.
  if (Body)
    for (TNode* page = Body->FirstChild; page && !out.Failed; page = page->Next)
      for (TNode* row = page->FirstChild; row && !out.Failed; row = row->Next)
        FillRow(out, row, cols.data(), count, flags, L"", false);

  if (TNode* foot = root->GetChildByName(L"Foot", false)) {
    for (TNode* row = foot->FirstChild; row && !out.Failed; row = row->Next) {
      // Foot rows are matched by Kind only, unlike Head rows, which are also matched by name.
      if (row->CmpString(L"Kind", L"User", L"Space", L"Search", L"Pager", L"Group")) continue;
      const bool filterRow = row->CmpString(L"Kind", L"Filter");
      if (filterRow && (flags & ExportFiltered)) continue;
      std::wstring style(FixedRowStyle);
      if (!row->Prev) style += L"border-top:1px solid black;";
      FillRow(out, row, cols.data(), count, flags, style.c_str(), filterRow);
    }
  }

  out.Lit(L"\r\n</table>\r\n\r\n");
  if (Cfg) out.Put(Cfg->GetString(L"ExportPostfix"));
  out.Lit(L"</body></html>");
  // On earlier failure Release gives null, and the destructor of out frees the partial text.
  return out.Release(len);
}

void TGridExport::FillHeader(TExportText& out, const TNode* header, const TExportCol* cols, int count) {
  out.Lit(L"\r\n<tr>");
  for (int i = 0; i < count; i++) {
    if (!cols[i].Shown) continue;
    out.Lit(L"<td style='border-bottom:1px solid black;background:#F0F0E0;font-weight:bold;'>");
    // A caption is written as it stands, so markup in it stays markup. A row without a caption
    // shows the column name escaped.
    const wchar_t* caption = header ? header->GetString(cols[i].Value) : L"";
    if (caption[0]) out.Put(caption);
    else out.PutXml(cols[i].Name);
    out.Lit(L"</td>");
  }
  out.Lit(L"</tr>");
}

void TGridExport::FillHeaderRows(TExportText& out, const TNode* header, const TExportCol* cols, int count) {
  // Without a Header element the columns still get a caption row of their names.
  if (!header) {
    FillHeader(out, nullptr, cols, count);
    return;
  }
  // A Header with CanExport 0 writes no caption rows at all.
  if (header->GetInt(CanExportIndex) == 0) return;
  // Rows of 0 or 1, or an absent Rows, give the single caption row.
  int rows = header->GetInt(L"Rows");
  if (rows <= 1) {
    FillHeader(out, header, cols, count);
    return;
  }
  if (rows > MaxHeaderRows) rows = MaxHeaderRows;
  // Main picks which of the rows holds the column captions; the default is the last row. For Rows
  // 3 without Main, rows 0 and 1 are span rows and row 2 shows the captions.
  const int caption = header->Has(L"Main") ? header->GetInt(L"Main") : rows - 1;
  static const wchar_t* const names[] = {L"Left", L"Mid", L"Right"};
  for (int r = 0; r < rows && !out.Failed; r++) {
    if (r == caption) {
      FillHeader(out, header, cols, count);
      continue;
    }
    out.Lit(L"\r\n<tr>");
    // Sections 0, 1 and 2 read cells named Left, Mid and Right plus the row number and the cell
    // number, for example "Mid10" for row 1, cell 0.
    for (int s = 0; s < 3; s++) {
      int j = 0;
      while (j < count && cols[j].Section != s) j++;
      // A section with no exported columns writes no cells.
      if (j == count) continue;
      std::wstring prefix(names[s]);
      prefix += static_cast<wchar_t>(L'0' + r);
      // Cells are read while the next column belongs to this section and is shown. A hidden column
      // at the start of a cell ends the section's cells in this row.
      for (int k = 0; j < count && cols[j].Section == s && cols[j].Shown && k <= 499; k++) {
        wchar_t number[IntTextSize];
        const std::wstring cell = prefix + IntToW(k, number);
        const int spanIdx = header->GetIndex(cell.c_str(), L"Span", 0);
        // 64 bits: a request may merge a Header whose span is the lowest integer.
        long long span = header->Has(spanIdx) ? header->GetInt(spanIdx) : 1;
        // The first cell of the left section covers one column less than its Span: a span of 3
        // covers 2 columns, and a span of 1 writes no cell.
        if (s == 0 && k == 0) span--;
        // A span of 0 or less writes no cell and does not advance j.
        if (span <= 0) continue;
        const std::wstring text(header->GetString(header->GetIndex(cell.c_str(), 0)));
        int shown = 0;
        // j moves past all span columns of the section, but only the shown ones count for COLSPAN.
        // Span 3 over columns shown, hidden, shown gives COLSPAN=2.
        for (int n = 0; n < span && j < count && cols[j].Section == s; n++, j++)
          if (cols[j].Shown) shown++;
        out.Lit(L"<TD COLSPAN=");
        out.PutInt(shown);
        out.Lit(L" style='background:#F0F0E0;'>");
        out.Put(text.empty() ? L"&nbsp;" : text.c_str());
        out.Lit(L"</TD>");
      }
    }
    out.Lit(L"</tr>");
  }
}

// A row is exported when it is visible and has a nonzero CanExport. A filtered row is left out
// unless ExportFiltered is set.
bool TGridExport::RowExported(const TNode* row, int flags) const {
  if (row->GetInt(VisibleIndex) == 0) return false;
  if ((row->Flags & FFiltered) && !(flags & ExportFiltered)) return false;
  return row->GetInt(CanExportIndex) != 0;
}

void TGridExport::FillRow(TExportText& out, TNode* row, const TExportCol* cols, int count, int flags,
                          const wchar_t* style, bool filterRow) {
  // Preorder walk through the links; collapsed counts the collapsed rows among the
  // exported ancestors of node, which hide it in the outline.
  TNode* node = row;
  // level is the depth below row and becomes the outline level and the indent.
  int level = 0;
  int collapsed = 0;
  for (;;) {
    if (out.Failed) return;
    bool descend = false;
    // A row that is not exported also hides its whole subtree, because descend stays false.
    if (RowExported(node, flags)) {
      FillOneRow(out, node, cols, count, flags, style, level, filterRow && node == row, collapsed > 0);
      // With ExportExpanded or ExportOutline every child is written. Otherwise only the children
      // of expanded rows are.
      descend = node->FirstChild &&
                ((flags & (ExportExpanded | ExportOutline)) || node->GetInt(IndexExpanded) != 0);
    }
    if (descend) {
      // Entering a collapsed row raises collapsed, so its descendants get display:none in the
      // outline.
      if (node->GetInt(IndexExpanded) == 0) collapsed++;
      node = node->FirstChild;
      level++;
      continue;
    }
    // Climbing out through each finished parent undoes the matching increment, so collapsed counts
    // only the collapsed ancestors of the current node.
    while (node != row && !node->Next) {
      node = node->Parent;
      level--;
      if (node->GetInt(IndexExpanded) == 0) collapsed--;
    }
    // The walk ends once it climbs back to row, so its siblings are never visited.
    if (node == row) return;
    node = node->Next;
  }
}

void TGridExport::FillOneRow(TExportText& out, TNode* row, const TExportCol* cols, int count, int flags,
                             const wchar_t* style, int level, bool filterRow, bool hidden) {
  // Reserving here keeps short literals from growing the block one by one.
  out.Reserve(RowReserve);
  // In outline mode each row carries its outline level. Unless everything is expanded, collapsed
  // rows are marked and rows below them are hidden.
  if (flags & ExportOutline) {
    out.Lit(L"\r\n<tr style='mso-outline-level:");
    out.PutInt(level);
    out.Put(L';');
    if (!(flags & ExportExpanded)) {
      if (row->GetInt(IndexExpanded) == 0) out.Lit(L"mso-outline-parent:collapsed;;");
      if (hidden) out.Lit(L"display:none;");
    }
    out.Lit(L"'>");
  } else {
    out.Lit(L"\r\n<tr>");
  }
  // Column spans are read only for rows with Spanned set; other rows treat every cell as spanning
  // 1.
  const bool spanned = row->GetInt(SpannedIndex) != 0;
  for (int i = 0; i < count && !out.Failed; i++) {
    out.Reserve(RowReserve);
    const TExportCol& vc = cols[i];
    const long long span = spanned ? row->GetInt(vc.Span) : 1;
    // last is the final column the cell covers, capped at the last column. i = 2, span 3, count 4
    // gives last = min(4, 3) = 3.
    const int last = span > 1 ? static_cast<int>(i + span - 1 < count ? i + span - 1 : count - 1) : i;
    // A hidden column still starts a spanned cell when a later column within the span is shown, so
    // that cell is not lost.
    if (!vc.Shown) {
      if (!spanned || span < 2) continue;
      bool later = false;
      for (int j = i + 1; j <= last && !later; j++) later = cols[j].Shown;
      if (!later) continue;
    }
    out.Lit(L"<td");
    // colspan is written only when the span covers two or more shown columns.
    if (spanned && span > 1) {
      int shown = 0;
      for (int j = i; j <= last; j++)
        if (cols[j].Shown) shown++;
      if (shown > 1) {
        out.Lit(L" colspan=");
        out.PutInt(shown);
      }
    }
    // Borders, indent and the fixed background come from the last column the cell covers.
    const TExportCol& sc = cols[last];
    // Offsets are kept instead of pointers because a growth may move the block.
    const std::size_t at = static_cast<std::size_t>(out.Pos - out.Buffer);
    out.Lit(L" style='");
    const std::size_t empty = static_cast<std::size_t>(out.Pos - out.Buffer);
    out.Put(style);
    // The main column is indented by 30 pixels per level: level 2 gives padding-left:60px. The
    // flag ExportNoIndent prevents this.
    if (sc.Main && level >= 1 && !(flags & ExportNoIndent)) {
      out.Lit(L"padding-left:");
      out.PutInt(30LL * level);
      out.Lit(L"px;");
    }
    if (sc.LastLeft) out.Lit(L"border-right:1px solid black;");
    else if (sc.FirstRight) out.Lit(L"border-left:1px solid black;");
    if (sc.Section != 1) out.Put(FixedRowStyle);
    const wchar_t* type = row->GetString(vc.Type);
    if (Same(type, L"Lines")) out.Lit(L"white-space:normal;");
    if (filterRow) {
      const int op = row->GetInt(vc.Filter);
      // These filter operators show their cell struck through.
      if (op == 2 || op == 8 || op == 10 || op == 12) out.Lit(L"text-decoration:line-through;");
    }
    const wchar_t* exportFormat = row->GetString(vc.ExportFormat);
    if (exportFormat[0]) {
      out.Lit(L" mso-number-format:");
      // A format that is column data is escaped fully. Otherwise only apostrophes are escaped,
      // leaving the style attribute open to the format's own markup.
      if (vc.DataExportFormat) out.PutAttr(exportFormat);
      else out.PutQuoted(exportFormat);
      out.Put(L';');
    }
    if (!out.Failed) {
      // When nothing was written after " style='", the text falls back to the offset at, so the
      // empty attribute disappears entirely.
      if (static_cast<std::size_t>(out.Pos - out.Buffer) == empty) out.Pos = out.Buffer + at;
      else out.Put(L'\'');
    }
    // The td tag is still open here. Every path of FillValue writes the closing ">" before any
    // content.
    FillValue(out, row, vc, type, flags, level, filterRow);
    out.Lit(L"</td>");
    // The loop skips the columns this cell covers.
    i = last;
  }
  out.Lit(L"</tr>");
}

void TGridExport::FillValue(TExportText& out, TNode* row, const TExportCol& col, const wchar_t* type, int flags,
                            int level, bool filterRow) {
  // A cell hidden by the row's Visible setting for that column writes an empty cell.
  if (row->Has(col.Visible) && row->GetInt(col.Visible) == 0) {
    out.Put(L'>');
    return;
  }
  // A nonempty ExportValue replaces the cell's content. It is escaped only when its name is also a
  // column.
  const wchar_t* exportValue = row->GetString(col.ExportValue);
  if (exportValue[0]) {
    out.Put(L'>');
    if (col.DataExportValue) out.PutXml(exportValue);
    else out.Put(exportValue);
    return;
  }
  // A grouped column is left blank in nested rows, except in group rows.
  if (col.Grouped && level > 0 && !(row->Flags & FGrouped)) {
    out.Put(L'>');
    return;
  }
  if (filterRow) {
    out.Put(L'>');
    const int op = row->GetInt(col.Filter);
    // Operators below 1 (none, or a negative one from an upload) show nothing.
    if (op <= 0) return;
    const wchar_t* value = row->GetStringFormat(col.Name, col.Value);
    // Operators 1 to 6 write a red mark before the value: op 3 gives marks[2], "&lt;". Ops 7 and 8
    // add "*" after, ops 9 and 10 add "*" before, and higher ops add both.
    if (op <= 6) {
      static const wchar_t* const marks[] = {L"", L"", L"&lt;", L"&lt;=", L"&gt;", L"&gt;="};
      out.Put(RedMark);
      out.Put(L' ');
      out.Put(marks[op - 1]);
      out.Lit(L" </b>");
      out.PutXml(value);
    } else if (op <= 8) {
      out.PutXml(value);
      out.Put(RedMark);
      out.Lit(L"* </b>");
    } else if (op <= 10) {
      out.Put(RedMark);
      out.Lit(L" *</b>");
      out.PutXml(value);
    } else {
      out.Put(RedMark);
      out.Lit(L" *</b>");
      out.PutXml(value);
      out.Put(RedMark);
      out.Lit(L"* </b>");
    }
    return;
  }

  // The empty text: the row's own, written as text when its name is a column's too,
  // else the column's.
  auto putEmpty = [&]() {
    // The row's own EmptyValue wins over the column's text, even when that value is empty.
    const bool own = row->Has(col.EmptyValue);
    const std::wstring text = own ? std::wstring(row->GetString(col.EmptyValue)) : col.ColEmpty;
    out.Lit(L" x:str='");
    // Text from the row is escaped only when "<col>EmptyValue" is a column. Otherwise it is
    // written raw, with apostrophes escaped in the attribute.
    if (own && col.DataEmptyValue) {
      out.PutAttr(text.c_str());
      out.Lit(L"'>");
      out.PutXml(text.c_str());
    } else {
      out.PutQuoted(text.c_str());
      out.Lit(L"'>");
      out.Put(text.c_str());
    }
  };
  if (StartsWith(type, L"Bool")) {
    const int v = row->GetInt(col.Value);
    const wchar_t* format = row->GetString(col.Format);
    out.Put(L'>');
    // A Bool with a format shows the format item at the value's index, so "No,Yes" with 1 shows
    // "Yes"; without a format it shows 1 or 0.
    const wchar_t* text = format[0] ? row->GetArrayItemFirst(format, v) : v ? L"1" : L"0";
    if (col.DataFormat) out.PutXml(text);
    else out.Put(text);
  } else if (StartsWith(type, L"Int") || StartsWith(type, L"Float")) {
    // Zero without a stored value shows the empty text when the column allows it. A stored zero
    // always shows as the number 0.
    if (row->GetDouble(col.Value) == 0) {
      if (!row->Has(col.Value) && col.CanEmpty) {
        putEmpty();
      } else {
        out.Lit(L" x:num='0'>0");
      }
      return;
    }
    // The stored value may be any text an upload gave: escaped, so that it cannot end
    // the attribute.
    out.Lit(L" x:num='");
    const wchar_t* stored = row->GetString(col.Value);
    // A number's text needs no escaping; a text stored by an upload does.
    const int kind = row->GetType(col.Value);
    if (kind == TypeString) out.PutAttr(stored);
    else out.Put(stored);
    out.Lit(L"'>");
    // A value stored in the column's own kind of number shows as its stored text.
    const bool isInt = StartsWith(type, L"Int");
    if ((isInt && (kind == TypeInt || kind == TypeByte)) || (!isInt && kind == TypeDouble)) out.Put(stored);
    else out.PutXml(DisplayText(row, col, type));
  } else if (StartsWith(type, L"Date")) {
    const double v = row->GetDouble(col.Value);
    // A zero date shows the empty text only for CanEmpty columns. Otherwise it is exported as a
    // date.
    if (v == 0 && col.CanEmpty) {
      putEmpty();
      return;
    }
    const wchar_t* format = row->GetString(col.Format);
    out.Lit(L" class='");
    out.Put(DateClass(format));
    out.Put(L'\'');
    // ExportNoDates leaves out the numeric serial, so the cell keeps only its display text.
    if (!(flags & ExportNoDates)) {
      wchar_t serial[TData::ToStringSize];
      // The serial is written with precision 1000000, so the time of day remains as the fractional
      // part.
      TData::ToString(v / 86400000 + 25569, serial, 1000000);
      out.Lit(L" x:num='");
      out.Put(serial);
      out.Put(L'\'');
    }
    out.Put(L'>');
    out.PutXml(row->DateToString(v, format));
  } else if (StartsWith(type, L"Text") || StartsWith(type, L"Enum") || StartsWith(type, L"Radio")) {
    const wchar_t* text = DisplayText(row, col, type);
    // An empty display text writes an explicit empty string cell.
    if (!text[0]) {
      out.Lit(L" x:str=''>");
      return;
    }
    // ExportStrings marks the cell as text, keeping digits such as "007" from being read as
    // numbers.
    if (flags & ExportStrings) {
      out.Lit(L" x:str=\"");
      out.PutXml(text);
      out.Put(L'"');
    }
    out.Put(L'>');
    out.PutXml(text);
  } else if (StartsWith(type, L"Lines")) {
    const wchar_t* text = DisplayText(row, col, type);
    if (!text[0]) {
      out.Lit(L" x:str=''>");
      return;
    }
    // Multi-line texts never get x:str, because that attribute cannot hold the br breaks.
    if ((flags & ExportStrings) && !std::wcschr(text, L'\n')) {
      out.Lit(L" x:str=\"");
      out.PutXmlN(text);
      out.Put(L'"');
    }
    out.Put(L'>');
    out.PutXmlN(text);
  } else if (StartsWith(type, L"Link")) {
    if (!row->GetString(col.Value)[0]) out.Lit(L" x:str=''>");
    else FillLink(out, row, col, false);
  } else if (StartsWith(type, L"Img")) {
    // A picture needs both a nonempty value and a nonempty item 5, which is its address.
    const wchar_t* value = row->GetString(col.Value);
    if (!value[0] || !row->GetArrayItemFirst(value, 5)[0]) out.Lit(L" x:str=''>");
    else FillLink(out, row, col, true);
  } else {
    // Unknown types write an empty cell.
    out.Put(L'>');
  }
}

// Links take their address from value item 0 and their label from item 1. Pictures take the
// address from item 5 and the label from the Lang Text Picture setting.
void TGridExport::FillLink(TExportText& out, TNode* row, const TExportCol& col, bool picture) {
  const std::wstring format(row->GetString(col.Format));
  const std::wstring value(row->GetString(col.Value));
  auto item = [&](const std::wstring& list, int i) {
    return std::wstring(row->GetArrayItemFirst(list.c_str(), i));
  };
  const bool hasFormat = !format.empty();
  std::wstring base, before, after;
  std::wstring address = item(value, picture ? 5 : 0);
  if (hasFormat) {
    const int baseBit = picture ? 2 : 1;
    // The format's flag item, item 4 for links and item 6 for pictures, adds BaseUrl when bit 1
    // (links) or bit 2 (pictures) is set. A link flag of 3 adds it; a flag of 2 does not.
    if (TextToInt(item(format, picture ? 6 : 4).c_str()) & baseBit && Cfg) base = Cfg->GetString(L"BaseUrl");
    before = item(format, picture ? 4 : 0);
    after = item(format, picture ? 5 : 1);
  }
  // A script address is left out; an address whose scheme opens no document is left
  // out whole, its frame included.
  if (HasScript(Normalized(address))) address.clear();
  std::wstring href;
  // When the composed address fails the test, href stays empty, while the frame and label are
  // still written.
  if (SafeAddress(base + before + address + after)) {
    const std::wstring raw = base + before + address + after;
    // Six characters per source character cover the longest escape, and one more holds the
    // terminator XmlCopy writes. The second resize cuts the string to the escaped length.
    href.resize(raw.size() * 6 + 1);
    href.resize(static_cast<std::size_t>(XmlCopy(&href[0], raw.c_str()) - &href[0]));
  }
  // Format items that are a column's data are written as text.
  auto putFrame = [&](int i) {
    if (!hasFormat) return;
    if (col.DataFormat) out.PutXml(item(format, i).c_str());
    else out.Put(item(format, i).c_str());
  };
  out.Put(L'>');
  // Format items 2 and 3 frame the anchor, before and after it.
  putFrame(2);
  out.Lit(L"<A HREF=\"");
  out.Put(href.c_str(), href.size());
  out.Lit(L"\">");
  if (picture) {
    const TNode* lang = Tree->Root->GetChildByName(L"Lang", false);
    const TNode* text = lang ? lang->GetChildByName(L"Text", false) : nullptr;
    if (text) out.Put(text->GetString(L"Picture"));
  } else {
    // A link without a label shows its escaped address as the text.
    const std::wstring label = item(value, 1);
    if (!label.empty()) out.PutXml(label.c_str());
    else out.Put(href.c_str(), href.size());
  }
  out.Lit(L"</A>");
  putFrame(3);
}
