// The registry under load, for the thread sanitizer's eyes: threads that create, find,
// update, answer, upload to, save and delete grids, and a thread that switches locales,
// for a bounded time. No grid is lost, ids and sessions stay unique, every result is
// one of its allowed codes and every answer well-formed; concurrent uploads to one grid
// lose nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/Grids.h"
#include "store/System.h"

namespace {

// Seconds each stress run lasts (ORVANO_STRESS_SECONDS overrides).
int StressSeconds() {
  // The hang-free default of 3 seconds applies whenever the variable is unset or parses to zero or
  // less. atoi gives 0 for text that is not a number, so "abc" falls back to 3, while "10" gives
  // 10.
  const char* s = std::getenv("ORVANO_STRESS_SECONDS");
  int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 3;
}

// True for one well-formed XML element (with an optional declaration before it):
// names match, attributes are quoted, nothing but blanks follows the root.
bool WellFormed(const std::wstring& text) {
  // Names of the elements opened but not yet closed, innermost last. rootDone turns true once the
  // outermost element ends, so any later element or non-blank text makes the check fail.
  std::vector<std::wstring> open;
  std::size_t i = 0, n = text.size();
  bool rootDone = false;
  auto isName = [](wchar_t c) { return c > L' ' && c != L'>' && c != L'/' && c != L'=' && c != L'<'; };
  while (i < n) {
    // Text outside every element may only be blanks (any unit up to a space). Text inside an
    // element is skipped without looking at it.
    if (text[i] != L'<') {
      if (open.empty() && text[i] > L' ') return false;
      i++;
      continue;
    }
    // A declaration is accepted only before the root has started.
    if (text.compare(i, 2, L"<?") == 0) {
      std::size_t end = text.find(L"?>", i);
      if (end == std::wstring::npos || !open.empty() || rootDone) return false;
      i = end + 2;
      continue;
    }
    // Comments are skipped wherever they stand, and their content is not checked.
    if (text.compare(i, 4, L"<!--") == 0) {
      std::size_t end = text.find(L"-->", i);
      if (end == std::wstring::npos) return false;
      i = end + 3;
      continue;
    }
    bool closing = i + 1 < n && text[i + 1] == L'/';
    i += closing ? 2 : 1;
    std::size_t start = i;
    while (i < n && isName(text[i])) i++;
    // An empty name, as in "<>" or "< a", is refused.
    if (i == start) return false;
    std::wstring name = text.substr(start, i - start);
    if (closing) {
      while (i < n && text[i] <= L' ') i++;
      // A closing tag must name the innermost open element, so "<Grid><B></Grid>" fails here
      // because "B" is still open.
      if (i >= n || text[i] != L'>' || open.empty() || open.back() != name) return false;
      open.pop_back();
      i++;
      if (open.empty()) rootDone = true;
      continue;
    }
    // A start tag after the root has ended would be a second root, as in "<Grid/><Grid/>".
    if (rootDone && open.empty()) return false;
    for (;;) {
      while (i < n && text[i] <= L' ') i++;
      if (i >= n) return false;
      if (text[i] == L'>') {
        open.push_back(name);
        i++;
        break;
      }
      if (text.compare(i, 2, L"/>") == 0) {
        i += 2;
        // A self-closing tag at the top level is the whole root; it is never pushed.
        if (open.empty()) rootDone = true;
        break;
      }
      std::size_t a = i;
      while (i < n && isName(text[i])) i++;
      if (i == a || i >= n || text[i] != L'=') return false;
      i++;
      // An attribute value must be quoted, so "<Grid a=1/>" fails here. Either quote sign is
      // accepted, and the value ends at the next occurrence of the same sign.
      if (i >= n || (text[i] != L'"' && text[i] != L'\'')) return false;
      wchar_t quote = text[i];
      std::size_t end = text.find(quote, i + 1);
      // A '<' before the closing quote means the value ran into markup. When there is no '<' at
      // all, find gives npos, which is above end, so the value passes.
      if (end == std::wstring::npos || text.find(L'<', i + 1) < end) return false;
      i = end + 1;
    }
  }
  // Empty text never sets rootDone, so it is refused.
  return rootDone && open.empty();
}

// A null answer becomes an empty string, so callers read "" as no grid or no session. The text is
// freed either way.
std::wstring Take(wchar_t* text) {
  std::wstring s = text ? text : L"";
  TextFree(text);
  return s;
}

const wchar_t* const Layout =
    L"<Grid><Cfg IdChars='0123456789' NumberId='1' Paging='3' PageLength='20'/>"
    L"<Cols><C Name='N' Type='Int'/><C Name='T' Type='Text' LocaleCompare='1'/></Cols></Grid>";

// Builds count rows with ids 1..count. N and T are derived from the row number and the seed, so
// each worker uploads different values. For example, with i=1 and seed=0, N is 7919 % 1000 = 919
// and T is "t31" followed by é.
std::wstring Rows(int count, int seed) {
  std::wstring s = L"<Grid><Body><B>";
  for (int i = 1; i <= count; i++) {
    s += L"<I id='" + std::to_wstring(i) + L"' N='" + std::to_wstring((i * 7919 + seed) % 1000) + L"' T='t" +
         std::to_wstring((i * 31 + seed) % 97) + L"\u00e9'/>";
  }
  return s + L"</B></Body></Grid>";
}

}  // namespace

