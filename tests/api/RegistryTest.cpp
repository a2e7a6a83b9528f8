// The registry from the inside: ids and slots, sessions, the idle lookup, every result
// code, the locks around a busy grid, and the locale cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/Dll.h"
#include "api/Grids.h"
#include "store/System.h"
#include "store/UTF.h"

namespace {

const wchar_t* const Small = L"<Grid><Cfg A='1' B='x'/><Body><B><I id='r1' X='1'/><I id='r2' X='2'/></B></Body></Grid>";

int Create(const wchar_t* data = Small) { return Grids.CreateGrid(data, nullptr, nullptr, nullptr, nullptr, nullptr); }

std::wstring Take(wchar_t* text) {
  std::wstring s = text ? text : L"<null>";
  TextFree(text);
  return s;
}
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  TextFree(text);
  return s;
}

std::vector<int> Live() {
  TIdList ids;
  Grids.GetIndexes(ids);
  return std::vector<int>(ids.Items, ids.Items + ids.Count);
}

// Sets a grid's time of last access, as if it had been idle.
void Age(int id, int seconds) {
  TGrid* grid = Grids.Get(id);
  ASSERT_NE(nullptr, grid);
  grid->Time = std::time(nullptr) - seconds;
  Grids.Back(grid);
}

class Registry : public ::testing::Test {
protected:
  void SetUp() override { Grids.Clear(); }
  void TearDown() override { Grids.Clear(); }
};

// Three names of locales that every machine of a build can make.
#if defined(_WIN32)
const char* const LocaleA = "English_United States.1252";
const char* const LocaleB = "C";
const char* const LocaleC = "German_Germany.1252";
#else
const char* const LocaleA = "C.UTF-8";
const char* const LocaleB = "C";
const char* const LocaleC = "POSIX";
#endif

}  // namespace

TEST_F(Registry, IdsAreTheLowestFreeSlotsAndTheSlotsGrowByDoubling) {
  for (int i = 0; i < 16; i++) ASSERT_EQ(i, Create());
  EXPECT_EQ(16, Create());  // the 17th grid grows the array to 32 slots
  EXPECT_EQ(0, Grids.DeleteGrid(3));
  EXPECT_EQ(3, Create());
  EXPECT_EQ(0, Grids.DeleteGrid(0));
  EXPECT_EQ(0, Grids.DeleteGrid(5));
  EXPECT_EQ(0, Create());
  EXPECT_EQ(5, Create());
  EXPECT_EQ(17, Create());
  EXPECT_EQ(18, Grids.GetIndexes(nullptr, 0));
  Grids.Clear();
  EXPECT_EQ(0, Grids.GetIndexes(nullptr, 0));
  EXPECT_EQ(0, Create());
}

TEST_F(Registry, CreateGridCodes) {
  struct Case {
    const wchar_t* Data;
    const wchar_t* Layout;
    int Want;
  } cases[] = {
      {nullptr, nullptr, -1},                 // no source gives a root
      {L"", L"", -1},                         // empty sources are skipped
      {L"<Grid><Body>", nullptr, -3},         // malformed
      {L"/nonexistent/orvano/grid.xml", nullptr, -1},
      {L"   ", nullptr, -1},                  // blanks are a file name
      {nullptr, L"<Grid><Cols><C Name='A'/></Cols></Grid>", 0},
  };
  for (const Case& c : cases) {
    Grids.Clear();
    EXPECT_EQ(c.Want, Grids.CreateGrid(c.Data, c.Layout, nullptr, nullptr, nullptr, nullptr))
        << (c.Data ? std::string(c.Data, c.Data + std::wcslen(c.Data)) : "null");
    EXPECT_EQ(c.Want < 0 ? 0 : 1, Grids.GetIndexes(nullptr, 0));
  }
}

