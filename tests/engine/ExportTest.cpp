// The spreadsheet export: the document's frame, columns, flags, every cell kind, rows
// with their outline, spans, header, head and foot rows, and what no grid or request
// may do to the document (escape a cell, run a script, overflow or exhaust the stack).
#include <string>
#include <vector>

#include "GridFixture.h"
#include "store/System.h"

namespace {

// Columns and default rows that make rows and columns exportable; the cell tests add
// a column X of their own.
const wchar_t* const BaseDefs =
    L"<Def><D Name='C' Visible='1' CanExport='1'/><D Name='R' Visible='1' CanExport='1' Expanded='1'/></Def>";

// Frees the answer with TextFree after copying it. A null answer becomes the text "<null>", so a
// failed export fails the comparison instead of building a wstring from a null pointer. len is
// handed through unchanged, so tests can check what GetExport writes to it.
std::wstring Export(TGrid& grid, const std::wstring& request, int* len = nullptr) {
  wchar_t* text = grid.GetExport(request.c_str(), len);
  std::wstring s = text ? text : L"<null>";
  TextFree(text);
  return s;
}

// The table's lines after the col elements: one "<tr...</tr>" per row.
std::vector<std::wstring> Rows(const std::wstring& doc) {
  std::vector<std::wstring> rows;
  // The col elements sit on the table tag's own line, so the first "\r\n<tr" found is the first
  // row, and "\r\n</table>" ends the last one.
  std::size_t pos = doc.find(L"\r\n<tr");
  const std::size_t end = doc.find(L"\r\n</table>");
  while (pos != std::wstring::npos && pos < end) {
    // The search starts two characters on so it skips the match at pos.
    std::size_t next = doc.find(L"\r\n<tr", pos + 2);
    if (next == std::wstring::npos || next > end) next = end;
    // Drops the CRLF before the row and stops before the one that follows. For
    // "\r\n<tr>a</tr>\r\n<tr>", pos is 0 and next is 12, so substr(2, 10) gives "<tr>a</tr>".
    rows.push_back(doc.substr(pos + 2, next - pos - 2));
    // Reaching the table's end stops the loop. Text without any "\r\n<tr", such as "<null>", gives
    // no rows.
    pos = next == end ? std::wstring::npos : next;
  }
  return rows;
}

// The Cfg element is written only for a non-empty type. A test that passes no flags therefore
// exports with the grid's own ExportType.
std::wstring Request(const std::wstring& cols, const std::wstring& exportType = L"") {
  std::wstring r = L"<Grid>";
  if (!exportType.empty()) r += L"<Cfg ExportType='" + exportType + L"'/>";
  return r + cols + L"</Grid>";
}

// The body row of a grid of one column X (column attributes colAttrs) and one row
// (row attributes rowAttrs), exported with the keyword text flags.
std::wstring CellRow(const std::wstring& colAttrs, const std::wstring& rowAttrs, const std::wstring& flags = L"",
                     const std::wstring& extra = L"") {
  // BaseDefs makes X and the row exportable, and the exportable Header makes rows[0] the caption
  // row. That leaves the body row as rows[1]. extra goes between Header and Body, for Lang or Cfg
  // elements.
  std::wstring layout = std::wstring(L"<Grid>") + BaseDefs + L"<Cols><C Name='X' " + colAttrs + L"/></Cols>" +
                        L"<Header CanExport='1'/>" + extra + L"<Body><B><I " + rowAttrs + L"/></B></Body></Grid>";
  auto grid = MakeGrid(layout.c_str());
  auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='X'/></Cols>", flags)));
  // Any other row count comes back as a text naming the count, so a failed EXPECT_EQ shows how
  // many rows came out.
  return rows.size() == 2 ? rows[1] : L"rows: " + std::to_wstring(rows.size());
}

// The fixed head each export begins with. It defines the sd, st and gd classes that date cells
// use, and its colours 37 and 38 are the #F0F0E0 and #F6F6F6 backgrounds used by caption and side
// cells.
const wchar_t* const Prologue =
    L"<html xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
    L"xmlns=\"http://www.w3.org/TR/REC-html40\"><head><meta http-equiv=Content-Type content=\"text/html; "
    L"charset=utf-8\"></head><body><style>td {white-space:nowrap} br {mso-data-placement:same-cell;} .sd "
    L"{mso-number-format:\"Short Date\";} .st {mso-number-format:\"Short Time\";} .gd {mso-number-format:\"General "
    L"Date\";}</style><!--[if gte mso 9]><xml><o:OfficeDocumentSettings><o:Colors><o:Color><o:Index>37</o:Index>"
    L"<o:RGB>#F0F0E0</o:RGB></o:Color><o:Color><o:Index>38</o:Index><o:RGB>#F6F6F6</o:RGB></o:Color></o:Colors>"
    L"</o:OfficeDocumentSettings></xml><![endif]-->";

// The opening tag of every cell in the caption row.
const wchar_t* const Caption = L"<td style='border-bottom:1px solid black;background:#F0F0E0;font-weight:bold;'>";

}  // namespace

