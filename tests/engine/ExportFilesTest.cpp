// The export of the fixture grids in tests/data/export, as real spreadsheet programs
// read it. Always: every cell tag carries only the export's own attributes and the
// table has the rows and cells the fixture expects. With ORVANO_EXPORT_OUT set to a
// folder, the exports are written there as UTF-8 files (<name>.xls); with
// ORVANO_EXPORT_CHECK set to a folder, the tables that LibreOffice (<name>.csv) and
// gnumeric (all.gnm.xml, its own file format unpacked, one sheet per file in the order
// that sheets.txt lists) made of them are compared with the fixture's expectations.
// scripts/check-export.sh runs both steps.
//
// A fixture may also have a browser's body request (<name>.body.xml, sent through
// GetBody) and upload (<name>.upload.xml, applied by Save), in that order, before the
// export.
//
// Expectations (<name>.expected, UTF-8): one line per table row, cells separated by a
// tab, each "kind:text": s a text, n a number, e an empty cell, d a date whose display
// text LibreOffice keeps as text and gnumeric reads as the serial after "=" (d:1/1/2024=45292),
// m a multi-line cell whose lines "|" separates: LibreOffice puts each further line in
// a row of its own below, gnumeric joins the lines.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GridFixture.h"
#include "store/System.h"
#include "store/UTF.h"
#include "tests/HtmlCheck.h"

namespace {

const char* const Fixtures[] = {"cells", "layout", "probes", "hostile"};

std::string FixturePath(const std::string& file) { return std::string(ORVANO_TEST_DATA) + "/export/" + file; }

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::wstring Widen(const std::string& utf8) {
  std::vector<wchar_t> out(utf8.size() + 1);
  ToUnicode(utf8.c_str(), out.data());
  return out.data();
}

std::string Narrow(const std::wstring& text) {
  char* utf8 = ToUTF8(text.c_str());
  std::string s = utf8 ? utf8 : "";
  TextFree(utf8);
  return s;
}

std::wstring ExportFixture(const char* name) {
  std::string grid, request;
  EXPECT_TRUE(ReadFile(FixturePath(std::string(name) + ".xml"), grid)) << name;
  EXPECT_TRUE(ReadFile(FixturePath(std::string(name) + ".request.xml"), request)) << name;
  auto g = MakeGrid(Widen(grid).c_str());
  std::string body, upload;
  if (ReadFile(FixturePath(std::string(name) + ".body.xml"), body)) {
    wchar_t* answer = g->GetBody(Widen(body).c_str(), nullptr);
    EXPECT_NE(nullptr, answer) << name;
    TextFree(answer);
  }
  if (ReadFile(FixturePath(std::string(name) + ".upload.xml"), upload)) {
    // The hostile upload's three change rows that set export settings are refused.
    EXPECT_EQ(std::string(name) == "hostile" ? 3 : 0, g->Save(Widen(upload).c_str(), 0)) << name;
  }
  wchar_t* text = g->GetExport(Widen(request).c_str(), nullptr);
  EXPECT_NE(nullptr, text) << name;
  std::wstring s = text ? text : L"";
  TextFree(text);
  return s;
}

struct Cell {
  char Kind = 'e';
  std::string Text;    // the text, or the display text of a date
  std::string Serial;  // a date's serial
};
typedef std::vector<std::vector<Cell>> Table;

Table Expected(const char* name) {
  std::string text;
  EXPECT_TRUE(ReadFile(FixturePath(std::string(name) + ".expected"), text)) << name;
  Table table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<Cell> row;
    std::istringstream cells(line);
    for (std::string item; std::getline(cells, item, '\t');) {
      Cell c;
      c.Kind = item.empty() ? 'e' : item[0];
      c.Text = item.size() > 2 ? item.substr(2) : "";
      if (c.Kind == 'd') {
        std::size_t eq = c.Text.rfind('=');
        c.Serial = c.Text.substr(eq + 1);
        c.Text.resize(eq);
      }
      row.push_back(c);
    }
    table.push_back(row);
  }
  return table;
}

// The cells that the programs see per row: a colspan of n covers n - 1 more.
std::vector<int> CellsPerRow(const std::wstring& doc) {
  std::vector<int> counts;
  std::size_t pos = doc.find(L"<table");
  while ((pos = doc.find(L"\r\n<tr", pos)) != std::wstring::npos) {
    const std::size_t end = doc.find(L"</tr>", pos);
    int n = 0;
    for (std::size_t p = pos; (p = doc.find(L'<', p + 1)) < end;) {
      if (doc.compare(p, 3, L"<td") != 0 && doc.compare(p, 3, L"<TD") != 0) continue;
      std::size_t close = doc.find(L'>', p);
      std::wstring tag = doc.substr(p, close - p);
      std::size_t span = tag.find(L"colspan=");
      if (span == std::wstring::npos) span = tag.find(L"COLSPAN=");
      n += span == std::wstring::npos ? 1 : std::wcstol(tag.c_str() + span + 8, nullptr, 10);
    }
    counts.push_back(n);
    pos = end;
  }
  return counts;
}

