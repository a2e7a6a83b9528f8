// Nothing a browser sends becomes markup in the spreadsheet export: the layout texts
// that the export writes unescaped (prefix and postfix, captions, export formats and
// values, empty values, format items, the picture text) keep what the host's sources
// gave them whatever a body request or an upload brings, and what a browser may change
// (cell values) is written as text. The host's own markup stays. Nor does anything a
// browser sends break the grid's XML.
#include <string>
#include <vector>

#include "GridFixture.h"
#include "store/System.h"
#include "tests/HtmlCheck.h"

namespace {

// Host markup in every layout text the export writes unescaped, a header row and a
// filter row in Head, a Foot row (recalculated by each export), and two data rows.
const wchar_t* const Layout =
    L"<Grid><Cfg id='g' ExportPrefix='&lt;p&gt;pre&lt;/p&gt;' ExportPostfix='&lt;p&gt;post&lt;/p&gt;'/>"
    L"<Def><D Name='C' Visible='1' CanExport='1'/><D Name='R' Visible='1' CanExport='1' Expanded='1'/></Def>"
    L"<Cols><C Name='X' Type='Text'/><C Name='B' Type='Bool' Format='|no|&lt;b&gt;yes&lt;/b&gt;'/>"
    L"<C Name='L' Type='Link'/><C id='cn' Name='N' Type='Int' EmptyValue='&lt;i&gt;none&lt;/i&gt;'/></Cols>"
    L"<Header id='hd' CanExport='1' X='&lt;b&gt;Text&lt;/b&gt;'/>"
    L"<Head><Header id='hr' X='&lt;u&gt;Caption&lt;/u&gt;'/><I id='flt' Kind='Filter'/></Head>"
    L"<Foot><I id='ft' X='foot'/></Foot><Lang><Text id='lt' Picture='pic'/></Lang>"
    L"<Body><B><I id='r1' X='x' B='1' L='|http://a.org/|a'/><I id='r2' X='y'/></B></Body></Grid>";

const wchar_t* const ExportRequest =
    L"<Grid><Cols><C Name='X'/><C Name='B'/><C Name='L'/><C Name='N'/></Cols></Grid>";

// The host's markup that every export of the layout holds.
const wchar_t* const HostMarkup[] = {L"<p>pre</p>", L"<p>post</p>", L"<b>Text</b>", L"<u>Caption</u>",
                                     L"<b>yes</b>", L"<i>none</i>"};

// The second export of the grid: the first calculated the fixed rows, whose formulas
// may name attributes that no record held before.
std::wstring Export(TGrid& grid, const wchar_t* request = ExportRequest) {
  TextFree(grid.GetExport(request, nullptr));
  wchar_t* text = grid.GetExport(request, nullptr);
  std::wstring s = text ? text : L"<null>";
  TextFree(text);
  return s;
}

// Fails the test when doc holds a script element or an event attribute, has lost a
// piece of the host's markup or lacks a text it should hold.
void ExpectSafe(const std::wstring& doc, const std::wstring& holds, const std::wstring& label) {
  EXPECT_EQ(L"", ScriptInHtml(doc.c_str())) << label;
  for (const wchar_t* piece : HostMarkup) EXPECT_NE(std::wstring::npos, doc.find(piece)) << label << ": " << piece;
  if (!holds.empty()) {
    EXPECT_NE(std::wstring::npos, doc.find(holds)) << label << ": " << holds;
  }
}

struct Case {
  const wchar_t* Label;
  const wchar_t* Text;   // a body request or the change rows of an upload
  const wchar_t* Holds;  // a text the export then holds, or empty: the export is unchanged
};

// A cell's script as the export writes it: as text (">" needs no escape in text).
const wchar_t* const Script = L"&lt;script>alert(1)&lt;/script>";

}  // namespace

