// The answers a browser and a host read back, on a grid of N rows (default 100,000):
//   first body  GetBody under server paging, sorted by a number column, pages of 100,
//               against SQLite in memory answering the first 100 rows of that order
//   page        the median GetPage of a page in the middle, against SQLite answering the
//               same 100 rows (LIMIT 100 OFFSET ...; it sorts again for every page)
//   data        GetData of the whole grid, against pugixml saving the same document to
//               a string (UTF-8), and beside it as wide characters, the same form
//               GetData answers in
//   scaling     the first body at twice the rows over its time at the given rows
//   hostile body  in a process of its own, after a first body: a body request made of
//               32,000 change rows, each bringing another new attribute name (the text
//               of SaveBench's hostile upload, about 1 MB); its time, how far the
//               resident high-water mark rises over the call, and the time's ratio to
//               the first body's
//   hostile repeats  each in a process of its own: one row id repeated by every element
//               of a text, each element bringing an attribute name of its own (the
//               reader merges each into the rows of that id before it), as a body
//               request (20,000 elements, about 440 KB), as a grid's data (CreateGrid,
//               20,000) and under Filters naming the grid's one filter row (30,000,
//               about 680 KB) through GetBody and through UpdateGrid; the time of the
//               call and how far the resident high-water mark rises over it
//   build/linux/bench/AnswerBench [rows]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChildPeak.h"
#include "engine/Grid.h"
#include "store/System.h"
#include "store/UTF.h"

#if ORVANO_BENCH_SQLITE
#include <sqlite3.h>
#endif
#if ORVANO_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

const int PageLength = 100;

struct TRow {
  int A;
  std::wstring B;
  double C;
};

std::vector<TRow> MakeRows(int rows) {
  std::vector<TRow> list(static_cast<size_t>(rows));
  for (int i = 0; i < rows; i++) {
    // A runs through the rows in a scattered order, so that the sort has work to do.
    list[i].A = static_cast<int>((static_cast<long long>(i) * 7919 + 13) % rows);
    list[i].B = L"name " + std::to_wstring(i % 977);
    list[i].C = i % 1000 + 0.5;
  }
  return list;
}

// filters: the grid has a filter row.
std::wstring MakeGridText(const std::vector<TRow>& rows, bool filters = false) {
  std::wstring text = L"<Grid><Cfg id='Bench' Paging='3' PageLength='" + std::to_wstring(PageLength) +
                      L"' Sorting='1'/><IO Session='bench'/>"
                      L"<Cols><C Name='A' Type='Int'/><C Name='B' Type='Text'/><C Name='C' Type='Float'/></Cols>";
  if (filters) text += L"<Filters><I id='Filter'/></Filters>";
  text += L"<Body><B>";
  for (size_t i = 0; i < rows.size(); i++)
    text += L"<I id='r" + std::to_wstring(i) + L"' A='" + std::to_wstring(rows[i].A) + L"' B='" + rows[i].B +
            L"' C='" + std::to_wstring(static_cast<int>(rows[i].C)) + L".5'/>";
  text += L"</B></Body></Grid>";
  return text;
}

std::unique_ptr<TGrid> LoadGrid(const std::wstring& text) {
  std::unique_ptr<TGrid> grid(new TGrid());
  const wchar_t* sources[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, text.c_str()};
  if (grid->Load(sources, 6) != 0) {
    std::fprintf(stderr, "load failed\n");
    std::exit(1);
  }
  grid->Update();
  return grid;
}

double Ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Line(const char* step, double ours, const char* reference, double theirs) {
  if (theirs > 0)
    std::printf("%-10s  ours %.3f ms  %s %.3f ms  ratio %.3f\n", step, ours, reference, theirs, ours / theirs);
  else
    std::printf("%-10s  ours %.3f ms  %s n/a\n", step, ours, reference);
  std::fflush(stdout);
}

#if ORVANO_BENCH_SQLITE
// The rows in a table of an in-memory database, without an index: the order is made
// by each query, as the grid makes it by sorting.
sqlite3* MakeTable(const std::vector<TRow>& rows) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(id TEXT, A INTEGER, B TEXT, C REAL); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
  for (size_t i = 0; i < rows.size(); i++) {
    const std::string id = "r" + std::to_string(i);
    const std::string b(rows[i].B.begin(), rows[i].B.end());
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, rows[i].A);
    sqlite3_bind_text(insert, 3, b.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, rows[i].C);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// One page of the order: every column of its rows read as the answer would need them.
