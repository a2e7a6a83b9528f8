// Putting rows in order: sorting by a number and by a text ignoring case, a "contains"
// filter and grouping, on a grid of N rows (default 100,000) against SQLite in memory
// doing the same work on the same rows in the same run. Also how the sort scales from
// N to 2N rows, and from N/10 to N rows (`scaling 10x`).
//   build/linux/bench/RowsBench [rows]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Grid.h"
#if ORVANO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

const int Rounds = 3;
const int Groups = 100;

struct TRow {
  int Number;
  std::string Text;
  std::string Group;
};

// The same rows for both sides: random numbers, texts of 8 to 20 letters in mixed case,
// and a grouping column of Groups values.
std::vector<TRow> MakeRows(int count) {
  std::vector<TRow> rows(count);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < count; i++) {
    TRow& r = rows[i];
    r.Number = static_cast<int>(next() % 1000000);
    const int len = 8 + static_cast<int>(next() % 13);
    for (int k = 0; k < len; k++) {
      const char c = static_cast<char>('a' + next() % 26);
      r.Text += (next() & 1) ? c : static_cast<char>(c - 32);
    }
    r.Group = "grp" + std::to_string(next() % Groups);
  }
  return rows;
}

std::unique_ptr<TGrid> MakeGrid(const std::vector<TRow>& rows) {
  std::wstring data =
      L"<Grid><Cfg Sorting='1'/><Cols><C Name='N' Type='Int'/><C Name='T' Type='Text'/><C Name='G' Type='Text'/>"
      L"</Cols><Def><D Name='R' CanFilter='1' CanGroup='1'/><D Name='Group' Group='1'/></Def>"
      L"<Head><I Kind='Filter' id='F'/></Head><Body><B>";
  for (size_t i = 0; i < rows.size(); i++) {
    const TRow& r = rows[i];
    data += L"<I id='" + std::to_wstring(i) + L"' N='" + std::to_wstring(r.Number) + L"' T='" +
            std::wstring(r.Text.begin(), r.Text.end()) + L"' G='" + std::wstring(r.Group.begin(), r.Group.end()) +
            L"'/>";
  }
  data += L"</B></Body></Grid>";
  std::unique_ptr<TGrid> grid(new TGrid());
  const wchar_t* sources[1] = {data.c_str()};
  if (grid->Load(sources, 1) != 0) {
    std::fprintf(stderr, "the grid cannot be loaded\n");
    std::exit(1);
  }
  grid->Update();
  return grid;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Best time of Rounds runs of work, each after prepare (not timed).
double Best(const std::function<void()>& prepare, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < Rounds; i++) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, Ms(std::chrono::steady_clock::now() - start));
  }
  return best;
}

// The first page's rows back in the order they were loaded in.
void Relink(TNode* page, const std::vector<TNode*>& order) {
  TNode* prev = nullptr;
  for (TNode* row : order) {
    row->Prev = prev;
    if (prev) prev->Next = row;
    else page->FirstChild = row;
    prev = row;
  }
  if (prev) prev->Next = nullptr;
  page->LastChild = prev;
}

struct TOurs {
  std::unique_ptr<TGrid> Grid;
  std::vector<TNode*> Order;
  explicit TOurs(const std::vector<TRow>& rows) : Grid(MakeGrid(rows)) {
    for (TNode* r = Grid->Body->FirstChild->FirstChild; r; r = r->Next) Order.push_back(r);
  }
  double Sort(const wchar_t* col) {
    return Best(
        [&] {
          Relink(Grid->Body->FirstChild, Order);
          Grid->Cfg->SetString(L"Sort", col);
          Grid->UpdateSort();
        },
        [&] { Grid->Sort(); });
  }
  double Filter() {
    TNode* f = Grid->Tree->GetRowById(L"F");
    const double t = Best(
        [&] {
          // From the loaded order, as every other step: the text sort before left the
          // rows scattered over the heap, which SQLite's table, read in its own order,
          // is not.
          Relink(Grid->Body->FirstChild, Order);
          f->SetString(L"T", L"abc");
          f->SetInt(L"T", L"Filter", 11);
        },
        [&] {
          Grid->UpdateFilter();
          Grid->Filter();
        });
    f->SetNull(L"T");
    Grid->UpdateFilter();
    Grid->Filter();
    return t;
  }
  double Group() {
    Grid->Ungroup();
    Relink(Grid->Body->FirstChild, Order);
    return Best(
        [&] {
          Grid->Ungroup();
          Grid->Cfg->SetString(L"Group", L"G");
        },
        [&] {
          Grid->UpdateGroup();
          Grid->Group();
        });
  }
};

#if ORVANO_BENCH_SQLITE
struct TSqlite {
  sqlite3* Db = nullptr;
  explicit TSqlite(const std::vector<TRow>& rows) {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, t TEXT, g TEXT); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
    for (size_t i = 0; i < rows.size(); i++) {
      sqlite3_bind_int(insert, 1, static_cast<int>(i));
      sqlite3_bind_int(insert, 2, rows[i].Number);
      sqlite3_bind_text(insert, 3, rows[i].Text.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, rows[i].Group.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSqlite() { sqlite3_close(Db); }
  // Runs a query to its end, reading the first column of every row; the rows read.
  double Run(const char* sql, long* rowsRead = nullptr) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Db, sql, -1, &st, nullptr);
    long n = 0;
    const double t = Best([&] { sqlite3_reset(st); n = 0; },
                          [&] {
                            std::vector<int> ids;
                            while (sqlite3_step(st) == SQLITE_ROW) {
                              ids.push_back(sqlite3_column_int(st, 0));
                              n++;
                            }
                          });
    sqlite3_finalize(st);
    if (rowsRead) *rowsRead = n;
    return t;
  }
};
#endif

void Line(const char* step, double ours, double reference) {
  if (reference > 0)
    std::printf("%-12s  ours %.1f ms  sqlite %.1f ms  ratio %.2f\n", step, ours, reference, ours / reference);
  else
    std::printf("%-12s  ours %.1f ms  sqlite - ms  ratio -\n", step, ours);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const std::vector<TRow> rows = MakeRows(count);
  TOurs ours(rows);
  const double sortNumber = ours.Sort(L"N");
  const double sortText = ours.Sort(L"T");
  const double filter = ours.Filter();
  const double group = ours.Group();
  double refNumber = 0, refText = 0, refFilter = 0, refGroup = 0;
#if ORVANO_BENCH_SQLITE
  {
    TSqlite db(rows);
    refNumber = db.Run("SELECT id FROM t ORDER BY n");
    refText = db.Run("SELECT id FROM t ORDER BY t COLLATE NOCASE");
    refFilter = db.Run("SELECT count(*) FROM t WHERE t LIKE '%abc%'");
    refGroup = db.Run("SELECT count(*), g FROM t GROUP BY g");
  }
#endif
  Line("sort number", sortNumber, refNumber);
  Line("sort text", sortText, refText);
  Line("filter", filter, refFilter);
  Line("group", group, refGroup);

  // The sort (both keys) at twice the rows over its time at the given rows, and its
  // time at the given rows over its time at a tenth of them.
  const double both = sortNumber + sortText;
  {
    TOurs twice(MakeRows(2 * count));
    const double doubled = twice.Sort(L"N") + twice.Sort(L"T");
    std::printf("scaling %.2f\n", doubled / both);
  }
  if (count >= 10) {
    TOurs tenth(MakeRows(count / 10));
    const double small = tenth.Sort(L"N") + tenth.Sort(L"T");
    std::printf("scaling 10x %.2f\n", both / small);
  }
  return 0;
}