// The attribute names of every td tag; quoted values are skipped as a browser does.
std::vector<std::wstring> CellAttributes(const std::wstring& doc) {
  std::vector<std::wstring> names;
  for (std::size_t p = doc.find(L"<table"); (p = doc.find(L'<', p + 1)) != std::wstring::npos;) {
    if (doc.compare(p, 3, L"<td") != 0 && doc.compare(p, 3, L"<TD") != 0) continue;
    std::size_t i = p + 3;
    for (;;) {
      while (i < doc.size() && doc[i] == L' ') i++;
      if (i >= doc.size() || doc[i] == L'>') break;
      std::size_t start = i;
      while (i < doc.size() && doc[i] != L'=' && doc[i] != L' ' && doc[i] != L'>') i++;
      names.push_back(doc.substr(start, i - start));
      if (doc[i] != L'=') continue;
      i++;
      if (doc[i] == L'\'' || doc[i] == L'"') {
        i = doc.find(doc[i], i + 1);
        if (i == std::wstring::npos) return names;
        i++;
      } else {
        while (i < doc.size() && doc[i] != L' ' && doc[i] != L'>') i++;
      }
    }
  }
  return names;
}

// ---- what the programs wrote ----

// LibreOffice's CSV with every text quoted: an unquoted field is a number.
Table ReadCsv(const std::string& text) {
  Table table(1);
  Cell cell;
  bool any = false;
  for (std::size_t i = 0; i <= text.size(); i++) {
    char c = i < text.size() ? text[i] : '\n';
    if (c == '"' && !any) {
      cell.Kind = 's';
      for (i++; i < text.size(); i++) {
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') cell.Text += '"', i++;
        else if (text[i] == '"') break;
        else cell.Text += text[i];
      }
      any = true;
    } else if (c == ',' || c == '\n') {
      if (!any || (cell.Kind != 's' && cell.Text.empty())) cell.Kind = cell.Kind == 's' ? 's' : 'e';
      table.back().push_back(cell);
      cell = Cell();
      any = false;
      if (c == '\n' && i < text.size()) table.emplace_back();
    } else if (c != '\r') {
      cell.Kind = 'n';
      cell.Text += c;
      any = true;
    }
  }
  if (table.back().size() == 1 && table.back()[0].Kind == 'e') table.pop_back();
  return table;
}

std::string XmlText(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t semi = s.find(';', i);
    std::string entity = s.substr(i + 1, semi - i - 1);
    if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "amp") out += '&';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity[0] == '#') {
      long code = entity[1] == 'x' ? std::strtol(entity.c_str() + 2, nullptr, 16) : std::strtol(entity.c_str() + 1, nullptr, 10);
      out += Narrow(std::wstring(1, static_cast<wchar_t>(code)));
    }
    i = semi;
  }
  return out;
}

// gnumeric's file: <gnm:Cell Row="r" Col="c" ValueType="t"...>value</gnm:Cell>, 40 a
// number, 60 a text.
Table ReadGnumeric(const std::string& xml) {
  Table table;
  const std::string open = "<gnm:Cell ";
  for (std::size_t p = 0; (p = xml.find(open, p)) != std::string::npos; p++) {
    std::size_t tagEnd = xml.find('>', p);
    std::string tag = xml.substr(p, tagEnd - p);
    auto attr = [&](const char* name) {
      std::size_t a = tag.find(std::string(" ") + name + "=\"");
      if (a == std::string::npos) return std::string();
      a += std::strlen(name) + 3;
      return tag.substr(a, tag.find('"', a) - a);
    };
    const int row = std::atoi(attr("Row").c_str()), col = std::atoi(attr("Col").c_str());
    const std::string type = attr("ValueType");
    std::string value;
    if (tag.back() != '/') value = XmlText(xml.substr(tagEnd + 1, xml.find("</gnm:Cell>", tagEnd) - tagEnd - 1));
    if (static_cast<int>(table.size()) <= row) table.resize(row + 1);
    if (static_cast<int>(table[row].size()) <= col) table[row].resize(col + 1);
    Cell& c = table[row][col];
    c.Kind = type == "40" || type == "30" ? 'n' : value.empty() ? 'e' : 's';
    c.Text = value;
  }
  return table;
}

bool SameNumber(const std::string& a, const std::string& b) {
  char* endA;
  char* endB;
  double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
  return !*endA && !*endB && !a.empty() && !b.empty() && std::fabs(x - y) <= 1e-9 * (1 + std::fabs(y));
}

// The sheets of a gnumeric workbook, in order.
std::vector<std::string> GnumericSheets(const std::string& xml) {
  std::vector<std::string> sheets;
  for (std::size_t p = 0; (p = xml.find("<gnm:Sheet ", p)) != std::string::npos;) {
    std::size_t end = xml.find("</gnm:Sheet>", p);
    sheets.push_back(xml.substr(p, end - p));
    p = end;
  }
  return sheets;
}

