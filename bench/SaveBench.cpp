// One upload of changes to a loaded grid: values changed, rows added (half of them
// with taken ids), deleted and moved, 10% of the rows in all, in one Save; against
// SQLite applying the same updates, inserts and deletes in one transaction on an
// indexed table. Prints the ratio and how the time grows from N to 2N rows.
// Then a hostile upload in a process of its own: 32,000 change rows to rows of the
// same grid, each bringing another new attribute name (about 1 MB), with the time, how
// far the resident high-water mark rises over the call, and the time's ratio to the
// 10% upload's. Then, the same way, two more shapes on a small grid: `hostile copies`,
// 20 change rows that each copy the rows below row 1 into a new row below it, and
// `hostile ids`, a new row with an id of 20,000 digits and then 4,000 new rows of a
// taken id; and hostile moves (a row of 100,000 children moved 20,000 times) and sorted
// moves (20,000 moves among 100,000 rows of equal keys standing sorted); and one sorted
// move (a million rows standing sorted, one row dragged per upload) against a plain
// value change of the same grid.
// Then 20,000 moves in one upload to a million rows standing sorted, pattern by pattern
// (after one row, each before the last moved, places in turn, page ends...), against the
// same upload to the grid standing unsorted.
//   build/linux/bench/SaveBench [rows]      (default 100,000)
//   build/linux/bench/SaveBench moves       (the steps of moves alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChildPeak.h"
#include "engine/Grid.h"

#if defined(ORVANO_BENCH_SQLITE)
#include <sqlite3.h>
#endif

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Row ids are 1..rows, so that the decimal id scheme sees them.
std::wstring GridText(int rows) {
  std::wstring text =
      L"<Grid><Cfg IdChars='0123456789' NumberId='1'/>"
      L"<Cols><C Name='A' Type='Int'/><C Name='B' Type='Text'/><C Name='C' Type='Int' Formula='A*2'/></Cols>"
      L"<Def><D Name='R' Kind='Data'/></Def><Body><B>";
  for (int i = 1; i <= rows; i++)
    text += L"<I id='" + std::to_wstring(i) + L"' A='" + std::to_wstring(i) + L"' B='text " +
            std::to_wstring(i % 977) + L"'/>";
  text += L"</B></Body></Grid>";
  return text;
}

// One change of the upload, as both sides apply it.
struct Change {
  enum Kind { Value, Add, Delete, Move } kind;
  int id;
  int other;  // Add: the row it goes before; Move: the row it goes before
  int value;
};

// 10% of the rows: 4% values, 2% added (every other one with a taken id), 2% deleted,
// 2% moved; every row is touched at most once, deterministic.
std::vector<Change> MakeChanges(int rows) {
  std::vector<Change> changes;
  const int n = rows / 10;
  unsigned seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 0x7FFFFF; };
  std::vector<char> used(rows + 1, 0);
  auto pick = [&]() {
    for (;;) {
      int id = 1 + static_cast<int>(next() % static_cast<unsigned>(rows));
      if (!used[id]) {
        used[id] = 1;
        return id;
      }
    }
  };
  for (int i = 0; i < n; i++) {
    const int slot = i % 5;
    Change c;
    if (slot < 2) {
      c = {Change::Value, pick(), 0, static_cast<int>(next() % 100000)};
    } else if (slot == 2) {
      // Taken ids collide with rows that stay untouched otherwise.
      int id = (i / 5) % 2 ? rows + 1 + i : pick();
      c = {Change::Add, id, pick(), static_cast<int>(next() % 100000)};
    } else if (slot == 3) {
      c = {Change::Delete, pick(), 0, 0};
    } else {
      int id = pick();
      c = {Change::Move, id, pick(), 0};
    }
    changes.push_back(c);
  }
  return changes;
}

std::wstring UploadText(const std::vector<Change>& changes) {
  std::wstring text = L"<Grid><Changes>";
  for (const Change& c : changes) {
    std::wstring id = std::to_wstring(c.id);
    switch (c.kind) {
      case Change::Value:
        text += L"<I id='" + id + L"' A='" + std::to_wstring(c.value) + L"' Changed='1'/>";
        break;
      case Change::Add:
        text += L"<I id='" + id + L"' Added='1' Next='" + std::to_wstring(c.other) + L"' A='" +
                std::to_wstring(c.value) + L"' B='new'/>";
        break;
      case Change::Delete:
        text += L"<I id='" + id + L"' Deleted='1'/>";
        break;
      case Change::Move:
        text += L"<I id='" + id + L"' Moved='1' Next='" + std::to_wstring(c.other) + L"'/>";
        break;
    }
  }
  text += L"</Changes></Grid>";
  return text;
}