TEST(Export, WholeDocumentOfOneCell) {
  auto grid = MakeGrid((std::wstring(L"<Grid><Cfg ExportPrefix='<p>pre</p>' ExportPostfix='<p>post</p>'/>") +
                        BaseDefs +
                        L"<Cols><C Name='A' Width='70'/></Cols><Header A='Name' CanExport='1'/>"
                        L"<Body><B><I A='x'/></B></Body></Grid>")
                           .c_str());
  // Starts at -1 so the test can tell that the export wrote the length.
  int len = -1;
  const std::wstring doc = Export(*grid, Request(L"<Cols><C Name='A'/></Cols>"), &len);
  // The prefix comes first, then a blank line, then the table with its col widths on the table's
  // line. Each row follows after a CRLF, then come a blank line, the postfix and the closing tags.
  const std::wstring expected =
      std::wstring(Prologue) + L"<p>pre</p>\r\n\r\n<table border=\"1\" bordercolor=\"silver\" "
      L"style='table-layout:fixed;border-collapse:collapse;border:1px solid black'><col width=\"70\">\r\n<tr>" +
      Caption + L"Name</td></tr>\r\n<tr><td>x</td></tr>\r\n</table>\r\n\r\n<p>post</p></body></html>";
  EXPECT_EQ(expected, doc);
  // The reported length is the document's count of wide characters.
  EXPECT_EQ(static_cast<int>(expected.size()), len);

  // The outline flag adds the worksheet island behind the prefix.
  const std::wstring outlined = Export(*grid, Request(L"<Cols><C Name='A'/></Cols>", L"outline"));
  // The worksheet island goes straight after the prefix, ahead of the blank line before the table.
  EXPECT_NE(std::wstring::npos,
            outlined.find(L"<p>pre</p><!--[if gte mso 9]><xml><x:ExcelWorkbook><x:ExcelWorksheets><x:ExcelWorksheet>"
                          L"<x:Name>Grid</x:Name><x:WorksheetOptions><x:NoSummaryRowsBelowDetail/>"
                          L"</x:WorksheetOptions></x:ExcelWorksheet></x:ExcelWorksheets></x:ExcelWorkbook></xml>"
                          L"<![endif]-->\r\n\r\n<table"));
}

TEST(Export, RequestThatIsNoDocumentGivesNull) {
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs + L"<Cols><C Name='A'/></Cols></Grid>").c_str());
  // These are an empty text, blanks only, an unclosed element and an unterminated attribute value.
  for (const wchar_t* request : {L"", L"   ", L"<Grid><Cols>", L"<Grid a='1></Grid>"}) {
    // 77 is a value GetExport has no reason to write, so the later check shows that len is left
    // alone when no document comes out.
    int len = 77;
    wchar_t* text = grid->GetExport(request, &len);
    EXPECT_EQ(nullptr, text) << request;
    EXPECT_EQ(77, len) << request;
    TextFree(text);
  }
  // A null request with a null length pointer also gives null.
  EXPECT_EQ(nullptr, grid->GetExport(nullptr, nullptr));
}

TEST(Export, FlagsFromExportType) {
  // option is the ExportType text, grid is the grid's own number, and flags is what ExportFlags
  // makes of the two.
  struct Case {
    const wchar_t* option;
    int grid;
    int flags;
  } cases[] = {
      {L"3", 0, 0},                            // short texts take the grid's number
      {L"3", 5, 5},
      {L"", 18, 18},
      {L"expanded,outline", 0, 2 + 16 + 32},   // no "indent": the main column is not indented
      {L"expanded,outline,indent", 0, 18},
      {L"HIDDEN", 0, 8 + 32},
      {L"12345", 7, 32},                       // five digits are keywords (none)
      {L"Filtered Strings Dates", 0, 1 + 4 + 64 + 32},
  };
  // From the sums, keyword texts add their bits, with outline 16 and expanded 2, and they add 32
  // unless "indent" is among them. Texts of up to four characters, such as "3" or "", take the
  // grid's number and ignore their own.
  for (const Case& c : cases) EXPECT_EQ(c.flags, TGridExport::ExportFlags(c.option, c.grid)) << c.option;

  // The request's ExportType wins over the grid's, but a short one falls back to the
  // grid's number.
  auto grid = MakeGrid((std::wstring(L"<Grid><Cfg ExportType='16'/>") + BaseDefs +
                        L"<Cols><C Name='A'/></Cols><Body><B><I A='x'/></B></Body></Grid>")
                           .c_str());
  // The grid's ExportType 16 is the outline bit, so an export is outlined exactly when 16 is in
  // effect. "" and "0" fall back to it, while "strings" replaces it.
  auto outlined = [&](const std::wstring& type) {
    return Export(*grid, Request(L"<Cols><C Name='A'/></Cols>", type)).find(L"mso-outline-level") !=
           std::wstring::npos;
  };
  EXPECT_TRUE(outlined(L""));
  EXPECT_TRUE(outlined(L"0"));
  EXPECT_FALSE(outlined(L"strings"));
}