// Fault guarded: a body request set ExportPrefix, captions and the cell settings that
// the export writes unescaped, so its next export ran the request's script.
TEST(BrowserMarkup, BodyRequestSetsNoExportMarkup) {
  const Case cases[] = {
      {L"prefix and postfix",
       L"<Grid><Cfg ExportPrefix='&lt;script&gt;alert(1)&lt;/script&gt;' ExportPostfix='&lt;script&gt;'/></Grid>", L""},
      {L"header captions and spanned header texts",
       L"<Grid><Header X='&lt;i&gt;cap' Rows='1' Mid00='&lt;script&gt;'/></Grid>", L""},
      {L"cell settings of a row by id",
       L"<Grid><Filters><I id='r1' XExportValue='&lt;script&gt;alert(1)&lt;/script&gt;' "
       L"XExportFormat=\"0' onmouseover='alert(1)\" NEmptyValue=\"' onmouseover='alert(1)\" "
       L"BFormat='|&lt;script&gt;|&lt;script&gt;' LFormat='||&lt;script&gt;'/></Filters></Grid>",
       L""},
      {L"a column's empty value and the picture text by id",
       L"<Grid><Filters><I id='cn' EmptyValue='&lt;script&gt;'/><I id='lt' Picture='&lt;script&gt;'/></Filters></Grid>",
       L""},
      {L"a formula that would compute an export value",
       L"<Grid><Filters><I id='ft' Calculated='1' CalcOrder='XExportValue' "
       L"XExportValueFormula='\"&lt;script&gt;\"'/></Filters></Grid>",
       L""},
      {L"the captions of a header row in Head",
       L"<Grid><Filters><I id='hr' X='&lt;script&gt;alert(1)&lt;/script&gt;'/></Filters></Grid>", L""},
      {L"a filter row made a header row",
       L"<Grid><Filters><I id='flt' Kind='Header' X='&lt;script&gt;alert(1)&lt;/script&gt;'/></Filters></Grid>", L""},
      {L"header rows appended to Head",
       L"<Grid><Head><Header X='&lt;script&gt;'/><I Kind='Header' Visible='1' CanExport='1' XType='Text' X='&lt;script&gt;alert(1)&lt;/script&gt;'>"
       L"<Header X='&lt;script&gt;'/></I></Head></Grid>",
       Script},
      {L"a cell value, written as text",
       L"<Grid><Filters><I id='r1' X='&lt;script&gt;alert(1)&lt;/script&gt;'/></Filters></Grid>", Script},
  };
  auto reference = MakeGrid(Layout);
  const std::wstring before = Export(*reference);
  ExpectSafe(before, L"", L"before");
  for (const Case& c : cases) {
    auto grid = MakeGrid(Layout);
    TextFree(grid->GetBody(c.Text, nullptr));
    const std::wstring doc = Export(*grid);
    ExpectSafe(doc, c.Holds, c.Label);
    if (!c.Holds[0]) {
      EXPECT_EQ(before, doc) << c.Label;
    }
  }
}

// Fault guarded: an upload's FExportFormat ended the cell's style attribute with an
// event attribute of its own, and uploaded export values and formats put raw tags into
// cells.
TEST(BrowserMarkup, UploadSetsNoExportMarkup) {
  const Case cases[] = {
      {L"export format ends its attribute", L"<I id='r1' Changed='1' XExportFormat=\"0' onmouseover='alert(1)\"/>",
       L""},
      {L"export value, format items, empty value",
       L"<I id='r1' XExportValue='&lt;script&gt;alert(1)&lt;/script&gt;' BFormat='|&lt;script&gt;|&lt;script&gt;' "
       L"LFormat='||&lt;script&gt;' NEmptyValue=\"' onmouseover='alert(1)\"/>",
       L""},
      {L"the grid's Cfg by its id", L"<I id='g' ExportPrefix='&lt;script&gt;' ExportPostfix='&lt;script&gt;'/>", L""},
      {L"the Header and a header row by id",
       L"<I id='hd' X='&lt;script&gt;' Mid00='&lt;script&gt;'/><I id='hr' X='&lt;script&gt;'/>", L""},
      {L"a filter row made a header row", L"<I id='flt' Kind='Header' X='&lt;script&gt;alert(1)&lt;/script&gt;'/>",
       L""},
      {L"a formula that would compute an export value",
       L"<I id='ft' Calculated='1' CalcOrder='XExportValue' XExportValueFormula='\"&lt;script&gt;\"'/>", L""},
      {L"a copy rule into an export value", L"<I id='r1' XCopyTo='Next,XExportValue' X='&lt;script&gt;'/>",
       L"<td>&lt;script></td>"},
      {L"a copy rule into a header row's caption", L"<I id='flt' XCopyTo='Prev,X' X='&lt;script&gt;'/>", L""},
      {L"an added row", L"<I id='n1' Added='1' Parent='0' Kind='Header' X='&lt;script&gt;alert(1)&lt;/script&gt;' "
       L"XExportValue='&lt;script&gt;' NEmptyValue='&lt;script&gt;'/>",
       Script},
  };
  auto reference = MakeGrid(Layout);
  const std::wstring before = Export(*reference);
  for (const Case& c : cases) {
    auto grid = MakeGrid(Layout);
    const std::wstring upload = std::wstring(L"<Grid><Changes>") + c.Text + L"</Changes></Grid>";
    EXPECT_EQ(0, grid->Save(upload.c_str(), 3)) << c.Label;
    const std::wstring doc = Export(*grid);
    ExpectSafe(doc, c.Holds, c.Label);
    if (!c.Holds[0]) {
      EXPECT_EQ(before, doc) << c.Label;
    }
  }
}