// The best time of one Save over rounds fresh grids.
double TimeOurs(const std::wstring& grid, const std::wstring& upload, int rounds, int& result) {
  double best = 1e9;
  for (int r = 0; r < rounds; r++) {
    TGrid* g = new TGrid();
    const wchar_t* sources[6] = {nullptr, nullptr, grid.c_str(), nullptr, nullptr, nullptr};
    if (g->Load(sources, 6) != 0) {
      std::fprintf(stderr, "load failed\n");
      std::exit(1);
    }
    g->Update();
    auto start = std::chrono::steady_clock::now();
    result = g->Save(upload.c_str(), 0);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    delete g;
  }
  return best;
}

// Uploads that a hostile browser may send one after another to a grid, in a child
// process, after the body request first when one is given: the time of all the Saves and
// the rise of the resident high-water mark.
bool TimeHostileUploads(const std::wstring& grid, const std::vector<std::wstring>& uploads, double& seconds,
                        double& peakMb, const wchar_t* first = nullptr) {
  return bench::InChild(
      [&](double out[2]) {
        TGrid* g = new TGrid();
        const wchar_t* sources[6] = {nullptr, nullptr, grid.c_str(), nullptr, nullptr, nullptr};
        if (g->Load(sources, 6) != 0) return;
        g->Update();
        if (first) TextFree(g->GetBody(first, nullptr));
        const double base = bench::PeakBase();
        auto start = std::chrono::steady_clock::now();
        for (const std::wstring& upload : uploads) g->Save(upload.c_str(), 0);
        out[0] = Seconds(std::chrono::steady_clock::now() - start);
        out[1] = bench::ResidentMb("VmHWM:") - base;
      },
      seconds, peakMb);
}

// Times one upload to grid in a child process (first: a request answered before it) and
// prints its line: the time and the rise of the resident high-water mark.
void ReportUpload(const char* step, const std::wstring& grid, const std::wstring& upload,
                  const wchar_t* first = nullptr) {
  double seconds = 0, peak = 0;
  if (TimeHostileUploads(grid, {upload}, seconds, peak, first))
    std::printf("%s  ours %.1f ms  peak %.1f MB\n", step, seconds * 1000, peak);
  else
    std::printf("%s  failed\n", step);
}

// Hostile moves: row 1 holds 100,000 children, and 20,000 change rows move it before
// row 2 and row 3 in turn (about 600 KB).
void HostileMoves() {
  std::wstring grid = L"<Grid><Def><D Name='R' Kind='Data'/></Def><Body><B><I id='1'>";
  for (int i = 0; i < 100000; i++) grid += L"<I id='c" + std::to_wstring(i) + L"'/>";
  grid += L"</I><I id='2'/><I id='3'/></B></Body></Grid>";
  std::wstring upload = L"<Grid><Changes>";
  for (int i = 0; i < 20000; i++) upload += i % 2 ? L"<I id='1' Moved='1' Next='3'/>" : L"<I id='1' Moved='1' Next='2'/>";
  upload += L"</Changes></Grid>";
  ReportUpload("hostile moves", grid, upload);
}

// Sorted moves: 100,000 rows of one value in the sort column, standing sorted by it
// under server paging; 20,000 change rows move rows before others among them.
void SortedMoves() {
  std::wstring grid = L"<Grid><Cfg Paging='3' Sorting='1'/><Cols><C Name='A' Type='Int'/></Cols><Body><B>";
  for (int i = 1; i <= 100000; i++) grid += L"<I id='" + std::to_wstring(i) + L"' A='1'/>";
  grid += L"</B></Body></Grid>";
  std::wstring upload = L"<Grid><Changes>";
  unsigned seed = 777;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, 1 + (seed >> 8) % 100000; };
  for (int i = 0; i < 20000; i++) {
    const unsigned row = next(), before = next();
    if (row == before) continue;
    upload += L"<I id='" + std::to_wstring(row) + L"' Moved='1' Next='" + std::to_wstring(before) + L"'/>";
  }
  upload += L"</Changes></Grid>";
  ReportUpload("sorted moves", grid, upload, L"<Grid><Cfg Sort='A'/></Grid>");
}