TEST(Export, ColumnsFollowTheRequest) {
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs +
                        L"<LeftCols><C Name='L' Width='11'/></LeftCols>"
                        L"<Cols><C Name='A' Width='22'/><C Name='B' Width='33' Visible='0'/><C Name='H' CanExport='0'/>"
                        L"</Cols><RightCols><C Name='R' Width='44'/></RightCols>"
                        L"<Header CanExport='1'/><Body><B><I L='l' A='a' B='b' H='h' R='r'/></B></Body></Grid>")
                           .c_str());
  // Order from the request; a request Visible brings its own Width (0 when missing);
  // unknown columns are ignored; CanExport 0 hides a column the request shows.
  const std::wstring doc = Export(
      *grid, Request(L"<RightCols><C Name='R'/></RightCols><Cols><C Name='B' Visible='1' Width='5'/>"
                     L"<C Name='Nope'/><C Name='A' Visible='1'/><C Name='H' Visible='1'/></Cols>"
                     L"<LeftCols><C Name='L'/></LeftCols>"));
  // The widths are 11 for L from the grid, 5 for B from the request, 0 for A (visible in the
  // request but with no Width) and 44 for R. H is missing because CanExport 0 wins over the
  // request. Sections come left, middle, right, whatever order the request lists them in.
  EXPECT_NE(std::wstring::npos, doc.find(L"<col width=\"11\"><col width=\"5\"><col width=\"0\"><col width=\"44\">\r\n"));
  auto rows = Rows(doc);
  ASSERT_EQ(2u, rows.size());
  // Left and right columns get a border toward the middle and the light background. Middle cells
  // get no style.
  EXPECT_EQ(L"<tr><td style='border-right:1px solid black;background:#F6F6F6;'>l</td><td>b</td><td>a</td>"
            L"<td style='border-left:1px solid black;background:#F6F6F6;'>r</td></tr>",
            rows[1]);
  // The header has no caption texts, so each caption is the column's name.
  EXPECT_EQ(std::wstring(L"<tr>") + Caption + L"L</td>" + Caption + L"B</td>" + Caption + L"A</td>" + Caption +
                L"R</td></tr>",
            rows[0]);

  // At most 512 columns, counting only those the grid has.
  std::wstring many = L"<Cols>";
  // The request holds 1,200 columns: 600 unknown ones, which do not count, and 600 references to
  // A. Only the first 512 known ones become col elements.
  for (int i = 0; i < 600; i++) many += L"<C Name='Nope'/><C Name='A' Visible='1' Width='1'/>";
  const std::wstring wide = Export(*grid, Request(many + L"</Cols>"));
  std::size_t cols = 0;
  for (std::size_t p = wide.find(L"<col "); p != std::wstring::npos; p = wide.find(L"<col ", p + 1)) cols++;
  EXPECT_EQ(512u, cols);
}