double QueryPage(sqlite3* db, int offset) {
  auto start = std::chrono::steady_clock::now();
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, A, B, C FROM t ORDER BY A LIMIT ? OFFSET ?", -1, &query, nullptr);
  sqlite3_bind_int(query, 1, PageLength);
  sqlite3_bind_int(query, 2, offset);
  size_t bytes = 0;
  int rows = 0;
  while (sqlite3_step(query) == SQLITE_ROW) {
    for (int c = 0; c < 4; c++) bytes += static_cast<size_t>(sqlite3_column_bytes(query, c)) + (sqlite3_column_text(query, c) ? 1 : 0);
    rows++;
  }
  sqlite3_finalize(query);
  const double ms = Ms(start);
  if (rows != PageLength || !bytes) {
    std::fprintf(stderr, "query answered %d rows\n", rows);
    std::exit(1);
  }
  return ms;
}
#endif

#if ORVANO_BENCH_PUGIXML
struct TStringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

// Saved in the wide encoding, pugixml hands over whole wchar_t units; the text is
// reserved at the answer's length first, so that growing it costs the reference nothing.
struct TWideWriter : pugi::xml_writer {
  std::wstring Text;
  void write(const void* data, size_t size) override {
    Text.append(static_cast<const wchar_t*>(data), size / sizeof(wchar_t));
  }
};
#endif

// The best time of the first body (GetBody sorted by A) over rounds, each on a freshly
// loaded grid; grid keeps the last one.
double FirstBody(const std::wstring& text, int rows, int rounds, std::unique_ptr<TGrid>& grid) {
  double best = 1e30;
  for (int round = 0; round < rounds; round++) {
    grid.reset();
    grid = LoadGrid(text);
    auto start = std::chrono::steady_clock::now();
    wchar_t* answer = grid->GetBody(L"<Grid><Cfg Sort='A'/></Grid>", nullptr);
    best = std::min(best, Ms(start));
    if (!answer || grid->Body->GetChildCount() != (rows + PageLength - 1) / PageLength) {
      std::fprintf(stderr, "first body failed\n");
      std::exit(1);
    }
    TextFree(answer);
  }
  return best;
}

// The hostile upload's text sent as a body request, in a child process: its time in ms
// and the rise of the resident high-water mark over the call in MB.
bool HostileBody(const std::wstring& text, double& ms, double& peakMb) {
  const std::wstring request = bench::HostileChanges();
  return bench::InChild(
      [&](double out[2]) {
        std::unique_ptr<TGrid> grid = LoadGrid(text);
        wchar_t* first = grid->GetBody(L"<Grid><Cfg Sort='A'/></Grid>", nullptr);
        if (!first) return;
        TextFree(first);
        const double base = bench::PeakBase();
        auto start = std::chrono::steady_clock::now();
        wchar_t* answer = grid->GetBody(request.c_str(), nullptr);
        out[0] = Ms(start);
        out[1] = bench::ResidentMb("VmHWM:") - base;
        if (answer) TextFree(answer);
      },
      ms, peakMb);
}

// count elements of one id, each with a name of its own, inside a section, as the
// text of a grid, a request or data: <Grid><section><I id="x" N0="1"/>...
std::wstring Repeats(const wchar_t* section, int count, bool pages) {
  std::wstring text = L"<Grid><";
  text += section;
  text += pages ? L"><B>" : L">";
  for (int i = 0; i < count; i++) text += L"<I id=\"x\" N" + std::to_wstring(i) + L"=\"1\"/>";
  text += pages ? L"</B></" : L"</";
  text += section;
  text += L"></Grid>";
  return text;
}