TEST_F(Registry, EveryOperationOnAMissingGridFailsAndChangesNothing) {
  ASSERT_EQ(0, Create());
  ASSERT_EQ(1, Create());
  ASSERT_EQ(0, Grids.DeleteGrid(1));
  for (int id : {-1, 1, 16, 1000, -2147483647 - 1}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(nullptr, Grids.Get(id));
    EXPECT_EQ(-1, Grids.UpdateGrid(id, L"<Grid/>"));
    EXPECT_EQ(-1, Grids.Save(id, L"<Grid><Changes/></Grid>", 0));
    EXPECT_EQ(-1, Grids.SaveToFile(id, L"unused.xml", 0));
    EXPECT_EQ(-1, Grids.DeleteGrid(id));
    EXPECT_EQ(-1, Grids.SetLocale(id, nullptr));
    EXPECT_EQ(nullptr, Grids.GetBody(id, L"<Grid/>", nullptr));
    EXPECT_EQ(nullptr, Grids.GetPage(id, L"<Grid/>", nullptr));
    EXPECT_EQ(nullptr, Grids.GetExport(id, L"<Grid/>", nullptr));
    EXPECT_EQ(nullptr, Grids.GetGridData(id, nullptr));
    EXPECT_EQ(nullptr, Grids.GetLastId(id));
    EXPECT_EQ(nullptr, Grids.GetChanges(id, 0));
    EXPECT_EQ(nullptr, Grids.GetCells(id, L"r1", L"X", 0, nullptr, nullptr));
    EXPECT_EQ(nullptr, Grids.GetGridSession(id));
    EXPECT_EQ(nullptr, Grids.GetGridSessionA(id));
  }
  EXPECT_EQ(std::vector<int>{0}, Live());
}

TEST_F(Registry, SessionsComeFromTheSourcesOrAreMadeOfIdTimeAndTwoRandomNumbers) {
  int given = Create(L"<Grid><IO Session='abc'/><Body><B/></Body></Grid>");
  EXPECT_EQ(L"abc", Take(Grids.GetGridSession(given)));

  std::time_t before = std::time(nullptr);
  int a = Create();
  int b = Create();
  std::wstring sa = Take(Grids.GetGridSession(a)), sb = Take(Grids.GetGridSession(b));
  EXPECT_NE(sa, sb);
  for (int id : {a, b}) {
    std::wstring s = id == a ? sa : sb;
    SCOPED_TRACE(std::string(s.begin(), s.end()));
    const wchar_t* p = s.c_str();
    const wchar_t* end = nullptr;
    long long parts[4];
    for (int i = 0; i < 4; i++) {
      parts[i] = TextToInt64(p, &end);
      ASSERT_NE(p, end);
      if (i < 3) {
        ASSERT_EQ(L'_', *end);
      }
      p = end + 1;
    }
    EXPECT_EQ(0, *end);
    EXPECT_EQ(id, parts[0]);
    EXPECT_GE(parts[1], static_cast<std::int32_t>(before));
    EXPECT_LE(parts[1], static_cast<std::int32_t>(std::time(nullptr)));
    EXPECT_GE(parts[2], 0);
    EXPECT_GE(parts[3], 0);
    // The session is also the IO Session attribute the grid writes back.
    std::wstring data = Take(Grids.GetGridData(id, nullptr));
    EXPECT_NE(std::wstring::npos, data.find(L"Session=\"" + s + L"\"")) << std::string(data.begin(), data.end());
  }
}

TEST_F(Registry, SessionsNeverReseedTheHostsRandomGenerator) {
  // Making a session used to call srand(time(0)), so that the host's own rand() sequence
  // restarted at every grid created.
  std::srand(12345);
  int first = std::rand();
  std::srand(12345);
  ASSERT_GE(Create(), 0);
  EXPECT_EQ(first, std::rand());
}

