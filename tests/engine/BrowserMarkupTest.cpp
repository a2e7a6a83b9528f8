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
// cells. A change row that would set such a text is refused whole, and counted; header
// rows are passed over like unknown ids.
TEST(BrowserMarkup, UploadSetsNoExportMarkup) {
  const struct {
    Case C;
    int Refused;
  } cases[] = {
      {{L"export format ends its attribute", L"<I id='r1' Changed='1' XExportFormat=\"0' onmouseover='alert(1)\"/>",
        L""}, 1},
      {{L"export value, format items, empty value",
        L"<I id='r1' XExportValue='&lt;script&gt;alert(1)&lt;/script&gt;' BFormat='|&lt;script&gt;|&lt;script&gt;' "
        L"LFormat='||&lt;script&gt;' NEmptyValue=\"' onmouseover='alert(1)\"/>",
        L""}, 1},
      {{L"the grid's Cfg by its id", L"<I id='g' ExportPrefix='&lt;script&gt;' ExportPostfix='&lt;script&gt;'/>", L""}, 1},
      {{L"a column's empty value and the picture text by id",
        L"<I id='cn' EmptyValue='&lt;script&gt;'/><I id='lt' Picture='&lt;script&gt;'/>", L""}, 2},
      {{L"the Header and a header row by id",
        L"<I id='hd' X='&lt;script&gt;' Mid00='&lt;script&gt;'/><I id='hr' X='&lt;script&gt;'/>", L""}, 0},
      {{L"a filter row made a header row", L"<I id='flt' Kind='Header' X='&lt;script&gt;alert(1)&lt;/script&gt;'/>",
        L""}, 1},
      {{L"a formula that would compute an export value",
        L"<I id='ft' Calculated='1' CalcOrder='XExportValue' XExportValueFormula='\"&lt;script&gt;\"'/>", L""}, 1},
      {{L"a copy rule into an export value", L"<I id='r1' XCopyTo='Next,XExportValue' X='&lt;script&gt;'/>",
        L"<td>&lt;script></td>"}, 0},
      {{L"a copy rule into a header row's caption", L"<I id='flt' XCopyTo='Prev,X' X='&lt;script&gt;'/>", L""}, 0},
      {{L"an added row", L"<I id='n1' Added='1' Parent='0' Kind='Header' X='&lt;script&gt;alert(1)&lt;/script&gt;' "
        L"XExportValue='&lt;script&gt;' NEmptyValue='&lt;script&gt;'/>",
        L""}, 1},
  };
  auto reference = MakeGrid(Layout);
  const std::wstring before = Export(*reference);
  for (const auto& refusal : cases) {
    const Case& c = refusal.C;
    auto grid = MakeGrid(Layout);
    const std::wstring upload = std::wstring(L"<Grid><Changes>") + c.Text + L"</Changes></Grid>";
    EXPECT_EQ(refusal.Refused, grid->Save(upload.c_str(), 3)) << c.Label;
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

// Names are refused by what the export reads them as: on a row, a name shaped like a
// cell setting is refused unless it is a grid column, whose data it then is; a column
// that comes later (ZFormat) finds nothing of the browser's in its settings. Names the
// export reads only on Cfg or the language texts stay a row's data.
TEST(BrowserMarkup, RefusedNamesAreTheExportsOwn) {
  const struct {
    const wchar_t* Attribute;
    bool Kept;
  } cases[] = {
      {L"PaperFormat='A4'", true}, {L"Kind='Data'", true},       {L"Picture='p.png'", true},
      {L"ExportPrefix='x'", true}, {L"AFormat='x'", false},      {L"AExportValue='x'", false},
      {L"AEmptyValue='x'", false}, {L"AExportFormat='x'", false}, {L"ZFormat='x'", false},
      {L"Format='x'", false},      {L"PaperFormatFormula='1'", true}, {L"ZEmptyValueFormula='1'", false},
  };
  for (const auto& c : cases) {
    auto grid = MakeGrid(
        L"<Grid><Def><D Name='C' Visible='1' CanExport='1'/><D Name='R' Visible='1' CanExport='1'/></Def>"
        L"<Cols><C Name='A'/><C Name='PaperFormat'/><C Name='Kind'/></Cols>"
        L"<Body><B><I id='r1'/></B></Body></Grid>");
    const std::wstring upload = std::wstring(L"<Grid><Changes><I id='r1' N='1' ") + c.Attribute + L"/></Changes></Grid>";
    EXPECT_EQ(c.Kept ? 0 : 1, grid->Save(upload.c_str(), 0)) << c.Attribute;
    EXPECT_EQ(c.Kept ? 1 : 0, grid->Tree->GetRowById(L"r1")->GetInt(L"N")) << c.Attribute;
  }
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

namespace {

// Columns whose names the export also reads: Picture (the picture text's name) and
// PaperFormat (Paper's format); Paper is a Bool column so that its format is read.
const wchar_t* const PaperLayout =
    L"<Grid><Cfg id='g' Paging='3'/><Def><D Name='C' Visible='1' CanExport='1'/>"
    L"<D Name='R' Visible='1' CanExport='1' CanFilter='1'/></Def>"
    L"<Cols><C Name='Picture'/><C Name='Paper' Type='Bool' Format='|no|yes'/><C Name='PaperFormat'/>"
    L"<C Name='N' Type='Int'/></Cols><Head><I Kind='Filter' id='flt'/></Head>"
    L"<Body><B><I id='r1' Picture='p1.png' PaperFormat='A4' N='1'/>"
    L"<I id='r2' Picture='p3.png' PaperFormat='A3' N='2' Paper='1'/>"
    L"<I id='r3' N='3' NCopyTo='Children,Picture,Children,PaperFormat'><I id='r31'/></I></B></Body></Grid>";

const wchar_t* const PaperExport =
    L"<Grid><Cols><C Name='Picture'/><C Name='Paper'/><C Name='PaperFormat'/><C Name='N'/></Cols></Grid>";

std::wstring Body(TGrid& grid, const wchar_t* request) { return TakeAnswer(grid.GetBody(request, nullptr)); }

// The grid written by GetData and loaded again, as a host keeps it between requests.
std::unique_ptr<TGrid> Reloaded(TGrid& grid) {
  const std::wstring data = TakeAnswer(grid.GetData(112, nullptr));
  return MakeGrid(data.c_str());
}

}  // namespace

// Fault guarded: the refusal of the export's markup names took them from every column:
// an upload of Picture and PaperFormat changed only N (and returned 0), a filter on
// Picture lost its value and kept its operator, hiding every row, and host copy rules
// into those columns wrote nothing.
TEST(BrowserMarkup, ColumnsNamedLikeExportSettingsKeepTheirData) {
  auto grid = MakeGrid(PaperLayout);
  EXPECT_EQ(0, grid->Save(L"<Grid><Changes><I id='r1' Picture='new.png' PaperFormat='Letter' N='100'/></Changes></Grid>",
                          TGrid::SaveRecordChanges));
  TNode* r1 = grid->Tree->GetRowById(L"r1");
  EXPECT_STREQ(L"new.png", r1->GetString(L"Picture"));
  EXPECT_STREQ(L"Letter", r1->GetString(L"PaperFormat"));
  EXPECT_EQ(100, r1->GetInt(L"N"));
  const std::wstring record = TakeAnswer(grid->GetChanges(1));
  EXPECT_NE(std::wstring::npos, record.find(L"<I id=\"r1\" Picture=\"new.png\" PaperFormat=\"Letter\" N=\"100\""))
      << record;

  // A filter on either column keeps its value.
  for (const wchar_t* filter : {L"Picture='p3.png' PictureFilter='1'", L"PaperFormat='A3' PaperFormatFilter='1'"}) {
    auto filtered = MakeGrid(PaperLayout);
    const std::wstring request = std::wstring(L"<Grid><Filters><I id='flt' ") + filter + L"/></Filters></Grid>";
    const std::wstring answer = Body(*filtered, request.c_str());
    EXPECT_NE(std::wstring::npos, answer.find(L"RootCount=\"1\"")) << filter << "\n" << answer;
  }

  // The host's copy rules write into them.
  EXPECT_EQ(0, grid->Save(L"<Grid><Changes><I id='r3' N='7'/></Changes></Grid>", 0));
  TNode* r31 = grid->Tree->GetRowById(L"r31");
  EXPECT_STREQ(L"7", r31->GetString(L"Picture"));
  EXPECT_STREQ(L"7", r31->GetString(L"PaperFormat"));
}

// A column's data that the export also reads as another column's setting (PaperFormat,
// Paper's format items) is written as text: the browser sets it.
TEST(BrowserMarkup, ColumnDataReadAsASettingIsWrittenAsText) {
  auto grid = MakeGrid(PaperLayout);
  EXPECT_EQ(0, grid->Save(L"<Grid><Changes><I id='r2' PaperFormat='|&lt;script&gt;alert(1)&lt;/script&gt;|"
                          L"&lt;img src=x onerror=alert(1)&gt;'/></Changes></Grid>",
                          0));
  const std::wstring doc = Export(*grid, PaperExport);
  EXPECT_EQ(L"", ScriptInHtml(doc.c_str())) << doc;
  EXPECT_NE(std::wstring::npos, doc.find(L"&lt;img src=x onerror=alert(1)>")) << doc;
}

// Fault guarded: a name was refused only when it was a grid column's setting at the time
// of the merge, so a body request that added a column Z (or a default row) could store
// ZExportValue, and so could an upload before Z existed; once the host wrote the grid
// and loaded it again, the export wrote the browser's script. And a column added with
// a script for its name showed it raw as its caption.
TEST(BrowserMarkup, MarkupStaysOutWhenTheColumnComesLater) {
  const wchar_t* const script = L"&lt;script&gt;alert(1)&lt;/script&gt;";
  const std::wstring requests[] = {
      std::wstring(L"<Grid><Cols><C Name='Z' Type='Text'/></Cols><Def><D Name='R' ZExportValue='") + script +
          L"'/></Def></Grid>",
      std::wstring(L"<Grid><Def><D Name='R' ZEmptyValue='") + script + L"'/></Def><Cols><C Name='Z' Type='Int'/></Cols></Grid>",
      std::wstring(L"<Grid><Cols><C Name='Z' Type='Bool' Format='|") + script + L"|x' EmptyValue='" + script +
          L"'/></Cols><Def><D Name='C' ExportFormat=\"0' onmouseover='alert(1)\"/></Def></Grid>",
      std::wstring(L"<Grid><Cols><C Name='Z") + script + L"'/></Cols></Grid>",
  };
  for (const std::wstring& request : requests) {
    auto grid = MakeGrid(Layout);
    TextFree(grid->GetBody(request.c_str(), nullptr));
    auto again = Reloaded(*grid);
    const std::wstring doc =
        Export(*again, (L"<Grid><Cols><C Name='Z'/><C Name='Z" + std::wstring(script) + L"'/><C Name='X'/></Cols></Grid>")
                           .c_str());
    EXPECT_EQ(L"", ScriptInHtml(doc.c_str())) << request << "\n" << doc;
  }
  // Uploads before the column exists.
  for (const wchar_t* name : {L"ZExportValue", L"ZEmptyValue", L"ZFormat", L"ZExportValueFormula"}) {
    auto grid = MakeGrid(Layout);
    const std::wstring upload = std::wstring(L"<Grid><Changes><I id='r1' ") + name + L"='" + script +
                                L"'/><I id='r2' X='kept'/></Changes></Grid>";
    EXPECT_EQ(1, grid->Save(upload.c_str(), TGrid::SaveRecordChanges)) << name;
    const std::wstring record = TakeAnswer(grid->GetChanges(1));
    EXPECT_EQ(std::wstring::npos, record.find(L"r1")) << name << record;
    EXPECT_NE(std::wstring::npos, record.find(L"<I id=\"r2\" X=\"kept\"")) << name << record;
    TextFree(grid->GetBody(L"<Grid><Cols><C Name='Z' Type='Int' CanEmpty='1'/></Cols></Grid>", nullptr));
    auto again = Reloaded(*grid);
    const std::wstring doc = Export(*again, L"<Grid><Cols><C Name='Z'/><C Name='X'/></Cols></Grid>");
    EXPECT_EQ(L"", ScriptInHtml(doc.c_str())) << name << "\n" << doc;
  }
}