// One shape of repeated ids in a child process: shape 0 a body request, 1 a grid's
// data, 2 a filter request through GetBody, 3 the same through UpdateGrid.
bool HostileRepeats(int shape, const std::wstring& text, double& ms, double& peakMb) {
  const std::wstring request = shape == 0   ? Repeats(L"Changes", 20000, false)
                               : shape == 1 ? Repeats(L"Body", 20000, true)
                                            : Repeats(L"Filters", 30000, false);
  return bench::InChild(
      [&](double out[2]) {
        std::unique_ptr<TGrid> grid;
        if (shape != 1) {
          grid = LoadGrid(text);
          wchar_t* first = grid->GetBody(L"<Grid><Cfg Sort='A'/></Grid>", nullptr);
          if (!first) return;
          TextFree(first);
        }
        const double base = bench::PeakBase();
        auto start = std::chrono::steady_clock::now();
        wchar_t* answer = nullptr;
        bool done = true;
        if (shape == 1) {
          grid.reset(new TGrid());
          const wchar_t* sources[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, request.c_str()};
          done = grid->Load(sources, 6) == 0;
          if (done) grid->Update();
        } else if (shape == 3) {
          done = grid->UpdateGrid(request.c_str()) == 0;
        } else {
          answer = grid->GetBody(request.c_str(), nullptr);
          done = answer != nullptr;
        }
        out[0] = Ms(start);
        out[1] = bench::ResidentMb("VmHWM:") - base;
        if (answer) TextFree(answer);
        if (!done) out[0] = -1;
      },
      ms, peakMb);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
  const std::vector<TRow> data = MakeRows(rows);
  const std::wstring text = MakeGridText(data);
  std::printf("AnswerBench: %d rows, pages of %d\n", rows, PageLength);

  // First body: each round on a freshly loaded grid.
  const int rounds = 3;
  std::unique_ptr<TGrid> grid;
  const double bodyBest = FirstBody(text, rows, rounds, grid);
  const int middle = grid->Body->GetChildCount() / 2;

  // Pages in the middle of the sorted body.
  const std::wstring pageRequest = L"<Grid><Body><B Pos='" + std::to_wstring(middle) + L"'/></Body></Grid>";
  std::vector<double> pageTimes;
  for (int i = 0; i < 101; i++) {
    auto start = std::chrono::steady_clock::now();
    wchar_t* answer = grid->GetPage(pageRequest.c_str(), nullptr);
    pageTimes.push_back(Ms(start));
    if (!answer) {
      std::fprintf(stderr, "page failed\n");
      return 1;
    }
    TextFree(answer);
  }

  // The whole grid as data; the reference saves the same document.
  double dataBest = 1e30, pugiBest = 0, pugiWideBest = 0;
  for (int round = 0; round < 5; round++) {
    int length = 0;
    auto start = std::chrono::steady_clock::now();
    wchar_t* answer = grid->GetData(112, &length);
    dataBest = std::min(dataBest, Ms(start));
    if (!answer) {
      std::fprintf(stderr, "data failed\n");
      return 1;
    }
#if ORVANO_BENCH_PUGIXML
    if (round == 0) {
      size_t bytes = 0;
      char* utf8 = ToUTF8(answer, static_cast<size_t>(length), &bytes);
      pugi::xml_document doc;
      if (!doc.load_buffer(utf8, bytes)) {
        std::fprintf(stderr, "pugixml cannot read the data answer\n");
        return 1;
      }
      TextFree(utf8);
      pugiBest = 1e30;
      for (int k = 0; k < 5; k++) {
        TStringWriter writer;
        auto begin = std::chrono::steady_clock::now();
        doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        pugiBest = std::min(pugiBest, Ms(begin));
      }
      pugiWideBest = 1e30;
      for (int k = 0; k < 5; k++) {
        TWideWriter writer;
        writer.Text.reserve(static_cast<size_t>(length) + 16);
        auto begin = std::chrono::steady_clock::now();
        doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_wchar);
        pugiWideBest = std::min(pugiWideBest, Ms(begin));
      }
    }
#endif
    TextFree(answer);
  }
  grid.reset();

  double sqlBody = 0, sqlPage = 0;
#if ORVANO_BENCH_SQLITE
  sqlite3* db = MakeTable(data);
  sqlBody = 1e30;
  for (int k = 0; k < rounds; k++) sqlBody = std::min(sqlBody, QueryPage(db, 0));
  std::vector<double> sqlPages;
  for (int k = 0; k < 5; k++) sqlPages.push_back(QueryPage(db, middle * PageLength));
  sqlPage = Median(sqlPages);
  sqlite3_close(db);
#endif
  Line("first body", bodyBest, "sqlite", sqlBody);
  Line("page", Median(pageTimes), "sqlite", sqlPage);
  Line("data", dataBest, "pugixml", pugiBest);
  Line("data wide", dataBest, "pugixml-wide", pugiWideBest);

  // The first body at twice the rows.
  {
    const std::wstring twice = MakeGridText(MakeRows(2 * rows));
    std::unique_ptr<TGrid> big;
    const double doubled = FirstBody(twice, 2 * rows, rounds, big);
    std::printf("scaling     %.2f\n", doubled / bodyBest);
  }
  double hostile = 0, peak = 0;
  if (HostileBody(text, hostile, peak))
    std::printf("hostile body  ours %.1f ms  peak %.1f MB  ratio %.2f\n", hostile, peak, hostile / bodyBest);
  else
    std::printf("hostile body  failed\n");
  const std::wstring filtered = MakeGridText(data, true);
  const char* const shapes[] = {"body", "grid", "filters", "filters update"};
  for (int shape = 0; shape < 4; shape++) {
    double ms = 0, peakMb = 0;
    if (HostileRepeats(shape, filtered, ms, peakMb))
      std::printf("hostile repeats %s  ours %.1f ms  peak %.1f MB\n", shapes[shape], ms, peakMb);
    else
      std::printf("hostile repeats %s  failed\n", shapes[shape]);
    std::fflush(stdout);
  }
  return 0;
}