// Page-end moves: 100,000 rows of one value standing grouped by it (one group row
// holds them all, in the first page) and sorted; 20,000 change rows append rows to that
// page (about 700 KB). The page is read once an upload, not once a move.
void PageEndMoves() {
  std::wstring grid =
      L"<Grid><Cfg Paging='3' Sorting='1' Grouping='1'/><Cols><C Name='K' Type='Text' GroupSingle='1'/>"
      L"<C Name='A' Type='Int'/></Cols><Def><D Name='R' CanGroup='1'/><D Name='Group' Group='1'/></Def><Body><B>";
  for (int i = 1; i <= 100000; i++) grid += L"<I id='" + std::to_wstring(i) + L"' K='x' A='1'/>";
  grid += L"</B></Body></Grid>";
  std::wstring upload = L"<Grid><Changes>";
  for (int i = 0; i < 20000; i++) upload += L"<I id='" + std::to_wstring(1 + i * 7 % 100000) + L"' Moved='1' Parent='0'/>";
  upload += L"</Changes></Grid>";
  ReportUpload("page-end moves", grid, upload, L"<Grid><Cfg Group='K' Sort='A'/></Grid>");
}

// One sorted move: a million rows standing sorted under server paging, then uploads of
// one change row each, alternately a drag (a row moved before another of its key) and a
// plain value change; the mean time of each kind. A drag costs what it brings, not the
// grid.
void OneSortedMove() {
  const int rows = 1000000, uploads = 20;
  std::wstring grid = L"<Grid><Cfg Paging='3' Sorting='1'/><Cols><C Name='A' Type='Int'/><C Name='B' Type='Int'/></Cols><Body><B>";
  for (int i = 1; i <= rows; i++) grid += L"<I id='" + std::to_wstring(i) + L"' A='" + std::to_wstring(i % 1000) + L"'/>";
  grid += L"</B></Body></Grid>";
  double out[2] = {-1, -1};
  bench::InChild(
      [&](double result[2]) {
        TGrid* g = new TGrid();
        const wchar_t* sources[6] = {nullptr, nullptr, grid.c_str(), nullptr, nullptr, nullptr};
        if (g->Load(sources, 6) != 0) return;
        g->Update();
        TextFree(g->GetBody(L"<Grid><Cfg Sort='A'/></Grid>", nullptr));
        double moves = 0, values = 0;
        for (int i = 0; i < uploads; i++) {
          // Rows 1000 apart share a key.
          const int row = 1 + (i * 7919) % (rows - 1000);
          const std::wstring move = L"<Grid><Changes><I id='" + std::to_wstring(row) + L"' Moved='1' Next='" +
                                    std::to_wstring(row + 1000) + L"'/></Changes></Grid>";
          const std::wstring value = L"<Grid><Changes><I id='" + std::to_wstring(row) + L"' B='" + std::to_wstring(i) +
                                     L"'/></Changes></Grid>";
          auto start = std::chrono::steady_clock::now();
          g->Save(move.c_str(), 0);
          auto middle = std::chrono::steady_clock::now();
          g->Save(value.c_str(), 0);
          auto end = std::chrono::steady_clock::now();
          moves += Seconds(middle - start);
          values += Seconds(end - middle);
        }
        result[0] = moves / uploads;
        result[1] = values / uploads;
      },
      out[0], out[1]);
  if (out[0] >= 0 && out[1] > 0)
    std::printf("one sorted move  ours %.3f ms  value change %.3f ms  ratio %.1f\n", out[0] * 1000, out[1] * 1000,
                out[0] / out[1]);
  else
    std::printf("one sorted move  failed\n");
}

// Patterns of many moves in one upload: a million rows of one key under server paging
// (pages of 100), standing sorted by that key, and for reference the same grid standing
// unsorted; each pattern's upload of 20,000 moves is timed on a freshly loaded grid of
// each (a grid forked off a loaded one would time the copying of its pages). Whatever the
// pattern, a move costs about what it costs unsorted, not more the more moves went to its
// place before.
struct MovePattern {
  const char* name;
  std::wstring upload;
};