TEST(Export, CellKinds) {
  // col and row are attribute texts for column X and its one row, flags is the ExportType text,
  // and td is the cell expected in the body row.
  struct Case {
    const wchar_t* col;
    const wchar_t* row;
    const wchar_t* flags;
    const wchar_t* td;
  } cases[] = {
      {L"Type='Int'", L"X='12'", L"", L"<td x:num='12'>12</td>"},
      {L"Type='Int'", L"X='0'", L"", L"<td x:num='0'>0</td>"},
      {L"Type='Int' EmptyValue='-'", L"", L"", L"<td x:str='-'>-</td>"},
      {L"Type='Int' EmptyValue='-'", L"XEmptyValue='n/a'", L"", L"<td x:str='n/a'>n/a</td>"},
      {L"Type='Int' CanEmpty='0'", L"", L"", L"<td x:num='0'>0</td>"},
      {L"Type='Float'", L"X='-0.25'", L"", L"<td x:num='-0.25'>-0.25</td>"},
      {L"Type='Integer'", L"X='7'", L"", L"<td x:num='7'>7</td>"},  // types by their leading letters
      {L"Type='Date' Format='yyyy-MM-dd'", L"X='1704067200000'", L"", L"<td class='sd' x:num='45292'>2024-01-01</td>"},
      {L"Type='Date' Format='yyyy-MM-dd'", L"X='1704067200000'", L"dates", L"<td class='sd'>2024-01-01</td>"},
      {L"Type='Date' Format='HH:mm'", L"X='1704110400000'", L"", L"<td class='st' x:num='45292.5'>12:00</td>"},
      {L"Type='Date' Format='yyyy-MM-dd HH:mm'", L"X='1704110400000'", L"",
       L"<td class='gd' x:num='45292.5'>2024-01-01 12:00</td>"},
      {L"Type='Date' CanEmpty='0'", L"X='0'", L"", L"<td class='sd' x:num='25569'></td>"},
      {L"Type='Date' EmptyValue='none'", L"X='0'", L"", L"<td x:str='none'>none</td>"},
      {L"Type='Text'", L"X='a&lt;b&amp;c&quot;d&gt;e&apos;f'", L"strings",
       L"<td x:str=\"a&lt;b&amp;c&quot;d>e'f\">a&lt;b&amp;c&quot;d>e'f</td>"},
      {L"Type='Text'", L"X='plain'", L"", L"<td>plain</td>"},
      {L"Type='Text'", L"", L"strings", L"<td x:str=''></td>"},
      {L"Type='Text' Format='|2|No. |!'", L"X='ab'", L"", L"<td>No. AB!</td>"},
      {L"Type='Lines'", L"X='one&#10;two'", L"strings", L"<td style='white-space:normal;'>one<br>two</td>"},
      {L"Type='Lines'", L"X='one'", L"strings", L"<td style='white-space:normal;' x:str=\"one\">one</td>"},
      {L"Type='Enum' Enum='|a|b|c'", L"X='1'", L"", L"<td>b</td>"},
      {L"Type='Radio' Format='|||||||r0|r1'", L"X='1'", L"", L"<td>r1</td>"},
      {L"Type='Bool'", L"X='1'", L"", L"<td>1</td>"},
      {L"Type='Bool' Format='|No|Yes'", L"X='0'", L"", L"<td>No</td>"},
      {L"Type='Html'", L"X='<b>'", L"", L"<td></td>"},
      {L"Type='Int'", L"X='5' XVisible='0'", L"", L"<td></td>"},
      {L"Type='Int'", L"X='5' XExportValue='<i>five</i>'", L"", L"<td><i>five</i></td>"},
      {L"Type='Int' ExportFormat='#,##0.00'", L"X='5'", L"", L"<td style=' mso-number-format:#,##0.00;' x:num='5'>5</td>"},
  };
  // Date serials are milliseconds / 86,400,000 + 25569. So 1704067200000 gives 19723 + 25569 =
  // 45292, and 43,200,000 ms more give 45292.5. A zero date with CanEmpty 0 is 25569. Date-only
  // formats get class sd, time-only st and both gd. The dates flag drops x:num but keeps the
  // display text.
  for (const Case& c : cases) EXPECT_EQ(std::wstring(L"<tr>") + c.td + L"</tr>", CellRow(c.col, c.row, c.flags)) << c.col << L" " << c.row;
}

// Every text that comes from a value is escaped: no cell can end its attribute or open
// a tag, whatever an upload stored in it.
TEST(Export, CellValuesCannotOpenMarkup) {
  // A number cell holding a text: its stored text went raw into a single-quoted x:num.
  EXPECT_EQ(L"<tr><td x:num='5&#39; onmouseover=&#39;alert(1)'>5</td></tr>",
            CellRow(L"Type='Int'", L"X=\"5' onmouseover='alert(1)\""));
  // The markup in a Float's stored text is escaped inside x:num. The display text is only the
  // number 1.
  EXPECT_EQ(L"<tr><td x:num='1&lt;/td&gt;&lt;script&gt;'>1</td></tr>",
            CellRow(L"Type='Float'", L"X='1&lt;/td&gt;&lt;script&gt;'"));
  // A filter row shows the user's filter input: it was written raw.
  const std::wstring layout = std::wstring(L"<Grid>") + BaseDefs +
                              L"<Cols><C Name='X' Type='Text'/></Cols><Header CanExport='1'/>"
                              L"<Head><Filter X='&lt;/td&gt;&lt;script&gt;x' XFilter='1'/></Head></Grid>";
  // The filter row is the head's last row, so it gets the bottom border. Operator 1 puts the
  // two-blank mark before the value.
  auto grid = MakeGrid(layout.c_str());
  auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='X'/></Cols>")));
  ASSERT_EQ(2u, rows.size());
  // In the cell's text only "<" needs escaping to keep a tag from opening, so ">" stays as it is.
  EXPECT_EQ(L"<tr><td style='background:#F6F6F6;border-bottom:1px solid black;'><b style='color:red;'>  </b>"
            L"&lt;/td>&lt;script>x</td></tr>",
            rows[1]);
}

// A layout text in a single-quoted attribute keeps its markup but cannot end the
// attribute: a quote in a host's export format or empty value let the rest of the text
// become attributes of the cell.
TEST(Export, LayoutTextsCannotEndTheirAttribute) {
  // The quote in ExportFormat becomes &#39;, so the whole text stays inside the style attribute.
  EXPECT_EQ(L"<tr><td style=' mso-number-format:0&#39; onmouseover=&#39;alert(1);' x:num='5'>5</td></tr>",
            CellRow(L"Type='Int' ExportFormat=\"0' onmouseover='alert(1)\"", L"X='5'"));
  // The XML parse turns "&amp;amp;nbsp;" into the layout text "&amp;nbsp;". That markup is kept as
  // written in the attribute and the text, and only the quotes change.
  EXPECT_EQ(L"<tr><td x:str='&#39; onmouseover=&#39;x &amp;nbsp;'>' onmouseover='x &amp;nbsp;</td></tr>",
            CellRow(L"Type='Int' EmptyValue=\"' onmouseover='x &amp;amp;nbsp;\"", L""));
  // A lone quote as a date's empty value still gives a closed x:str. The cell's text keeps the raw
  // quote.
  EXPECT_EQ(L"<tr><td x:str='&#39;'>'</td></tr>", CellRow(L"Type='Date' EmptyValue=\"'\"", L"X='0'"));
}