TEST(Stress, ThreadsCreateFindAnswerUploadSaveAndDeleteWhileLocalesChange) {
  Grids.Clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(StressSeconds());
  std::atomic<bool> failed{false};
  std::mutex report;
  std::vector<std::string> problems;
  // Keeps at most 20 messages under the mutex. Setting failed ends every loop early, so one fault
  // does not bury the run in repeats.
  auto problem = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(report);
    if (problems.size() < 20) problems.push_back(what);
    failed = true;
  };

  // Each worker owns the grids it created: only it deletes them, so the set of live
  // grids must always be the union of what the workers own.
  const int workers = 6;
  // owned[w] holds the ids worker w created and has not yet deleted. ownedLock guards both owned
  // and sessions.
  std::vector<std::set<int>> owned(workers);
  std::mutex ownedLock;
  std::set<std::wstring> sessions;
  std::atomic<long> calls{0};

  auto worker = [&](int w) {
    // Each worker has its own fixed seed. Its choices repeat from run to run, but the interleaving
    // of threads does not.
    std::mt19937 random(static_cast<unsigned>(w * 7 + 1));
    std::wstring data = Rows(60, w);
    char file[64];
    // Each worker writes its own file, so SaveToFile calls never share a path. The file is removed
    // when the worker ends.
    std::snprintf(file, sizeof file, "stress-%d-%d.xml", w, static_cast<int>(random() % 100000));
    std::wstring path(file, file + std::strlen(file));
    while (std::chrono::steady_clock::now() < until && !failed) {
      calls++;
      int op = static_cast<int>(random() % 12);
      // Ranges from -2 to 37. It hits negative ids, free slots and other workers' grids, and for
      // these only the allowed result codes are checked.
      int any = static_cast<int>(random() % 40) - 2;  // also negative and free ids
      int mine = -1;
      {
        std::lock_guard<std::mutex> hold(ownedLock);
        if (!owned[w].empty()) {
          auto it = owned[w].begin();
          std::advance(it, static_cast<long>(random() % owned[w].size()));
          mine = *it;
        }
      }
      switch (op) {
        case 0:
        case 1: {
          int id = Grids.CreateGrid(data.c_str(), Layout, nullptr, nullptr, nullptr, nullptr);
          if (id < 0) {
            problem("CreateGrid gave " + std::to_string(id));
            break;
          }
          std::wstring session = Take(Grids.GetGridSession(id));
          std::lock_guard<std::mutex> hold(ownedLock);
          for (int o = 0; o < workers; o++)
            if (owned[o].count(id)) problem("id " + std::to_string(id) + " handed out twice");
          owned[w].insert(id);
          // A made session must begin with the id and '_', for example "12_" for grid 12. sessions
          // keeps every session ever made, so a repeat is caught even after its grid was deleted.
          if (session.compare(0, std::to_wstring(id).size() + 1, std::to_wstring(id) + L"_") != 0)
            problem("session does not start with its id");
          if (!sessions.insert(session).second) problem("session made twice");
          break;
        }
        case 2:
          if (mine >= 0) {
            {
              std::lock_guard<std::mutex> hold(ownedLock);
              // The id leaves owned before DeleteGrid frees the slot. In the other order, a
              // creation on another thread could receive the freed id while it is still listed and
              // report it as handed out twice.
              owned[w].erase(mine);
            }
            if (Grids.DeleteGrid(mine) != 0) problem("DeleteGrid of an own grid failed");
          }
          break;
        case 3: {
          wchar_t* body = Grids.GetBody(mine >= 0 ? mine : any, L"<Grid><Cfg Sort='-N' Sorting='1'/></Grid>", nullptr);
          // An own grid cannot be deleted meanwhile, since only its owner deletes it, so it must
          // answer. For any other id, only the form of the answer is checked.
          if (mine >= 0 && !body) problem("no body from an own grid");
          if (body && !WellFormed(body)) problem("malformed body");
          TextFree(body);
          break;
        }
        case 4: {
          wchar_t* page = Grids.GetPage(any, L"<Grid><Body><B Pos='0'/></Body></Grid>", nullptr);
          if (page && !WellFormed(page)) problem("malformed page");
          TextFree(page);
          break;
        }
        case 5: {
          int id = mine >= 0 ? mine : any;
          std::wstring session = Take(Grids.GetGridSession(id));
          if (!session.empty()) {
            int found = Grids.FindGrid((L"<Grid><IO Session='" + session + L"'/></Grid>").c_str());
            // Sessions are unique, so the own grid's session must lead back to that same id. For
            // another id the grid may be deleted between the two calls, which makes -2 an allowed
            // answer.
            if (mine >= 0 && found != mine) problem("FindGrid missed an own grid");
            if (found < 0 && found != -2) problem("FindGrid gave " + std::to_string(found));
          }
          TIdList ids;
          // Every grid made here carries the layout's Paging='3', so this matches every live grid
          // that is not on its way out. The check is that the count equals the list's size and
          // that the ids ascend.
          int count = Grids.FindGrids(ids, 0, L"<Grid><Cfg Paging='3'/></Grid>", 0);
          if (count < 0 || count != ids.Count) problem("FindGrids count");
          for (int i = 1; i < ids.Count; i++)
            if (ids.Items[i] <= ids.Items[i - 1]) problem("FindGrids ids not ascending");
          break;
        }
        case 6: {
          int r = Grids.UpdateGrid(mine >= 0 ? mine : any, L"<Grid><Cfg Extra='1'/></Grid>");
          if (r != 0 && r != -1) problem("UpdateGrid gave " + std::to_string(r));
          if (mine >= 0 && r != 0) problem("UpdateGrid of an own grid failed");
          break;
        }
        case 7: {
          std::wstring upload = L"<Grid><Changes><I id='w" + std::to_wstring(w) + L"_" +
                                std::to_wstring(random() % 1000000) + L"' Added='1' N='5'/></Changes></Grid>";
          // The row id mixes the worker and a random number. The flags argument is varied over
          // 0..3, and only the result code is checked.
          int r = Grids.Save(mine >= 0 ? mine : any, upload.c_str(), static_cast<int>(random() % 4));
          if (r != 0 && r != -1) problem("Save gave " + std::to_string(r));
          break;
        }
        case 8: {
          int r = Grids.SaveToFile(mine >= 0 ? mine : any, path.c_str(), 0);
          if (r != 0 && r != -1) problem("SaveToFile gave " + std::to_string(r));
          break;
        }
        case 9: {
          wchar_t* text = Grids.GetGridData(any, nullptr);
          if (text && !WellFormed(text)) problem("malformed data");
          TextFree(text);
          text = Grids.GetChanges(any, 1);
          if (text && !WellFormed(text)) problem("malformed changes");
          TextFree(text);
          break;
        }
        case 10: {
          // These answers are discarded; the calls only need to run alongside the others without
          // faults.
          TextFree(Grids.GetCells(any, L"1", L"T", 2 | 16, nullptr, nullptr));
          TextFree(Grids.GetLastId(any));
          TextFree(Grids.GetExport(any, L"<Grid><Cols><C Name='N'/></Cols></Grid>", nullptr));
          break;
        }
        default: {
          // Reached for op 11. Both "C" and "" are names that always make a locale or reset it, so
          // -2 is not allowed here.
          int r = Grids.SetLocale(any, random() % 2 ? "C" : "");
          if (r != 0 && r != -1) problem("SetLocale gave " + std::to_string(r));
          break;
        }
      }
    }
    std::remove(file);
  };

  std::thread locales([&] {
    // Some of these names may not exist on a given machine, so -2 is allowed alongside 0 and -1.
    const char* names[] = {"C", "de_DE.UTF-8", "cs_CZ.UTF-8", "en_US.UTF-8", "xx_NOWHERE", "", "C.UTF-8"};
    std::mt19937 random(99);
    while (std::chrono::steady_clock::now() < until && !failed) {
      int r = Grids.SetLocale(static_cast<int>(random() % 40), names[random() % 7]);
      if (r != 0 && r != -1 && r != -2) problem("SetLocale gave " + std::to_string(r));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; w++) threads.emplace_back(worker, w);
  for (std::thread& t : threads) t.join();
  locales.join();

  // Runs after every thread has joined, so owned and the registry are stable. Their ids must then
  // be the same set.
  for (const std::string& p : problems) ADD_FAILURE() << p;
  std::set<int> expected;
  for (const std::set<int>& s : owned) expected.insert(s.begin(), s.end());
  TIdList live;
  Grids.GetIndexes(live);
  EXPECT_EQ(expected, std::set<int>(live.Items, live.Items + live.Count)) << "a grid was lost or left behind";
  EXPECT_GT(calls.load(), 0);
  Grids.Clear();
}

TEST(Stress, UploadsToOneGridFromManyThreadsLoseNoRow) {
  Grids.Clear();
  int id = Grids.CreateGrid(L"<Grid><Body><B/></Body></Grid>", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(0, id);
  // 6 threads times 40 uploads makes 240 distinct rows, and each must be present in the data
  // afterwards.
  const int threads = 6, each = 40;
  std::vector<std::thread> pool;
  std::atomic<int> bad{0};
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < each; i++) {
        std::wstring upload = L"<Grid><Changes><I id='u" + std::to_wstring(t) + L"_" + std::to_wstring(i) +
                              L"' Added='1'/></Changes></Grid>";
        if (Grids.Save(id, upload.c_str(), 0) != 0) bad++;
        TextFree(Grids.GetGridSession(id));
      }
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(0, bad.load());
  std::wstring data = Take(Grids.GetGridData(id, nullptr));
  ASSERT_TRUE(WellFormed(data));
  int rows = 0;
  for (int t = 0; t < threads; t++)
    for (int i = 0; i < each; i++)
      if (data.find(L"id=\"u" + std::to_wstring(t) + L"_" + std::to_wstring(i) + L"\"") != std::wstring::npos) rows++;
  EXPECT_EQ(threads * each, rows);
  Grids.Clear();
}

TEST(Stress, CreatingAGridIsNotStarvedByAStreamOfCallsOnABusyGrid) {
  // A call that waits for a busy grid keeps its read hold of the registry. With a lock
  // that lets new readers pass a waiting writer, threads that keep calling on one busy
  // grid kept CreateGrid and DeleteGrid waiting for as long as the stream lasted.
  Grids.Clear();
  int busy = Grids.CreateGrid(L"<Grid><Body><B/></Body></Grid>", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(0, busy);
  std::atomic<bool> stop{false};
  std::vector<std::thread> hammer;
  for (int t = 0; t < 8; t++) {
    hammer.emplace_back([&] {
      while (!stop) {
        // Each thread holds the busy grid for 10 ms at a time, so other callers keep queueing on
        // it.
        TGrid* grid = Grids.Get(busy);  // a slow operation on the grid
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Grids.Back(grid);
      }
    });
  }
  // Gives the hammering threads time to be running before the creator starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Three creations and deletions; eight waiting calls of 10 ms come before each at most,
  // so they take well under a second. The bound leaves room for a slow machine.
  std::atomic<bool> done{false};
  std::thread creator([&] {
    for (int round = 0; round < 3; round++) {
      int id = Grids.CreateGrid(L"<Grid><Body><B/></Body></Grid>", nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(0, Grids.DeleteGrid(id));
    }
    done = true;
  });
  auto start = std::chrono::steady_clock::now();
  // Polls for up to 5 seconds instead of joining. This way a starved creator shows as a failed
  // expectation rather than a hung test.
  while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load()) << "CreateGrid and DeleteGrid still wait behind the calls on the busy grid";
  stop = true;
  for (std::thread& t : hammer) t.join();
  creator.join();
  Grids.Clear();
}

TEST(Stress, TheWellFormedCheckRefusesBrokenAnswers) {
  struct Case {
    const wchar_t* Text;
    bool Want;
  } cases[] = {
      {L"<?xml version=\"1.0\"?><Grid a=\"1\"><B/></Grid>", true},
      {L"<Grid><B></B></Grid>", true},
      {L"<Grid><B></Grid>", false},
      {L"<Grid a=1/>", false},
      {L"<Grid/><Grid/>", false},
      {L"<Grid>", false},
      {L"", false},
  };
  // On failure, the message shows the length of the text.
  for (const Case& c : cases) EXPECT_EQ(c.Want, WellFormed(c.Text)) << std::wstring(c.Text).size();
}