std::vector<MovePattern> MovePatterns(int rows, int moves, bool sevenths = false) {
  // Moved rows are spread over the grid, never one of the anchors (ids 1 to 16), nor
  // with sevenths a row of a multiple of 7 (those have no id then).
  auto moved = [rows, sevenths](int i) {
    const long long row = 17 + (static_cast<long long>(i) * 49999) % (rows - 17);
    return std::to_wstring(sevenths && row % 7 == 0 ? row + 1 : row);
  };
  auto upload = [moves](const std::function<std::wstring(int)>& row) {
    std::wstring text = L"<Grid><Changes>";
    for (int i = 0; i < moves; i++) text += row(i);
    return text + L"</Changes></Grid>";
  };
  auto move = [](const std::wstring& id, const wchar_t* attr, const std::wstring& anchor) {
    return L"<I id='" + id + L"' Moved='1' " + attr + L"='" + anchor + L"'/>";
  };
  // Rows 1 and 2 stand side by side: after 1 and before 2 is one place.
  std::vector<MovePattern> list;
  list.push_back({"after one row", upload([&](int i) { return move(moved(i), L"Prev", L"1"); })});
  list.push_back({"before one row", upload([&](int i) { return move(moved(i), L"Next", L"2"); })});
  list.push_back({"one place from either side",
                  upload([&](int i) { return i % 2 ? move(moved(i), L"Next", L"2") : move(moved(i), L"Prev", L"1"); })});
  list.push_back({"each before the last moved",
                  upload([&](int i) { return move(moved(i), L"Next", i ? moved(i - 1) : L"2"); })});
  list.push_back({"each after the last moved",
                  upload([&](int i) { return move(moved(i), L"Prev", i ? moved(i - 1) : L"1"); })});
  list.push_back({"two places in turn", upload([&](int i) { return move(moved(i), L"Prev", std::to_wstring(1 + i % 2 * 8)); })});
  list.push_back({"eight places in turn", upload([&](int i) { return move(moved(i), L"Prev", std::to_wstring(1 + i % 8 * 2)); })});
  // Every third change deletes the row moved just before, whose key then lies among the
  // keys that the next moves make room between.
  list.push_back({"with deletes between", upload([&](int i) {
                    return i % 3 == 2 ? L"<I id='" + moved(i - 1) + L"' Deleted='1'/>" : move(moved(i), L"Prev", L"1");
                  })});
  list.push_back({"no place", upload([&](int i) { return L"<I id='" + moved(i) + L"' Moved='1'/>"; })});
  list.push_back({"page ends", upload([&](int i) {
                    return L"<I id='" + moved(i) + L"' Moved='1' Parent='" + std::to_wstring(i % 8 * 1250) + L"'/>";
                  })});
  return list;
}

// The patterns' uploads timed on the grid of text standing sorted and unsorted; label
// goes after each pattern's name.
void TimeMovePatterns(const std::wstring& text, const std::vector<MovePattern>& patterns, const char* label) {
  const wchar_t* requests[2] = {L"<Grid><Cfg Sort='A'/></Grid>", L"<Grid><Cfg/></Grid>"};
  for (const MovePattern& pattern : patterns) {
    double times[2] = {-1, -1};
    for (int g = 0; g < 2; g++) {
      TGrid* grid = new TGrid();
      const wchar_t* sources[6] = {nullptr, nullptr, text.c_str(), nullptr, nullptr, nullptr};
      if (grid->Load(sources, 6) == 0) {
        grid->Update();
        TextFree(grid->GetBody(requests[g], nullptr));
        auto start = std::chrono::steady_clock::now();
        grid->Save(pattern.upload.c_str(), 0);
        times[g] = Seconds(std::chrono::steady_clock::now() - start);
      }
      delete grid;
    }
    if (times[0] >= 0 && times[1] > 0)
      std::printf("sorted moves, %s%s  ours %.1f ms  unsorted %.1f ms  ratio %.2f\n", pattern.name, label,
                  times[0] * 1000, times[1] * 1000, times[0] / times[1]);
    else
      std::printf("sorted moves, %s%s  failed\n", pattern.name, label);
    std::fflush(stdout);
  }
}