TEST(Export, LinksAndPictures) {
  // The Picture text is what image cells show as link text, and BaseUrl is what bit 1 of a format
  // item puts in front of the address.
  const std::wstring lang = L"<Lang><Text Picture='[img]'/></Lang><Cfg BaseUrl='http://base/'/>";
  struct Case {
    const wchar_t* col;
    const wchar_t* row;
    const wchar_t* td;
  } cases[] = {
      {L"Type='Link'", L"X='|http://x.org/a?b=1&amp;c=&quot;|Site'",
       L"<td><A HREF=\"http://x.org/a?b=1&amp;c=&quot;\">Site</A></td>"},
      // Without a text the address is its own text, as written.
      {L"Type='Link'", L"X='|mailto:a@b.c&amp;'", L"<td><A HREF=\"mailto:a@b.c&amp;\">mailto:a@b.c&amp;</A></td>"},
      {L"Type='Link'", L"", L"<td x:str=''></td>"},
      // The format frames the address; bit 1 of its item 4 puts the base address first.
      {L"Type='Link' Format='|?id=|&amp;x=1|<u>|</u>|1'", L"X='|7|Seven'",
       L"<td><u><A HREF=\"http://base/?id=7&amp;x=1\">Seven</A></u></td>"},
      // Script addresses are left out, in any case and with blanks or tabs inside.
      {L"Type='Link'", L"X='|javascript:alert(1)|Click'", L"<td><A HREF=\"\">Click</A></td>"},
      {L"Type='Link'", L"X='|JavaScript:alert(1)|Click'", L"<td><A HREF=\"\">Click</A></td>"},
      {L"Type='Link'", L"X='| java&#9;script:alert(1)|Click'", L"<td><A HREF=\"\">Click</A></td>"},
      {L"Type='Link'", L"X='|data:text/html,&lt;script&gt;|Click'", L"<td><A HREF=\"\">Click</A></td>"},
      {L"Type='Link'", L"X='|relative/page.html?a=b:c|Rel'", L"<td><A HREF=\"relative/page.html?a=b:c\">Rel</A></td>"},
      {L"Type='Img'", L"X='||||||http://x.org/i.png'", L"<td><A HREF=\"http://x.org/i.png\">[img]</A></td>"},
      {L"Type='Img' Format='|||||/img/||2'", L"X='||||||i.png'", L"<td><A HREF=\"http://base//img/i.png\">[img]</A></td>"},
      {L"Type='Img'", L"X='||||||JAVASCRIPT:x'", L"<td><A HREF=\"\">[img]</A></td>"},
      {L"Type='Img'", L"X='|a|b'", L"<td x:str=''></td>"},
  };
  // Each case runs with the Lang and Cfg above as the layout's extra elements.
  for (const Case& c : cases)
    EXPECT_EQ(std::wstring(L"<tr>") + c.td + L"</tr>", CellRow(c.col, c.row, L"", lang)) << c.col << L" " << c.row;
}

// A cell may need far more than the room kept free before it: 1,400 double quotes with
// the strings flag take 16,800 characters, twice the reserve.
TEST(Export, LongCellsGrowTheAnswer) {
  // Each quote becomes the six-character &quot; in both x:str and the text: 1,400 × 6 × 2 = 16,800
  // characters.
  std::wstring quotes(1400, L'"');
  std::wstring row;
  for (int i = 0; i < 1400; i++) row += L"&quot;";
  std::wstring expected = L"<tr><td x:str=\"";
  for (int i = 0; i < 1400; i++) expected += L"&quot;";
  // The first 15 characters are "<tr><td x:str=\"", so substr(15) is the run of &quot; alone,
  // written again as the cell's text.
  expected += L"\">" + expected.substr(15) + L"</td></tr>";
  EXPECT_EQ(expected, CellRow(L"Type='Text'", L"X='" + row + L"'", L"strings"));

  // A 100,000-character prefix must also come through whole, ahead of the table.
  std::wstring prefix(100000, L'p');
  auto grid = MakeGrid((L"<Grid><Cfg ExportPrefix='" + prefix + L"'/>" + BaseDefs + L"<Cols><C Name='A'/></Cols></Grid>").c_str());
  const std::wstring doc = Export(*grid, Request(L"<Cols><C Name='A'/></Cols>"));
  EXPECT_NE(std::wstring::npos, doc.find(prefix + L"\r\n\r\n<table"));
}