// The export request is read, never merged: its Cfg, Header and rows change nothing,
// and its column attributes reach the document as numbers only.
TEST(BrowserMarkup, ExportRequestIsNoMarkup) {
  auto grid = MakeGrid(Layout);
  const std::wstring before = Export(*grid);
  const wchar_t* const hostile =
      L"<Grid><Cfg ExportPrefix='&lt;script&gt;' ExportPostfix='&lt;script&gt;' ExportType='strings'/>"
      L"<Cols><C Name='X' Visible='1' CanExport='1' Width=\"7' onmouseover='alert(1)\"/><C Name='&lt;script&gt;'/>"
      L"<C Name=\"B' onmouseover='x\" Visible='1'/></Cols><Header X='&lt;script&gt;'/>"
      L"<Body><B><I id='r1' X='&lt;script&gt;' XExportValue='&lt;script&gt;'/></B></Body></Grid>";
  const std::wstring doc = Export(*grid, hostile);
  EXPECT_EQ(L"", ScriptInHtml(doc.c_str()));
  EXPECT_NE(std::wstring::npos, doc.find(L"<col width=\"7\">"));
  EXPECT_NE(std::wstring::npos, doc.find(L"<p>pre</p>"));
  EXPECT_EQ(before, Export(*grid));
}

// The host's own configuration update is a source, not a browser: its markup stays.
TEST(BrowserMarkup, HostUpdateKeepsItsMarkup) {
  auto grid = MakeGrid(Layout);
  EXPECT_EQ(0, grid->UpdateGrid(L"<Grid><Cfg ExportPrefix='&lt;h1&gt;Title&lt;/h1&gt;'/>"
                                L"<Header X='&lt;i&gt;Caption&lt;/i&gt;'/></Grid>"));
  const std::wstring doc = Export(*grid);
  EXPECT_NE(std::wstring::npos, doc.find(L"<h1>Title</h1>"));
  EXPECT_NE(std::wstring::npos, doc.find(L"<i>Caption</i>"));
}

// Names are refused by what the export reads them as: a column's setting is refused only
// for the grid's columns, so a data column whose name merely ends like one keeps its
// uploaded values.
TEST(BrowserMarkup, RefusedNamesAreTheExportsOwn) {
  auto grid = MakeGrid(
      L"<Grid><Def><D Name='C' Visible='1' CanExport='1'/><D Name='R' Visible='1' CanExport='1'/></Def>"
      L"<Cols><C Name='A'/><C Name='PaperFormat'/><C Name='Kind'/></Cols>"
      L"<Body><B><I id='r1'/></B></Body></Grid>");
  EXPECT_EQ(0, grid->Save(L"<Grid><Changes><I id='r1' PaperFormat='A4' AFormat='x' AExportValue='x' "
                          L"AEmptyValue='x' AExportFormat='x' ZFormat='kept' Kind='Data'/></Changes></Grid>",
                          0));
  TNode* row = grid->Tree->GetRowById(L"r1");
  ASSERT_NE(nullptr, row);
  EXPECT_STREQ(L"A4", row->GetString(L"PaperFormat"));
  EXPECT_STREQ(L"kept", row->GetString(L"ZFormat"));
  EXPECT_STREQ(L"Data", row->GetString(L"Kind"));
  for (const wchar_t* name : {L"AFormat", L"AExportValue", L"AEmptyValue", L"AExportFormat"})
    EXPECT_FALSE(row->Has(name)) << name;
}

// Fault guarded: a body request's element without a name ("< x='1'/>", "<>...</>") was
// merged into the grid and written back as "< x=...", so that every later data answer
// of the grid was malformed XML. Such requests are malformed now, and change nothing.
TEST(BrowserMarkup, NamelessElementsAreMalformed) {
  auto grid = MakeGrid(Layout);
  TextFree(grid->GetData(0, nullptr));  // the first marks the body's pages as made
  const std::wstring before = TakeAnswer(grid->GetData(0, nullptr));
  EXPECT_EQ(nullptr, grid->GetBody(L"<Grid><Cfg Sort='X'>< x='1'/></Cfg></Grid>", nullptr));
  EXPECT_EQ(nullptr, grid->GetBody(L"<Grid><Toolbar><>t</></Toolbar></Grid>", nullptr));
  EXPECT_EQ(-3, grid->UpdateGrid(L"<Grid>< x='1'/></Grid>"));
  EXPECT_EQ(-3, grid->Save(L"<Grid><Changes>< id='r1' X='1'/></Changes></Grid>", 0));
  const std::wstring after = TakeAnswer(grid->GetData(0, nullptr));
  EXPECT_EQ(std::wstring::npos, after.find(L"< ")) << after;
  EXPECT_EQ(std::wstring::npos, after.find(L"<>")) << after;
  EXPECT_EQ(before, after);
}