void ManyMovePatterns() {
  const int rows = 1000000, moves = 20000;
  // With sevenths every 7th row past the places has no id, so that no id finds its key:
  // the moves dropped at one place still cost what they cost unsorted.
  auto gridText = [rows](bool sevenths) {
    std::wstring text = L"<Grid><Cfg Paging='3' Sorting='1' PageLength='100'/><Cols><C Name='A' Type='Int'/></Cols><Body><B>";
    for (int i = 1; i <= rows; i++)
      text += sevenths && i > 16 && i % 7 == 0 ? std::wstring(L"<I A='1'/>") : L"<I id='" + std::to_wstring(i) + L"' A='1'/>";
    return text + L"</B></Body></Grid>";
  };
  TimeMovePatterns(gridText(false), MovePatterns(rows, moves), "");
  const std::wstring text = gridText(true);
  for (int count : {20000, 40000}) {
    const std::string label = ", every 7th row without id, " + std::to_string(count) + " moves";
    std::vector<MovePattern> patterns;
    for (MovePattern& pattern : MovePatterns(rows, count, true)) {
      const std::string name = pattern.name;
      if (name == "after one row" || name == "before one row" || name == "each before the last moved" ||
          name == "two places in turn")
        patterns.push_back(std::move(pattern));
    }
    TimeMovePatterns(text, patterns, label.c_str());
  }
}

// The hostile upload in a child process: its time in seconds and the rise of the
// resident high-water mark over the call in MB.
bool TimeHostile(const std::wstring& grid, double& seconds, double& peakMb) {
  return TimeHostileUploads(grid, {bench::HostileChanges()}, seconds, peakMb);
}

const wchar_t* const SmallGrid =
    L"<Grid><Cfg IdChars='0123456789' NumberId='1'/><Def><D Name='R' Kind='Data'/></Def>"
    L"<Body><B><I id='1'><I id='2'/></I></B></Body></Grid>";

// Copies that double the grid: 20 change rows (under 1 KB), each adding a row below row 1
// that copies row 1's children, those copied before included.
std::vector<std::wstring> HostileCopies() {
  std::wstring text = L"<Grid><Changes>";
  for (int k = 1; k <= 20; k++) text += L"<I id='a" + std::to_wstring(k) + L"' Added='1' Parent='1' Copy='1'/>";
  return {text + L"</Changes></Grid>"};
}

// Long ids: a new row whose id has 20,000 digits, then 4,000 new rows of a taken id
// (128 KB), each given the next id of the scheme.
std::vector<std::wstring> HostileIds() {
  std::wstring rows;
  for (int k = 0; k < 4000; k++) rows += L"<I id=\"1\" Added=\"1\" Parent=\"0\"/>";
  return {L"<Grid><Changes><I id='" + std::wstring(20000, L'9') + L"' Added='1' Parent='0'/></Changes></Grid>",
          L"<Grid><Changes>" + rows + L"</Changes></Grid>"};
}

struct HostileShape {
  const char* name;
  std::vector<std::wstring> uploads;
  double seconds = 0, peakMb = 0;
  bool measured = false;
};

#if defined(ORVANO_BENCH_SQLITE)
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
}