// A is the main column, so indentation goes to its cells. p is collapsed with a child and a
// grandchild, and q is open with one child.
TEST(Export, OutlineOfChildRows) {
  auto grid = MakeGrid((std::wstring(L"<Grid><Cfg MainCol='A'/>") + BaseDefs +
                        L"<Cols><C Name='A'/></Cols><Header CanExport='1'/><Body><B>"
                        L"<I A='p' Expanded='0'><I A='c'><I A='g'/></I></I><I A='q'><I A='d'/></I></B></Body></Grid>")
                           .c_str());
  // Joins the body rows and skips rows[0], the caption row, so each expectation is one string.
  auto body = [&](const wchar_t* flags) {
    auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='A'/></Cols>", flags)));
    std::wstring s;
    for (std::size_t i = 1; i < rows.size(); i++) s += rows[i] + L"\n";
    return s;
  };
  // A collapsed row keeps its children out, unless expanded or outlined.
  EXPECT_EQ(L"<tr><td>p</td></tr>\n<tr><td>q</td></tr>\n<tr><td style='padding-left:30px;'>d</td></tr>\n",
            body(L"indent"));
  // With expanded, the collapsed p shows its children. Without indent, no padding is written at
  // any level.
  EXPECT_EQ(L"<tr><td>p</td></tr>\n<tr><td>c</td></tr>\n<tr><td>g</td></tr>\n<tr><td>q</td></tr>\n<tr><td>d</td></tr>\n",
            body(L"expanded"));
  // Outline writes every row with its level. The collapsed p is marked as a collapsed parent, its
  // descendants get display:none, and indent pads 30px per level (60px at level 2).
  EXPECT_EQ(L"<tr style='mso-outline-level:0;mso-outline-parent:collapsed;;'><td>p</td></tr>\n"
            L"<tr style='mso-outline-level:1;display:none;'><td style='padding-left:30px;'>c</td></tr>\n"
            L"<tr style='mso-outline-level:2;display:none;'><td style='padding-left:60px;'>g</td></tr>\n"
            L"<tr style='mso-outline-level:0;'><td>q</td></tr>\n"
            L"<tr style='mso-outline-level:1;'><td style='padding-left:30px;'>d</td></tr>\n",
            body(L"outline,indent"));
  // Expanded with outline keeps the levels but drops the collapsed mark and display:none.
  EXPECT_EQ(L"<tr style='mso-outline-level:0;'><td>p</td></tr>\n<tr style='mso-outline-level:1;'><td>c</td></tr>\n"
            L"<tr style='mso-outline-level:2;'><td>g</td></tr>\n<tr style='mso-outline-level:0;'><td>q</td></tr>\n"
            L"<tr style='mso-outline-level:1;'><td>d</td></tr>\n",
            body(L"outline,expanded"));
}

TEST(Export, RowsLeftOut) {
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs +
                        L"<Cols><C Name='A'/></Cols><Header CanExport='1'/><Body><B>"
                        L"<I A='shown'/><I A='hidden' Visible='0'><I A='child'/></I><I A='private' CanExport='0'/>"
                        L"<I id='f' A='filtered'/></B></Body></Grid>")
                           .c_str());
  // The flag is set by hand because no filter runs in this grid.
  grid->Tree->GetRowById(L"f")->Flags |= FFiltered;
  auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='A'/></Cols>")));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(L"<tr><td>shown</td></tr>", rows[1]);
  // The filtered keyword brings the filtered row in. The hidden row, its child and the CanExport 0
  // row stay out.
  rows = Rows(Export(*grid, Request(L"<Cols><C Name='A'/></Cols>", L"filtered")));
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(L"<tr><td>filtered</td></tr>", rows[2]);

  // Without any Visible or CanExport in the grid nothing is exportable, the header too.
  auto bare = MakeGrid(L"<Grid><Cols><C Name='A'/></Cols><Header/><Body><B><I A='x'/></B></Body></Grid>");
  // The request's Visible and CanExport do not make rows or the header exportable. Only the grid's
  // own attributes do.
  EXPECT_TRUE(Rows(Export(*bare, Request(L"<Cols><C Name='A' Visible='1' CanExport='1'/></Cols>"))).empty());
}

// Rows nest as deep as uploads make them; the walk must not use the stack per level.
TEST(Export, DeeplyNestedRowsDoNotExhaustTheStack) {
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs +
                        L"<Cols><C Name='A'/></Cols><Header CanExport='1'/><Body><B><I id='top' A='x'/></B></Body></Grid>")
                           .c_str());
  TNode* row = grid->Tree->GetRowById(L"top");
  // This depth would exhaust the stack if the walk recursed once per level.
  const int depth = 200000;
  for (int i = 0; i < depth; i++) {
    TNode* child = grid->Tree->CreateElement(L"I");
    // The created row has no base record of its own. Sharing the top row's base record gives it
    // the same defaults as the loaded row, so it is exported like it.
    child->BaseRecord = row->BaseRecord;
    // AppendChild returns the child, so each new row nests one level under the one before.
    row = row->AppendChild(child);
  }
  wchar_t* text = grid->GetExport(Request(L"<Cols><C Name='A'/></Cols>", L"expanded").c_str(), nullptr);
  ASSERT_NE(nullptr, text);
  std::wstring doc(text);
  TextFree(text);
  // depth + 2 rows are the caption row, the top row and the 200,000 nested rows.
  EXPECT_EQ(static_cast<std::size_t>(depth + 2), Rows(doc).size());
}

