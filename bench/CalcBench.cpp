// One calculation pass over a grid of N rows (default 100,000) with three column
// formulas: arithmetic on three columns, a conditional, and a percentage of the body's
// total. The reference is SQLite in memory computing the same three expressions over
// the same rows, the total as a window sum. A second grid of 2N rows gives the scaling
// of the pass.
//   build/linux/bench/CalcBench [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/Grid.h"

#if ORVANO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Each pass runs this many rounds and only the fastest one counts.
const int Rounds = 5;

// Inputs depend only on i, so both sides get the same rows; row 1 gives A = 7919 % 1000 + 1 = 920,
// B = 729, C = 0.25.
int ValueA(int i) { return (i * 7919) % 1000 + 1; }
int ValueB(int i) { return (i * 104729) % 1000; }
double ValueC(int i) { return (i % 97) * 0.25; }

std::wstring MakeGridText(int rows) {
  // The formulas match SqlitePass's query: X = A*B+C, Y the larger of A and B (&gt; is the escaped
  // '>'), P the row's A as a percentage of the column total.
  std::wstring text =
      L"<Grid><Cols><C Name='A' Type='Int'/><C Name='B' Type='Int'/><C Name='C' Type='Float'/>"
      L"<C Name='X' Type='Float' Formula='A*B+C'/><C Name='Y' Type='Int' Formula='A&gt;B ? A : B'/>"
      L"<C Name='P' Type='Float' Formula=\"A/sum('A')*100\"/></Cols><Body><B>";
  wchar_t row[128];
  for (int i = 0; i < rows; i++) {
    std::swprintf(row, 128, L"<I id='r%d' A='%d' B='%d' C='%g'/>", i, ValueA(i), ValueB(i), ValueC(i));
    text += row;
  }
  text += L"</B></Body></Grid>";
  return text;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The best of Rounds passes over a grid of rows rows; check gets a sum of the results.
double OursPass(int rows, double& check) {
  std::wstring text = MakeGridText(rows);
  // Load and Update run before the clock starts, so only the recalculation is timed.
  std::unique_ptr<TGrid> grid(new TGrid());
  const wchar_t* sources[1] = {text.c_str()};
  if (grid->Load(sources, 1) != 0) {
    std::fprintf(stderr, "cannot load the grid\n");
    std::exit(1);
  }
  grid->Update();
  double best = 1e300;
  for (int round = 0; round < Rounds; round++) {
    auto start = std::chrono::steady_clock::now();
    grid->CalcChildren(grid->Body);
    double t = Ms(std::chrono::steady_clock::now() - start);
    if (t < best) best = t;
  }
  int x = grid->Tree->GetIndex(L"X", 0), y = grid->Tree->GetIndex(L"Y", 0), p = grid->Tree->GetIndex(L"P", 0);
  check = 0;
  // Rows are the children of the single <B> page; the check adds X, Y and P of every row, as
  // SqlitePass adds its three columns.
  for (TNode* row = grid->Body->FirstChild->FirstChild; row; row = row->Next)
    check += row->GetDouble(x) + row->GetDouble(y) + row->GetDouble(p);
  return best;
}

#if ORVANO_BENCH_SQLITE
double SqlitePass(int rows, double& check) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c REAL)", nullptr, nullptr, nullptr);
  // One transaction and one prepared statement, reset and rebound per row, fill the table without
  // being timed.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
  for (int i = 0; i < rows; i++) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, ValueA(i));
    sqlite3_bind_int(insert, 3, ValueB(i));
    sqlite3_bind_double(insert, 4, ValueC(i));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  // 100.0 makes the division floating, as in P; SUM(a) OVER () gives every row the whole column's
  // total.
  sqlite3_prepare_v2(db,
                     "SELECT a*b+c, CASE WHEN a>b THEN a ELSE b END, a*100.0/SUM(a) OVER () FROM t ORDER BY id",
                     -1, &query, nullptr);
  double best = 1e300;
  for (int round = 0; round < Rounds; round++) {
    double sum = 0;
    auto start = std::chrono::steady_clock::now();
    // Fetching each row's values is inside the timed loop here.
    while (sqlite3_step(query) == SQLITE_ROW)
      sum += sqlite3_column_double(query, 0) + sqlite3_column_double(query, 1) + sqlite3_column_double(query, 2);
    sqlite3_reset(query);
    double t = Ms(std::chrono::steady_clock::now() - start);
    if (t < best) best = t;
    // check keeps the last round's sum.
    check = sum;
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return best;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  // atoi gives 0 for text that is not a number, which ends the run here.
  if (rows < 1) return 1;
  double ourCheck = 0;
  double ours = OursPass(rows, ourCheck);
#if ORVANO_BENCH_SQLITE
  double refCheck = 0;
  double ref = SqlitePass(rows, refCheck);
  std::printf("calc rows  ours %.2f ms  sqlite %.2f ms  ratio %.2f\n", ours, ref, ours / ref);
  // Relative tolerance: with refCheck 1e9, the sums may differ by up to 1000 without a line being
  // printed.
  if (std::abs(ourCheck - refCheck) > 1e-6 * std::abs(refCheck))
    std::printf("results differ: ours %.6f  sqlite %.6f\n", ourCheck, refCheck);
#else
  std::printf("calc rows  ours %.2f ms  sqlite (not built) ms  ratio -\n", ours);
#endif
  double twiceCheck = 0;
  // A linear pass gives scaling near 2; 10 ms at N and 21 ms at 2N prints 2.10.
  double twice = OursPass(2 * rows, twiceCheck);
  std::printf("scaling %.2f\n", twice / ours);
  return 0;
}