TEST_F(Registry, UpdateGridMakesTheIdTheSessionOfAGridWithoutOne) {
  int id = Create();
  ASSERT_EQ(0, Grids.DeleteGrid(Create()));  // a second id in use before
  id = Create();
  ASSERT_EQ(1, id);
  EXPECT_EQ(0, Grids.UpdateGrid(id, L"<Grid><IO Session=''/></Grid>"));
  EXPECT_EQ(L"1", Take(Grids.GetGridSession(id)));
  EXPECT_EQ(1, Grids.FindGrid(L"<Grid><IO Session='1'/></Grid>"));
  // A session that is not empty stays.
  EXPECT_EQ(0, Grids.UpdateGrid(id, L"<Grid><IO Session='s9'/></Grid>"));
  EXPECT_EQ(0, Grids.UpdateGrid(id, static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(L"s9", Take(Grids.GetGridSession(id)));
  EXPECT_EQ(-3, Grids.UpdateGrid(id, L"<Grid><Cfg"));
}

TEST_F(Registry, FindGridCodes) {
  ASSERT_EQ(0, Create(L"<Grid><IO Session='one'/><Body><B/></Body></Grid>"));
  ASSERT_EQ(1, Create(L"<Grid><IO Session='two'/><Body><B/></Body></Grid>"));
  ASSERT_EQ(2, Create(L"<Grid><IO Session='two'/><Body><B/></Body></Grid>"));
  struct Case {
    const wchar_t* Request;
    int Want;
  } cases[] = {
      {L"<Grid><IO Session='one'/></Grid>", 0},
      {L"<Grid><IO Session='two'/></Grid>", 1},  // shared sessions: the lowest id
      {L"<Grid><Cfg/></Grid>", -2},              // no IO
      {L"<Grid><IO/></Grid>", -2},               // no Session
      {L"<Grid><IO Session=''/></Grid>", -2},
      {L"<Grid><IO Session='three'/></Grid>", -2},
      {L"<Grid><IO Session='ONE'/></Grid>", -2},  // exact comparison
      {nullptr, -3},
      {L"", -3},
      {L"<Grid><IO", -3},
      {L"no xml", -3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Want, Grids.FindGrid(c.Request)) << (c.Request ? std::string(c.Request, c.Request + std::wcslen(c.Request)) : "null");
  }
  EXPECT_EQ(0, Grids.FindGrid("<Grid><IO Session='one'/></Grid>"));
  EXPECT_EQ(-3, Grids.FindGrid(static_cast<const char*>(nullptr)));
}

TEST_F(Registry, FindGridsMatchesIdleGridsByTheirCfg) {
  ASSERT_EQ(0, Create(L"<Grid><Cfg A='1' B='x'/><Body><B/></Body></Grid>"));
  ASSERT_EQ(1, Create(L"<Grid><Cfg A='1' B='y'/><Body><B/></Body></Grid>"));
  ASSERT_EQ(2, Create(L"<Grid><Cfg A='2'/><Body><B/></Body></Grid>"));
  ASSERT_EQ(3, Create(L"<Grid><Cfg A='x' B='x'/><Body><B/></Body></Grid>"));
  Age(1, 100);
  Age(3, 1000);
  struct Case {
    const wchar_t* Cfg;
    int Max, Seconds;
    std::vector<int> Want;
    int Result;
  } cases[] = {
      {L"<Grid><Cfg/></Grid>", 0, 0, {0, 1, 2, 3}, 4},
      {L"<Grid><Cfg id='7'/></Grid>", 0, 0, {0, 1, 2, 3}, 4},  // id is never compared
      {L"<Grid><Cfg A='1'/></Grid>", 0, 0, {0, 1}, 2},
      {L"<Grid><Cfg A='1' B='x'/></Grid>", 0, 0, {0}, 1},
      {L"<Grid><Cfg B='x'/></Grid>", 0, 0, {0, 3}, 2},           // grid 2 lacks B
      {L"<Grid><Cfg A='x'/></Grid>", 0, 0, {3}, 1},              // a text never equals a number
      {L"<Grid><Cfg C=''/></Grid>", 0, 0, {}, 0},
      {L"<Grid><Cfg/></Grid>", 2, 0, {0, 1}, 2},                 // Max keeps the lowest ids
      {L"<Grid><Cfg/></Grid>", 0, 50, {1, 3}, 2},                // idle long enough
      {L"<Grid><Cfg/></Grid>", 0, 500, {3}, 1},
      {L"<Grid><Cfg/></Grid>", 0, -10, {0, 1, 2, 3}, 4},         // negative: any age
      {L"<Grid><Cfg id='1' A='1'/></Grid>", 0, 50, {1}, 1},
      {L"<Grid><Body/></Grid>", 0, 0, {}, 0},                    // no Cfg element
      {L"", 0, 0, {}, 0},
      {nullptr, 0, 0, {}, 0},
      {L"<Grid><Cfg", 0, 0, {}, -3},
      {L"text", 0, 0, {}, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cfg ? std::string(c.Cfg, c.Cfg + std::wcslen(c.Cfg)) + " max " + std::to_string(c.Max) +
                             " seconds " + std::to_string(c.Seconds)
                       : "null");
    int ids[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
    ASSERT_EQ(c.Result, Grids.FindGrids(ids, c.Max, c.Cfg, c.Seconds));
    EXPECT_EQ(c.Want, std::vector<int>(ids, ids + (c.Result > 0 ? c.Result : 0)));
    EXPECT_EQ(-9, ids[c.Result > 0 ? c.Result : 0]);  // nothing written past the count
    EXPECT_EQ(c.Result, Grids.FindGrids(nullptr, c.Max, c.Cfg, c.Seconds));
  }
  // FindGrids reads no grid's time of access and changes none.
  int ids[4];
  EXPECT_EQ(1, Grids.FindGrids(ids, 0, L"<Grid><Cfg/></Grid>", 500));
}

TEST_F(Registry, GetIndexesCountsEveryLiveGridAndWritesAtMostMax) {
  for (int i = 0; i < 4; i++) Create();
  Grids.DeleteGrid(1);
  int ids[4] = {-9, -9, -9, -9};
  EXPECT_EQ(3, Grids.GetIndexes(nullptr, 0));
  EXPECT_EQ(3, Grids.GetIndexes(ids, 1));
  EXPECT_EQ(0, ids[0]);
  EXPECT_EQ(-9, ids[1]);
  EXPECT_EQ(3, Grids.GetIndexes(ids, 0));
  EXPECT_EQ((std::vector<int>{0, 2, 3, -9}), std::vector<int>(ids, ids + 4));
}

TEST_F(Registry, FindGridsStrAJoinsTheIdsAndGrowsPastAnyFixedBuffer) {
  for (int i = 0; i < 11; i++) Create();
  for (int id : {1, 3, 4, 5, 6, 7, 8, 9}) Grids.DeleteGrid(id);
  EXPECT_EQ("0,2,10", Take(OvFindGridsStrA(0, "<Grid><Cfg/></Grid>", 0)));
  EXPECT_EQ("0,2", Take(OvFindGridsStrA(2, "<Grid><Cfg/></Grid>", 0)));
  EXPECT_EQ("<null>", Take(OvFindGridsStrA(0, "<Grid><Cfg Z='1'/></Grid>", 0)));
  EXPECT_EQ("<null>", Take(OvFindGridsStrA(0, "<Grid><Cfg", 0)));
  EXPECT_EQ("<null>", Take(OvFindGridsStrA(0, nullptr, 0)));
  // More matches than the 256 ids the id buffer used to hold on the stack.
  Grids.Clear();
  std::string want;
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(i, Create());
    want += (i ? "," : "") + std::to_string(i);
  }
  EXPECT_EQ(want, Take(OvFindGridsStrA(0, "<Grid><Cfg/></Grid>", 0)));
  EXPECT_EQ(want, Take(OvFindGridsStrA(-1, "<Grid><Cfg/></Grid>", 0)));
  // A huge Max asks for no memory of its own.
  EXPECT_EQ(want, Take(OvFindGridsStrA(2147483647, "<Grid><Cfg/></Grid>", 0)));
}

TEST_F(Registry, GetSessionWideAndUtf8Forms) {
  struct Case {
    const char* Request;
    const char* Wide;  // "<null>" for null
    const char* Utf8;
  } cases[] = {
      {"<Grid><IO Session='s1'/></Grid>", "s1", "s1"},
      {"<Grid><IO Session=''/></Grid>", "", ""},
      {"<Grid><IO/></Grid>", "<null>", ""},  // no attribute: the A form gives ""
      {"<Grid><Cfg/></Grid>", "<null>", "<null>"},
      {"<Grid><IO", "<null>", "<null>"},
      {"", "<null>", "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Request);
    std::wstring wide(c.Request, c.Request + std::strlen(c.Request));
    std::wstring got = Take(Grids.GetSession(wide.c_str()));
    EXPECT_EQ(std::string(c.Wide), std::string(got.begin(), got.end()));
    EXPECT_EQ(c.Utf8, Take(Grids.GetSession(c.Request)));
  }
  EXPECT_EQ(L"<null>", Take(Grids.GetSession(static_cast<const wchar_t*>(nullptr))));
  EXPECT_EQ("<null>", Take(Grids.GetSession(static_cast<const char*>(nullptr))));
  EXPECT_EQ("\xC3\xA9\xE2\x82\xAC", Take(Grids.GetSession("<Grid><IO Session='\xC3\xA9\xE2\x82\xAC'/></Grid>")));
}

TEST_F(Registry, DataInUtf8IsTheWideDataConvertedWithItsLength) {
  // The UTF-8 form is written as such: the same bytes as the wide answer converted, and
  // the length it gives back counts the wide answer's units, as it always did.
  int id = Create(L"<Grid><Body><B><I id='1' A='\u00e9\u20ac' B='a&amp;b&lt;c&quot;' C='\U0001F600x'/>"
                  L"<I id='2' A='plain' D='1.25'/></B></Body></Grid>");
  ASSERT_GE(id, 0);
  int wideLength = 0, utf8Length = 0;
  wchar_t* wide = Grids.GetGridData(id, &wideLength);
  char* utf8 = Grids.GetGridDataA(id, &utf8Length);
  ASSERT_NE(nullptr, wide);
  ASSERT_NE(nullptr, utf8);
  std::size_t bytes = 0;
  char* converted = ToUTF8(wide, static_cast<std::size_t>(wideLength), &bytes);
  EXPECT_EQ(std::string(converted, bytes), std::string(utf8));
  EXPECT_EQ(wideLength, utf8Length);
  EXPECT_NE(std::string::npos, std::string(utf8).find("\xF0\x9F\x98\x80x"));
  TextFree(converted);
  TextFree(wide);
  TextFree(utf8);
  EXPECT_EQ(nullptr, Grids.GetGridDataA(id + 1000, &utf8Length));
}

// A call that holds a grid (here the test thread itself, between Get and Back) keeps
// other calls on that grid waiting, while sessions, other grids and the rest answer.
TEST_F(Registry, SessionLookupsAndOtherGridsAnswerWhileAGridIsBusy) {
  int g = Create(L"<Grid><IO Session='busy'/><Body><B><I id='r1'/></B></Body></Grid>");
  int other = Create();
  TGrid* held = Grids.Get(g);
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(L"busy", Take(Grids.GetGridSession(g)));
  EXPECT_EQ(g, Grids.FindGrid(L"<Grid><IO Session='busy'/></Grid>"));
  EXPECT_NE(L"<null>", Take(Grids.GetGridData(other, nullptr)));
  EXPECT_EQ(2, Grids.GetIndexes(nullptr, 0));
  Grids.Back(held);
}

namespace {

// Calls started on threads of their own; Wait tells whether all of them finished
// within a bound far beyond what any of them needs (a hang detector, not a timing).
class TCalls {
public:
  ~TCalls() { Join(); }
  void Start(std::function<void()> call) {
    Threads.emplace_back([this, call] {
      call();
      Done++;
    });
  }
  bool Wait(int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Done.load() < static_cast<int>(Threads.size()))
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }
  void Join() {
    for (std::thread& t : Threads)
      if (t.joinable()) t.join();
  }

private:
  std::vector<std::thread> Threads;
  std::atomic<int> Done{0};
};

// Waits until a condition holds; false when it did not within the hang bound.
template <class F>
bool Until(F f, int seconds = 60) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!f())
    if (std::chrono::steady_clock::now() > until) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

// A grid busy with a long call, a second call and a FindGrids waiting for it, and a
// DeleteGrid (or Clear) behind them: the calls that do not need that grid used to queue
// behind the deletion, because the waiting calls kept the registry's read hold while
// they waited for the grid. They now finish while the grid is still busy, and the
// deletion waits for the calls that found the grid before it left its slot.
void BusyGridUnderLoad(bool clear) {
  const wchar_t* data = L"<Grid><Cfg Kind='k'/><IO Session='busy'/><Body><B><I id='r1' X='1'/></B></Body></Grid>";
  int g = Create(data);
  int other = Create(L"<Grid><Cfg Kind='k'/><IO Session='free'/><Body><B><I id='r1' X='2'/></B></Body></Grid>");
  ASSERT_GE(g, 0);
  ASSERT_GE(other, 0);
  TGrid* held = Grids.Get(g);  // the long call
  ASSERT_NE(nullptr, held);

  std::atomic<int> order{0};
  int found = -9, deleted = -9;
  std::wstring body;
  TCalls waiting;
  waiting.Start([&] {
    body = Take(Grids.GetGridData(g, nullptr));
    ++order;
  });
  ASSERT_TRUE(Until([&] { return held->Users.load() >= 2; }));  // counted, waiting for the grid
  waiting.Start([&] {
    found = Grids.FindGrids(nullptr, 0, L"<Grid><Cfg Kind='k'/></Grid>", 0);
    ++order;
  });
  ASSERT_TRUE(Until([&] { return held->Users.load() >= 3; }));
  waiting.Start([&] {
    if (clear) {
      Grids.Clear();
      deleted = 0;
    } else {
      deleted = Grids.DeleteGrid(g);
    }
    ++order;
  });
  // Out of its slot (the count then carries the flag of a grid on its way out).
  ASSERT_TRUE(Until([&] { return held->Users.load() >= (1 << 30); }));

  // Lookups, other grids' answers, the list of ids, creation and the idle search.
  std::atomic<int> session{0}, byId{0}, answers{0}, live{-1}, created{-1}, search{-1};
  TCalls prompt;
  for (int i = 0; i < 3; i++) {
    prompt.Start([&] {
      if (Take(Grids.GetGridSession(other)) == (clear ? L"<null>" : L"free")) session++;
      if (Grids.FindGrid(L"<Grid><IO Session='free'/></Grid>") == (clear ? -2 : other)) byId++;
    });
    prompt.Start([&] {
      std::wstring data = Take(Grids.GetGridData(other, nullptr));
      std::wstring page = Take(Grids.GetBody(other, L"<Grid><Cfg/></Grid>", nullptr));
      if ((data == L"<null>") == clear && (page == L"<null>") == clear) answers++;
    });
  }
  prompt.Start([&] { live = Grids.GetIndexes(nullptr, 0); });
  prompt.Start([&] {
    int id = Create();
    if (id >= 0 && Take(Grids.GetGridData(id, nullptr)) != L"<null>" && Grids.DeleteGrid(id) == 0) created = id;
  });
  prompt.Start([&] { search = Grids.FindGrids(nullptr, 0, L"<Grid><Cfg Kind='k'/></Grid>", 0); });
  bool prompted = prompt.Wait();
  // None of the calls on the busy grid has ended meanwhile.
  int before = order.load();
  Grids.Back(held);
  ASSERT_TRUE(waiting.Wait());
  waiting.Join();
  prompt.Join();
  ASSERT_TRUE(prompted);
  EXPECT_EQ(0, before);
  EXPECT_EQ(3, session.load());
  EXPECT_EQ(3, byId.load());
  EXPECT_EQ(3, answers.load());
  // The grid that another of these calls creates and deletes meanwhile may be counted.
  EXPECT_TRUE(live.load() == (clear ? 0 : 1) || live.load() == (clear ? 1 : 2)) << live.load();
  EXPECT_GE(created.load(), 0);
  EXPECT_EQ(clear ? 0 : 1, search.load());  // the grid on its way out is not found

  EXPECT_NE(L"<null>", body);  // found before the grid left its slot
  EXPECT_EQ(clear ? 0 : 1, found);  // only the other grid, which a Clear has taken too
  EXPECT_EQ(0, deleted);
  // Whether the deletion waited for the calls that hold the grid shows in their answers
  // above and, under the sanitizers, in no use of a freed grid. The order in which the
  // calls return is not compared: FindGrids goes on to the other grid after it let go
  // of this one, and the deletion may end meanwhile.
  EXPECT_EQ(nullptr, Grids.GetGridData(g, nullptr));
  EXPECT_EQ(nullptr, Grids.GetGridSession(g));
  EXPECT_EQ(-2, Grids.FindGrid(L"<Grid><IO Session='busy'/></Grid>"));
  EXPECT_EQ(clear ? 0 : 1, Grids.GetIndexes(nullptr, 0));
}

}  // namespace

TEST_F(Registry, ABusyGridHoldsUpOnlyItsOwnCallsAndDeletionWaitsForThem) { BusyGridUnderLoad(false); }

TEST_F(Registry, ClearUnderTheSameLoadWaitsForTheBusyGridAlone) {
  BusyGridUnderLoad(true);
  EXPECT_EQ(0, Create());  // the next grid gets id 0
}

TEST_F(Registry, OperationsTouchTheGridAsTheirKindSays) {
  int id = Create();
  struct Case {
    const char* Name;
    bool Touches;
    void (*Run)(int);
  } cases[] = {
      {"GetBody", true, [](int i) { TextFree(Grids.GetBody(i, L"<Grid/>", nullptr)); }},
      {"GetData", true, [](int i) { TextFree(Grids.GetGridData(i, nullptr)); }},
      {"Save", true, [](int i) { Grids.Save(i, L"<Grid><Changes/></Grid>", 0); }},
      {"UpdateGrid", true, [](int i) { Grids.UpdateGrid(i, L"<Grid/>"); }},
      {"GetChanges", true, [](int i) { TextFree(Grids.GetChanges(i, 0)); }},
      {"GetCells", true, [](int i) { TextFree(Grids.GetCells(i, L"r1", L"X", 0, nullptr, nullptr)); }},
      {"GetLastId", false, [](int i) { TextFree(Grids.GetLastId(i)); }},
      {"GetGridSession", false, [](int i) { TextFree(Grids.GetGridSession(i)); }},
      {"SetLocale", false, [](int i) { Grids.SetLocale(i, nullptr); }},
      {"FindGrids", false, [](int) { Grids.FindGrids(nullptr, 0, L"<Grid><Cfg/></Grid>", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Age(id, 1000);
    c.Run(id);
    EXPECT_EQ(c.Touches ? 0 : 1, Grids.FindGrids(nullptr, 0, L"<Grid><Cfg/></Grid>", 500));
  }
}

TEST_F(Registry, LocaleTablesAreBuiltOncePerNameAndSharedWithoutTouchingTheProcessLocale) {
  int a = Create(), b = Create(), c = Create();
  std::string before = std::setlocale(LC_ALL, nullptr);
  auto tableOf = [](int id) {
    TGrid* grid = Grids.Get(id);
    TCollation table = grid ? grid->Locale : nullptr;
    Grids.Back(grid);
    return table;
  };
  int built = Grids.LocaleCount();
  ASSERT_EQ(0, Grids.SetLocale(a, LocaleA));
  ASSERT_EQ(0, Grids.SetLocale(b, LocaleA));
  EXPECT_EQ(built + 1, Grids.LocaleCount());
  EXPECT_NE(nullptr, tableOf(a));
  EXPECT_EQ(tableOf(a), tableOf(b));
  ASSERT_EQ(0, Grids.SetLocale(c, LocaleB));
  EXPECT_EQ(built + 2, Grids.LocaleCount());
  EXPECT_NE(tableOf(a), tableOf(c));
  EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));

  // A deleted grid: -1, but the table built on the way stays for the next grid.
  int gone = Create();
  Grids.DeleteGrid(gone);
  EXPECT_EQ(-1, Grids.SetLocale(gone, LocaleC));
  EXPECT_EQ(built + 3, Grids.LocaleCount());
  EXPECT_EQ(0, Grids.SetLocale(c, LocaleC));
  EXPECT_EQ(built + 3, Grids.LocaleCount());

  // Names that make no locale: -2 each time, nothing cached, the table kept.
  std::string tooLong(300, 'x');
  for (const char* name : {"xx_NOWHERE.UTF-8", "xx_NOWHERE.UTF-8", tooLong.c_str()}) {
    EXPECT_EQ(-2, Grids.SetLocale(a, name));
    EXPECT_EQ(-2, Grids.SetLocale(gone, name));  // the name is judged before the grid
  }
  EXPECT_EQ(built + 3, Grids.LocaleCount());
  EXPECT_EQ(tableOf(b), tableOf(a));

  // Null or empty: comparison by character code again.
  EXPECT_EQ(0, Grids.SetLocale(a, ""));
  EXPECT_EQ(nullptr, tableOf(a));
  EXPECT_EQ(0, Grids.SetLocale(b, nullptr));
  EXPECT_EQ(nullptr, tableOf(b));
  EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
}

TEST_F(Registry, CreateGridLeavesTheProcessLocaleAlone) {
  // Creating a grid used to set the whole process to "en_US", under every other thread.
  std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_GE(Create(), 0);
  EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
}

TEST_F(Registry, WideLocaleNamesAreNarrowedOnlyWhenNothingIsLost) {
  int id = Create();
  int built = Grids.LocaleCount();
  EXPECT_EQ(0, OvSetGridLocale(id, L"C"));
  EXPECT_EQ(0, OvSetGridLocale(id, nullptr));
  // A unit beyond one byte used to be cut to its low byte: U+0143 became "C".
  EXPECT_EQ(-2, OvSetGridLocale(id, L"\u0143"));
  std::wstring longName(600, L'C');
  EXPECT_EQ(-2, OvSetGridLocale(id, longName.c_str()));
  EXPECT_LE(Grids.LocaleCount(), built + 1);
}