TEST(Export, SpannedRowsJoinCells) {
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs +
                        L"<Cols><C Name='A'/><C Name='B'/><C Name='C'/><C Name='D'/></Cols><Header CanExport='1'/>"
                        L"<Body><B><I Spanned='1' A='a' ASpan='3' D='d'/><I Spanned='1' B='b' BSpan='2' D='d'/>"
                        L"<I A='x' ASpan='3' B='y'/></B></Body></Grid>")
                           .c_str());
  // B is hidden in the request, so the spans have to reach across a hidden column.
  auto rows = Rows(Export(
      *grid, Request(L"<Cols><C Name='A'/><C Name='B' Visible='0'/><C Name='C'/><C Name='D'/></Cols>")));
  ASSERT_EQ(4u, rows.size());
  // A span of 3 over one hidden and two shown columns; a hidden column starts a span
  // that reaches a shown one; spans count only in spanned rows.
  EXPECT_EQ(L"<tr><td colspan=2>a</td><td>d</td></tr>", rows[1]);
  // B starts the span but is hidden, so the span starts showing at C and carries b there. The
  // empty A still gets a cell with an empty x:str.
  EXPECT_EQ(L"<tr><td x:str=''></td><td>b</td><td>d</td></tr>", rows[2]);
  // Without Spanned, ASpan is ignored and the empty C and D each get a cell of their own.
  EXPECT_EQ(L"<tr><td>x</td><td x:str=''></td><td x:str=''></td></tr>", rows[3]);
}

TEST(Export, HeaderRows) {
  const std::wstring cols =
      L"<LeftCols><C Name='L'/></LeftCols><Cols><C Name='A'/><C Name='B'/><C Name='C'/></Cols>";
  // Rows 3 with Main 1 makes the middle row the caption row. MidRC names the middle section's cell
  // at row R and column C, and its Span covers that many columns.
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs + cols +
                        L"<Header CanExport='1' Rows='3' Main='1' A='Alpha' Mid00='Top' Mid00Span='2' Mid01='&lt;i&gt;C'"
                        L" Left00Span='1' Left20='L2' Mid20Span='0' Mid21='M'/></Grid>")
                           .c_str());
  auto rows = Rows(Export(*grid, Request(cols)));
  ASSERT_EQ(3u, rows.size());
  // Header texts keep their markup, so "<i>C" goes out raw. A cell with a span but no text shows
  // &nbsp;.
  EXPECT_EQ(L"<tr><TD COLSPAN=1 style='background:#F0F0E0;'>&nbsp;</TD>"
            L"<TD COLSPAN=2 style='background:#F0F0E0;'>Top</TD><TD COLSPAN=1 style='background:#F0F0E0;'><i>C</TD></tr>",
            rows[0]);
  // Only A has a caption text. The other caption cells show the column's name.
  EXPECT_EQ(std::wstring(L"<tr>") + Caption + L"L</td>" + Caption + L"Alpha</td>" + Caption + L"B</td>" + Caption +
                L"C</td></tr>",
            rows[1]);
  // The cells before M are cut out of row 2, and the check starts at M after the row's opening
  // tag.
  EXPECT_EQ(L"<tr><TD COLSPAN=1 style='background:#F0F0E0;'>M</TD><TD COLSPAN=1 style='background:#F0F0E0;'>&nbsp;</TD>"
            L"<TD COLSPAN=1 style='background:#F0F0E0;'>&nbsp;</TD></tr>",
            rows[2].substr(0, 4) + rows[2].substr(rows[2].find(L"<TD COLSPAN=1 style='background:#F0F0E0;'>M")));
}

// A Rows of 2^31 - 1 made the export build rows until memory ran out.
TEST(Export, HeaderRowsAreBounded) {
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs +
                        L"<Cols><C Name='A'/></Cols><Header CanExport='1' Rows='2147483647'/></Grid>")
                           .c_str());
  auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='A'/></Cols>")));
  // The header is the grid's only exportable content, so the row count equals the cap.
  EXPECT_EQ(static_cast<std::size_t>(TGridExport::MaxHeaderRows), rows.size());
}

// Without a Header element the caption row has the column names (a literal reading
// dereferenced the missing header); a header that is not exportable writes none.
TEST(Export, CaptionRowWithoutHeader) {
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs + L"<Cols><C Name='A'/><C Name='B'/></Cols></Grid>").c_str());
  auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='A'/><C Name='B'/></Cols>")));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(std::wstring(L"<tr>") + Caption + L"A</td>" + Caption + L"B</td></tr>", rows[0]);

  // A header with CanExport 0 leaves out the caption row. The grid has no body rows, so nothing is
  // left.
  auto closed = MakeGrid((std::wstring(L"<Grid>") + BaseDefs + L"<Cols><C Name='A'/></Cols><Header CanExport='0'/></Grid>").c_str());
  EXPECT_TRUE(Rows(Export(*closed, Request(L"<Cols><C Name='A'/></Cols>"))).empty());
}