// The same table, order by (parent, pos) behind an index; the same changes, with the
// formula column computed by the statements, in one transaction.
double TimeSqlite(int rows, const std::vector<Change>& changes, int rounds) {
  double best = 1e9;
  for (int r = 0; r < rounds; r++) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    Exec(db, "CREATE TABLE rows(id INTEGER PRIMARY KEY, parent INTEGER, pos REAL, A INTEGER, B TEXT, C INTEGER)");
    Exec(db, "CREATE INDEX rows_order ON rows(parent, pos)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?,0,?,?,?,?)", -1, &insert, nullptr);
    for (int i = 1; i <= rows; i++) {
      std::string b = "text " + std::to_string(i % 977);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_double(insert, 2, i);
      sqlite3_bind_int(insert, 3, i);
      sqlite3_bind_text(insert, 4, b.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 5, i * 2);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");

    sqlite3_stmt *update, *add, *remove, *move, *taken, *maxId;
    sqlite3_prepare_v2(db, "UPDATE rows SET A=?1, C=?1*2 WHERE id=?2", -1, &update, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO rows SELECT ?1, parent, pos - 0.5, ?2, 'new', ?2*2 FROM rows WHERE id=?3",
                       -1, &add, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM rows WHERE id=?", -1, &remove, nullptr);
    sqlite3_prepare_v2(db, "UPDATE rows SET (parent, pos) = (SELECT parent, pos - 0.25 FROM rows WHERE id=?1) WHERE id=?2",
                       -1, &move, nullptr);
    sqlite3_prepare_v2(db, "SELECT 1 FROM rows WHERE id=?", -1, &taken, nullptr);
    sqlite3_prepare_v2(db, "SELECT max(id) FROM rows", -1, &maxId, nullptr);
    auto start = std::chrono::steady_clock::now();
    Exec(db, "BEGIN");
    for (const Change& c : changes) {
      switch (c.kind) {
        case Change::Value:
          sqlite3_bind_int(update, 1, c.value);
          sqlite3_bind_int(update, 2, c.id);
          sqlite3_step(update);
          sqlite3_reset(update);
          break;
        case Change::Add: {
          // A taken id gets the next free one, as the grid's id scheme does.
          int id = c.id;
          sqlite3_bind_int(taken, 1, id);
          bool isTaken = sqlite3_step(taken) == SQLITE_ROW;
          sqlite3_reset(taken);
          if (isTaken) {
            sqlite3_step(maxId);
            id = sqlite3_column_int(maxId, 0) + 1;
            sqlite3_reset(maxId);
          }
          sqlite3_bind_int(add, 1, id);
          sqlite3_bind_int(add, 2, c.value);
          sqlite3_bind_int(add, 3, c.other);
          sqlite3_step(add);
          sqlite3_reset(add);
          break;
        }
        case Change::Delete:
          sqlite3_bind_int(remove, 1, c.id);
          sqlite3_step(remove);
          sqlite3_reset(remove);
          break;
        case Change::Move:
          sqlite3_bind_int(move, 1, c.other);
          sqlite3_bind_int(move, 2, c.id);
          sqlite3_step(move);
          sqlite3_reset(move);
          break;
      }
    }
    Exec(db, "COMMIT");
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    for (sqlite3_stmt* s : {update, add, remove, move, taken, maxId}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  return best;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // "moves": the steps of moves alone.
  if (argc > 1 && std::strcmp(argv[1], "moves") == 0) {
    HostileMoves();
    SortedMoves();
    PageEndMoves();
    OneSortedMove();
    ManyMovePatterns();
    return 0;
  }
  const int rows = argc > 1 && std::atoi(argv[1]) > 10 ? std::atoi(argv[1]) : 100000;
  // The small grid's shapes are measured first: a child forked from a process whose heap
  // the big grids have grown reuses those resident pages, and its peak would not show.
  HostileShape shapes[] = {{"hostile copies", HostileCopies()}, {"hostile ids", HostileIds()}};
  for (HostileShape& shape : shapes)
    shape.measured = TimeHostileUploads(SmallGrid, shape.uploads, shape.seconds, shape.peakMb);
  // Both sizes are measured in turns, best of each, so that the noise of a shared
  // machine and the heap's first growth weigh on both alike.
  const int rounds = 5;
  std::vector<Change> changes[2];
  std::wstring grids[2], uploads[2];
  for (int step = 0; step < 2; step++) {
    changes[step] = MakeChanges(rows * (step + 1));
    grids[step] = GridText(rows * (step + 1));
    uploads[step] = UploadText(changes[step]);
  }
  double ours[2] = {1e9, 1e9};
  for (int round = 0; round < rounds; round++)
    for (int step = 0; step < 2; step++) {
      int result = 0;
      ours[step] = std::min(ours[step], TimeOurs(grids[step], uploads[step], 1, result));
      if (result != 0) std::fprintf(stderr, "Save returned %d\n", result);
    }
#if defined(ORVANO_BENCH_SQLITE)
  const double sqlite = TimeSqlite(rows, changes[0], rounds);
  std::printf("upload  ours %.1f ms  sqlite %.1f ms  ratio %.2f\n", ours[0] * 1000, sqlite * 1000, ours[0] / sqlite);
#else
  std::printf("upload  ours %.1f ms  (built without SQLite)\n", ours[0] * 1000);
#endif
  std::printf("scaling %.2f\n", ours[1] / ours[0]);
  double hostile = 0, peak = 0;
  if (TimeHostile(grids[0], hostile, peak))
    std::printf("hostile upload  ours %.1f ms  peak %.1f MB  ratio %.2f\n", hostile * 1000, peak, hostile / ours[0]);
  else
    std::printf("hostile upload  failed\n");
  HostileMoves();
  SortedMoves();
  PageEndMoves();
  OneSortedMove();
  ManyMovePatterns();
  for (const HostileShape& shape : shapes) {
    if (shape.measured)
      std::printf("%s  ours %.1f ms  peak %.1f MB  ratio %.2f\n", shape.name, shape.seconds * 1000, shape.peakMb,
                  shape.seconds / ours[0]);
    else
      std::printf("%s  failed\n", shape.name);
  }
  return 0;
}