// The expectations as one program shows them: dates as numbers or texts, multi-line
// cells as rows of their own or joined.
Table AsShown(Table want, bool gnumeric) {
  for (std::size_t r = 0; r < want.size(); r++) {
    for (std::size_t c = 0; c < want[r].size(); c++) {
      Cell& w = want[r][c];
      if (w.Kind == 'd') {
        if (gnumeric) w.Kind = 'n', w.Text = w.Serial;
        else w.Kind = 's';
      } else if (w.Kind == 'm') {
        w.Kind = 's';
        std::vector<std::string> lines;
        std::istringstream in(w.Text);
        for (std::string line; std::getline(in, line, '|');) lines.push_back(line);
        w.Text.clear();
        for (std::size_t i = 0; i < lines.size(); i++) {
          if (gnumeric) {
            w.Text += lines[i];
          } else if (i == 0) {
            w.Text = lines[0];
          } else {
            std::vector<Cell> below(want[r].size());
            below[c].Kind = 's';
            below[c].Text = lines[i];
            want.insert(want.begin() + static_cast<long>(r + i), below);
          }
        }
      }
    }
  }
  return want;
}

// Compares one program's table with the expectations as that program shows them.
void CompareTable(const char* name, const char* program, const Table& got, const Table& want) {
  EXPECT_EQ(want.size(), got.size()) << name << " " << program << ": rows";
  for (std::size_t r = 0; r < want.size() && r < got.size(); r++) {
    std::size_t cols = want[r].size() > got[r].size() ? want[r].size() : got[r].size();
    for (std::size_t c = 0; c < cols; c++) {
      const Cell w = c < want[r].size() ? want[r][c] : Cell();
      const Cell g = c < got[r].size() ? got[r][c] : Cell();
      const std::string where = std::string(name) + " " + program + " row " + std::to_string(r) + " col " + std::to_string(c);
      EXPECT_EQ(w.Kind, g.Kind) << where << ": \"" << g.Text << "\"";
      if (w.Kind == 'n' && g.Kind == 'n') {
        EXPECT_TRUE(SameNumber(g.Text, w.Text)) << where << ": " << g.Text << " for " << w.Text;
      } else if (w.Kind == g.Kind) {
        EXPECT_EQ(w.Text, g.Text) << where;
      }
    }
  }
}

}  // namespace

// Every td carries only the export's attributes, whatever the probes hold, and every
// row has as many cells as the fixture expects the programs to show.
TEST(ExportFiles, CellsKeepTheirShape) {
  for (const char* name : Fixtures) {
    const std::wstring doc = ExportFixture(name);
    for (const std::wstring& attr : CellAttributes(doc))
      EXPECT_TRUE(attr == L"style" || attr == L"colspan" || attr == L"COLSPAN" || attr == L"class" ||
                  attr == L"x:num" || attr == L"x:str")
          << name << ": " << Narrow(attr);
    EXPECT_EQ(L"", ScriptInHtml(doc.c_str())) << name;
    const Table want = Expected(name);
    const std::vector<int> cells = CellsPerRow(doc);
    ASSERT_EQ(want.size(), cells.size()) << name;
    for (std::size_t r = 0; r < want.size(); r++) EXPECT_EQ(static_cast<int>(want[r].size()), cells[r]) << name << " row " << r;
  }
}

TEST(ExportFiles, WriteForThePrograms) {
  const char* dir = std::getenv("ORVANO_EXPORT_OUT");
  if (!dir) GTEST_SKIP() << "ORVANO_EXPORT_OUT not set";
  for (const char* name : Fixtures) {
    const std::string utf8 = Narrow(ExportFixture(name));
    std::ofstream out(std::string(dir) + "/" + name + ".xls", std::ios::binary);
    out << utf8;
    ASSERT_TRUE(out.good()) << name;
  }
}

TEST(ExportFiles, ProgramsReadTheTables) {
  const char* dir = std::getenv("ORVANO_EXPORT_CHECK");
  if (!dir) GTEST_SKIP() << "ORVANO_EXPORT_CHECK not set";
  std::string gnm, order;
  ASSERT_TRUE(ReadFile(std::string(dir) + "/all.gnm.xml", gnm)) << "no gnumeric output";
  ASSERT_TRUE(ReadFile(std::string(dir) + "/sheets.txt", order)) << "no sheet order";
  const std::vector<std::string> sheets = GnumericSheets(gnm);
  std::istringstream names(order);
  std::size_t sheet = 0;
  for (std::string name; std::getline(names, name); sheet++) {
    const Table want = Expected(name.c_str());
    std::string csv;
    ASSERT_TRUE(ReadFile(std::string(dir) + "/" + name + ".csv", csv)) << name << ": no LibreOffice output";
    CompareTable(name.c_str(), "LibreOffice", ReadCsv(csv), AsShown(want, false));
    ASSERT_LT(sheet, sheets.size()) << name << ": no gnumeric sheet";
    CompareTable(name.c_str(), "gnumeric", ReadGnumeric(sheets[sheet]), AsShown(want, true));
  }
  EXPECT_EQ(sizeof Fixtures / sizeof Fixtures[0], sheet);
}