TEST(Export, HeadAndFootRows) {
  auto grid = MakeGrid((std::wstring(L"<Grid>") + BaseDefs +
                        L"<Cols><C Name='A'/></Cols><Header CanExport='1'/>"
                        L"<Head><I A='h1'/><Filter id='f1' A='3' AFilter='11'/><Header A='Cap'/></Head>"
                        L"<Foot><I A='f1'/><Filter id='f2' A='x' AFilter='-3'/><I A='f2'/></Foot></Grid>")
                           .c_str());
  // The seven rows are the caption, h1, the first filter, the head's Header, the foot's f1, the
  // second filter and f2.
  auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='A'/></Cols>")));
  ASSERT_EQ(7u, rows.size());
  EXPECT_EQ(L"<tr><td style='background:#F6F6F6;'>h1</td></tr>", rows[1]);
  // Operator 11 marks both sides of the value.
  EXPECT_EQ(L"<tr><td style='background:#F6F6F6;'><b style='color:red;'> *</b>3<b style='color:red;'>* </b></td></tr>",
            rows[2]);
  EXPECT_EQ(std::wstring(L"<tr>") + Caption + L"Cap</td></tr>", rows[3]);
  // The first foot row gets the top border that separates the foot from the body.
  EXPECT_EQ(L"<tr><td style='background:#F6F6F6;border-top:1px solid black;'>f1</td></tr>", rows[4]);
  // A negative operator (an upload's) shows nothing, and never indexes the marks.
  EXPECT_EQ(L"<tr><td style='background:#F6F6F6;'></td></tr>", rows[5]);
  EXPECT_EQ(L"<tr><td style='background:#F6F6F6;'>f2</td></tr>", rows[6]);
  // The filtered flag leaves filter rows out.
  EXPECT_EQ(5u, Rows(Export(*grid, Request(L"<Cols><C Name='A'/></Cols>", L"filtered"))).size());
}

TEST(Export, FilterOperators) {
  // op is the filter row's operator for A, and td is the cell it should export.
  struct Case {
    int op;
    const wchar_t* td;
  } cases[] = {
      {0, L"<td style='background:#F6F6F6;border-bottom:1px solid black;'></td>"},
      {1, L"<td style='background:#F6F6F6;border-bottom:1px solid black;'><b style='color:red;'>  </b>v</td>"},
      {2, L"<td style='background:#F6F6F6;border-bottom:1px solid black;text-decoration:line-through;'>"
          L"<b style='color:red;'>  </b>v</td>"},
      {4, L"<td style='background:#F6F6F6;border-bottom:1px solid black;'><b style='color:red;'> &lt;= </b>v</td>"},
      {6, L"<td style='background:#F6F6F6;border-bottom:1px solid black;'><b style='color:red;'> &gt;= </b>v</td>"},
      {7, L"<td style='background:#F6F6F6;border-bottom:1px solid black;'>v<b style='color:red;'>* </b></td>"},
      {9, L"<td style='background:#F6F6F6;border-bottom:1px solid black;'><b style='color:red;'> *</b>v</td>"},
      {40, L"<td style='background:#F6F6F6;border-bottom:1px solid black;'><b style='color:red;'> *</b>v"
           L"<b style='color:red;'>* </b></td>"},
  };
  for (const Case& c : cases) {
    // The filter row is the only head row, so it is the last before the body and gets the bottom
    // border.
    const std::wstring layout = std::wstring(L"<Grid>") + BaseDefs +
                                L"<Cols><C Name='A'/></Cols><Header CanExport='1'/><Head><Filter A='v' AFilter='" +
                                std::to_wstring(c.op) + L"'/></Head></Grid>";
    // A new grid for each operator keeps the cases apart.
    auto grid = MakeGrid(layout.c_str());
    auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='A'/></Cols>")));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(std::wstring(L"<tr>") + c.td + L"</tr>", rows[1]) << c.op;
  }
}

TEST(Export, GroupingColumnsAreEmptyBelowGroupRows) {
  auto grid = MakeGrid((std::wstring(L"<Grid><Cfg GroupTree='1' Grouped='1' Group='G,Other'/>") + BaseDefs +
                        L"<Cols><C Name='G'/><C Name='Gx'/></Cols><Header CanExport='1'/><Body><B>"
                        L"<I id='g' G='grp' Gx='1'><I G='grp' Gx='2'/></I></B></Body></Grid>")
                           .c_str());
  // Set by hand to mark g as a group row, since no grouping runs here.
  grid->Tree->GetRowById(L"g")->Flags |= FGrouped;
  auto rows = Rows(Export(*grid, Request(L"<Cols><C Name='G'/><C Name='Gx'/></Cols>")));
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(L"<tr><td>grp</td><td>1</td></tr>", rows[1]);
  // The child under the group row loses its G value, the grid's first Group column, while Gx keeps
  // its own.
  EXPECT_EQ(L"<tr><td></td><td>2</td></tr>", rows[2]);
}
