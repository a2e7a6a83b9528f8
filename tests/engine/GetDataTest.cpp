// The grid's data by sections, saved to a file and as a whole, the recorded changes,
// and the cell value lists.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "GridFixture.h"
#include "tests/TempFolder.h"
#include "store/System.h"
#include "store/UTF.h"

namespace {

bool Has(const std::wstring& text, const wchar_t* piece) { return text.find(piece) != std::wstring::npos; }

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("ovget_") + name)).string();
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

const wchar_t* const Layout =
    L"<Grid><Cfg Sort='A' RootCount='3' SearchCols='a&lt;b'/><IO Session='s&amp;1'/>"
    L"<Cols><C Name='A' Type='Int'/><C Name='B'/><C Name='C'/></Cols>"
    L"<Head><I Kind='Filter' id='F1'/><I Kind='Filter' id='F2'/><I id='h1' A='7'/></Head>"
    L"<Foot><I id='f1' A='9'/></Foot>"
    L"<Body><B><I id='r1' A='3' B='x'/><I id='r2' A='1' B='\x017E'/></B></Body></Grid>";

}  // namespace

TEST(GridData, SectionsByFlags) {
  auto grid = MakeGrid(Layout);
  const std::wstring cfg =
      L"<Cfg Sort=\"A\" Group=\"\" SearchExpression=\"\" SearchAction=\"\" SearchType=\"\" SearchMethod=\"\""
      L" SearchDefs=\"\" SearchCols=\"a&lt;b\" RootCount=\"3\"/>";
  const std::wstring head = L"<Grid><IO Session=\"s&amp;1\"/>" + cfg +
                            L"<Filters><Filter id=\"F1\"/><Filter id=\"F2\"/></Filters><Body";
  struct Case {
    int flags;
    std::wstring start;
    std::vector<const wchar_t*> has, lacks;
  } cases[] = {
      {0, head, {L"id=\"r1\"", L"</Body></Grid>"}, {L"<Head", L"<Foot", L"<Cols"}},
      // Negative flags count as small ones: -1 gets 28 added (27: no session part).
      {-1, L"<Grid>" + cfg + L"<Filters>", {L"</Body></Grid>"}, {L"<Head", L"<IO"}},
      {3, head, {}, {}},
      // Every child of the root whole, no made-up parts.
      {112, L"<Grid><Cfg Sort=\"A\" RootCount=\"3\"", {L"<IO Session=\"s&amp;1\"", L"<Head", L"<Body", L"<Foot"}, {L"<Filters>", L"Group=\"\""}},
      {96, L"<Grid><Cfg", {L"<Head", L"<Foot", L"<Cols"}, {L"<Body", L"<Filters>"}},
      // Head and Foot leave the filter part out.
      {40, L"<Grid>" + cfg + L"<Head", {L"<Foot"}, {L"<Filters>", L"<Body", L"<IO"}},
      {4, L"<Grid><IO Session=\"s&amp;1\"/></Grid>", {}, {}},
  };
  for (const Case& c : cases) {
    int length = -1;
    wchar_t* raw = grid->GetData(c.flags, &length);
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(static_cast<int>(std::wcslen(raw)), length);
    // The Windows 64-bit build starts each made-up part on a line of its own.
    const bool parts = c.start.compare(0, 9, L"<Grid><IO") == 0 || c.start.compare(0, cfg.size() + 6, L"<Grid>" + cfg) == 0;
    EXPECT_EQ(AnswerLineBreaks && parts, std::wstring(raw).compare(0, 8, L"<Grid>\r\n") == 0) << c.flags;
    std::wstring text = TakeAnswer(raw);
    EXPECT_EQ(c.start, text.substr(0, c.start.size())) << c.flags;
    EXPECT_EQ(L"</Grid>", text.substr(text.size() - 7)) << c.flags;
    for (const wchar_t* piece : c.has) EXPECT_TRUE(Has(text, piece)) << c.flags << " " << piece;
    for (const wchar_t* piece : c.lacks) EXPECT_FALSE(Has(text, piece)) << c.flags << " " << piece;
  }
  // Children come in document order.
  std::wstring all = TakeAnswer(grid->GetData(112, nullptr));
  EXPECT_LT(all.find(L"<Head"), all.find(L"<Foot"));
  EXPECT_LT(all.find(L"<Foot"), all.find(L"<Body"));
}

TEST(GridData, PagesMarkAndFirstPageDefault) {
  auto grid = MakeGrid(Layout);
  TNode* page = grid->Body->FirstChild;
  ASSERT_EQ(L"R", Str(page->GetString(L"CDef")));
  grid->Body->SetInt(L"PagesCreated", 1);
  struct Case {
    int flags;
    const wchar_t* mark;
  } cases[] = {
      {16, L"PagesCreated=\"-1\""},  // a grid loaded from this takes its body apart
      {24, L"PagesCreated=\"1\""},   // with the configuration: the real mark
      {112, L"PagesCreated=\"1\""},  // every section whole
      {80, L"PagesCreated=\"-1\""},
  };
  for (const Case& c : cases) {
    std::wstring text = TakeAnswer(grid->GetData(c.flags, nullptr));
    EXPECT_TRUE(Has(text, c.mark)) << c.flags;
    EXPECT_FALSE(Has(text, L"CDef=")) << c.flags;
    EXPECT_EQ(1, grid->Body->GetInt(L"PagesCreated"));
    EXPECT_EQ(L"R", Str(page->GetString(L"CDef")));
  }
  // Both are present afterwards even when they were not before.
  auto fresh = MakeGrid(Layout);
  fresh->Body->FirstChild->SetNull(L"CDef");
  TakeAnswer(fresh->GetData(0, nullptr));
  EXPECT_TRUE(fresh->Body->HasBase(fresh->Body->GetIndex(L"PagesCreated", 0)));
  EXPECT_EQ(0, fresh->Body->GetInt(L"PagesCreated"));
  EXPECT_EQ(L"", Str(fresh->Body->FirstChild->GetString(L"CDef")));
}

TEST(GridData, FilterRowsWithTheirConditions) {
  auto grid = MakeGrid(Layout);
  auto cell = [&](int c, const wchar_t* col, int row, int op) -> TFilterCell& {
    TFilterCell& cell = grid->Cells[c];
    cell.Col = grid->Tree->GetIndex(col, 1);
    cell.Row = row;
    cell.Operator = op;
    return cell;
  };
  TFilterCell& a = cell(0, L"A", 0, 3);
  a.IsText = false;
  a.Values.Numbers[0] = 2.5;
  a.Count = 0;
  TFilterCell& b = cell(1, L"B", 0, 1);
  b.IsText = true;
  std::wcscpy(b.Values.Texts, L"x<\"y");
  b.Starts[0] = 0;
  b.Count = 1;
  TFilterCell& c = cell(2, L"C", 1, 4);
  c.IsText = false;
  c.Values.Numbers[0] = -7;
  grid->FilterCount = 3;
  std::wstring text = TakeAnswer(grid->GetData(8, nullptr));
  EXPECT_TRUE(Has(text, L"<Filters><Filter id=\"F1\" A=\"2.5\" AFilter=\"3\" B=\"x&lt;&quot;y\" BFilter=\"1\" />"
                        L"<Filter id=\"F2\"   C=\"-7\" CFilter=\"4\"/></Filters>"))
      << text;
}

// Each data answer is sized by the one before: one that grew since must still be whole.
TEST(GridData, AnswersAfterTheGridGrew) {
  auto grid = MakeGrid(Layout);
  int length = 0;
  TakeAnswer(grid->GetData(255, nullptr));  // the first answer marks the body
  const std::wstring small = TakeAnswer(grid->GetData(255, &length));
  EXPECT_EQ(static_cast<int>(small.size()), length);
  EXPECT_EQ(small, TakeAnswer(grid->GetData(255, nullptr)));
  TNode* page = grid->Body->FirstChild;
  for (int i = 0; i < 2000; i++) {
    TNode* row = grid->Tree->CreateElement(L"I");
    row->SetString(L"B", std::wstring(40, L'a' + i % 26).c_str());
    page->AppendChild(row);
  }
  const std::wstring large = TakeAnswer(grid->GetData(255, &length));
  EXPECT_EQ(static_cast<int>(large.size()), length);
  size_t rows = 0;
  for (size_t at = large.find(L"<I B=\""); at != std::wstring::npos; at = large.find(L"<I B=\"", at + 1)) rows++;
  EXPECT_EQ(2000u, rows);
  EXPECT_EQ(large.size() - 7, large.rfind(L"</Grid>"));
}

TEST(GridData, WholeTree) {
  auto grid = MakeGrid(Layout);
  int length = 0;
  std::wstring text = TakeAnswer(grid->SaveToData(&length));
  EXPECT_EQ(0u, text.find(L"<?xml version=\"1.0\"?><Grid"));
  EXPECT_EQ(static_cast<int>(text.size()), length);
  EXPECT_TRUE(Has(text, L"<Foot"));
  TGrid empty;
  EXPECT_EQ(nullptr, empty.SaveToData(&length));
}

TEST(GridData, SaveToFileWritesWhatGetDataGives) {
  auto grid = MakeGrid(Layout);
  const std::string path = TempPath("save.xml");
  int length = 0;
  TextFree(grid->GetData(0, nullptr));  // the first call leaves PagesCreated="0"
  wchar_t* data = grid->GetData(0, &length);
  ASSERT_NE(nullptr, data);
  const std::string wide(reinterpret_cast<const char*>(data), length * sizeof(wchar_t));
  size_t bytes = 0;
  char* utf8 = ToUTF8(data, length, &bytes);
  const std::string narrow(utf8, bytes);
  TextFree(utf8);
  TextFree(data);

  EXPECT_EQ(0, grid->SaveToFile(Wide(path).c_str(), 1));
  EXPECT_EQ(wide, ReadFile(path));  // raw units, no byte-order mark, to </Grid>
  EXPECT_EQ(0, grid->SaveToFile(Wide(path).c_str(), 0));
  EXPECT_EQ(narrow, ReadFile(path));
  EXPECT_NE(std::string::npos, narrow.find("\xC5\xBE"));  // UTF-8, not Latin-1
  std::remove(path.c_str());

  // A name beyond Latin-1 names that file: U+012F narrowed to 8 bits would be "/".
  const std::wstring name = Wide(std::filesystem::temp_directory_path().string()) + L"/ovget_a\x012F" L"b.xml";
  const std::filesystem::path named = std::filesystem::temp_directory_path() / std::filesystem::u8path("ovget_a\xC4\xAF" "b.xml");
  EXPECT_EQ(0, grid->SaveToFile(name.c_str(), 0));
  EXPECT_TRUE(std::filesystem::exists(named));
  std::filesystem::remove(named);
}

TEST(GridData, SaveToFileFailuresKeepTheOldFile) {
  auto grid = MakeGrid(Layout);
  const std::string path = TempPath("keep.xml");
  WriteFile(path, "old");
  // Nothing to write (a grid never loaded): -3, and the old file is not emptied first.
  TGrid empty;
  EXPECT_EQ(-3, empty.SaveToFile(Wide(path).c_str(), 0));
  EXPECT_EQ("old", ReadFile(path));
  EXPECT_EQ(-1, grid->SaveToFile(Wide((std::filesystem::path(TempPath("missing-dir")) / "x.xml").string()).c_str(), 0));
  EXPECT_EQ(-1, grid->SaveToFile(L"", 0));
  EXPECT_EQ(-1, grid->SaveToFile(nullptr, 0));
  std::remove(path.c_str());
}

namespace {

std::string Utf8Data(TGrid& grid) {
  TextFree(grid.GetData(0, nullptr));  // the first call leaves PagesCreated="0"
  int length = 0;
  wchar_t* data = grid.GetData(0, &length);
  size_t bytes = 0;
  char* utf8 = ToUTF8(data, length, &bytes);
  std::string text(utf8, bytes);
  TextFree(utf8);
  TextFree(data);
  return text;
}

}  // namespace

// Fault: a directory as target gave -2 ("not all written"); it cannot be opened for
// writing at all. Nothing is left beside it.
TEST(GridData, SaveToFileToADirectoryCannotOpen) {
  auto grid = MakeGrid(Layout);
  TempFolder folder;
  std::filesystem::create_directories(folder.Dir / "dir");
  EXPECT_EQ(-1, grid->SaveToFile(folder.WPath("dir").c_str(), 0));
  EXPECT_EQ(std::vector<std::string>{"dir"}, folder.Names());
  EXPECT_TRUE(std::filesystem::is_empty(folder.Dir / "dir"));
}

// Fault: the temporary file had the fixed name target + ".ovsave~" and was opened
// through a link planted there, so the grid overwrote the file the link named.
TEST(GridData, SaveToFileNeverWritesThroughAPlantedLink) {
  auto grid = MakeGrid(Layout);
  TempFolder folder;
  WriteFile(folder.Path("victim.txt"), "victim");
  std::error_code ec;
  std::filesystem::create_symlink("victim.txt", folder.Dir / "out.xml.ovsave~", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here";
  const std::string text = Utf8Data(*grid);
  EXPECT_EQ(0, grid->SaveToFile(folder.WPath("out.xml").c_str(), 0));
  EXPECT_EQ("victim", ReadFile(folder.Path("victim.txt")));
  EXPECT_EQ(text, ReadFile(folder.Path("out.xml")));
  EXPECT_EQ((std::vector<std::string>{"out.xml", "out.xml.ovsave~", "victim.txt"}), folder.Names());
}

// Fault: a link as target was replaced by a regular file of the grid, and the file it
// named kept its old content.
TEST(GridData, SaveToFileWritesTheFileALinkNames) {
  auto grid = MakeGrid(Layout);
  TempFolder folder;
  WriteFile(folder.Path("data.xml"), "old");
  std::error_code ec;
  std::filesystem::create_symlink("data.xml", folder.Dir / "near.xml", ec);
  if (!ec) std::filesystem::create_symlink(folder.Dir / "near.xml", folder.Dir / "far.xml", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here";
  const std::string text = Utf8Data(*grid);
  EXPECT_EQ(0, grid->SaveToFile(folder.WPath("far.xml").c_str(), 0));
  EXPECT_EQ(text, ReadFile(folder.Path("data.xml")));
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(folder.Dir / "far.xml")));
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(folder.Dir / "near.xml")));
  EXPECT_EQ((std::vector<std::string>{"data.xml", "far.xml", "near.xml"}), folder.Names());
}

TEST(GridChanges, RecordAnsweredAndDiscarded) {
  auto grid = MakeGrid(Layout);
  EXPECT_EQ(nullptr, grid->GetChanges(0));
  EXPECT_EQ(nullptr, grid->GetChanges(1));
  TNode* record = grid->AllocChanges();
  ASSERT_NE(nullptr, record);
  // A record with the reload mark alone answers nothing; flag 1 still discards it.
  record->SetInt(L"Reload", 1);
  EXPECT_EQ(nullptr, grid->GetChanges(0));
  EXPECT_NE(nullptr, grid->Changes);
  EXPECT_EQ(nullptr, grid->GetChanges(1));
  EXPECT_EQ(nullptr, grid->Changes);

  record = grid->AllocChanges();
  TNode* row = record->OwnerTree->CreateElement(L"I");
  row->SetString(L"id", L"r\"1");
  row->SetInt(L"Changed", 1);
  record->AppendChild(row);
  const std::wstring text = TakeAnswer(grid->GetChanges(0));
  EXPECT_EQ(L"<Changes _0F=\"16\"><I id=\"r&quot;1\" Changed=\"1\" _0F=\"16\"/></Changes>", text);
  EXPECT_EQ(text, TakeAnswer(grid->GetChanges(1)));
  EXPECT_EQ(nullptr, grid->GetChanges(1));
}

namespace {

const wchar_t* const CellsLayout =
    L"<Grid id='G'><Cfg/><Cols><C Name='A' Type='Int'/><C Name='T'/><C Name='D' Type='Date' Format='yyyy'/></Cols>"
    L"<Head><I id='h1' A='7'/></Head><Foot><I id='f1' A='9'/></Foot>"
    L"<Body><B><I id='r1' A='3' T='b' Kind='Data' D='0'/><I id='r2' A='1' T='A'/>"
    L"<I id='r3' A='3' T='a' Kind='Data'/><I id='r4' A='2'><I id='r4a' A='5' Kind='Data'/></I></B>"
    L"<B><I id='r5' A='10' D='86400000'/></B></Body></Grid>";

}  // namespace

TEST(GridCells, ScopesFlagsAndFilters) {
  auto grid = MakeGrid(CellsLayout);
  ASSERT_EQ(grid->Tree->Root, grid->Tree->GetRowById(L"G"));  // a row without parent
  struct Case {
    const wchar_t* row;
    const wchar_t* col;
    int flags;
    const wchar_t* separator;
    const wchar_t* expected;
  } cases[] = {
      {L"r1", L"A", 0, nullptr, L"3"},
      {L"r1", L"A", 1, nullptr, L"|3|1|3|2"},
      {L"r4a", L"A", 1, L"", L"|5"},
      {L"r1", L"A", 1 | 256, nullptr, L"|3|1|3|2|5"},
      {nullptr, L"A", 2, nullptr, L"|3|1|3|2|5|10"},
      {nullptr, L"A", 3, L",", L",3,1,3,2,5,10,7,9"},
      {nullptr, L"A", 2 | 8, nullptr, L"|1|2|3|3|5|10"},
      {nullptr, L"A", 2 | 8 | 32, nullptr, L"|1|2|3|5|10"},
      {nullptr, L"A", 2 | 16, nullptr, L"|1|10|2|3|3|5"},  // as texts
      {nullptr, L"A", 2 | 32, nullptr, L"|1|10|2|3|5"},
      // Texts: case-folded and unique (A and a fall together; the first met stays).
      {nullptr, L"T", 2 | 16 | 32 | 64, nullptr, L"|A|b"},
      {nullptr, L"T", 2 | 8 | 16 | 32, nullptr, L"||A|a|b"},
      {nullptr, L"T", 2 | 64, nullptr, L"|b|A|a"},
      // Display texts.
      {nullptr, L"D", 2 | 4 | 64, nullptr, L"|1970"},
      {L"r1", L"D", 0, nullptr, L"0"},
      // The filter passes over a row and everything below it.
      {nullptr, L"A", 2, L";Kind;Data", L";3;3"},
      {nullptr, L"A", 3, L";Kind;", L";1;2;10;7;9"},
      {L"r1", L"A", 1, L";Kind", L";3;1;3;2"},  // no second separator: no filter
      // Columns and rows that do not exist.
      {L"r1", L"Z", 1, nullptr, L"||||"},
      {L"r1", L"", 1, nullptr, L""},
      {L"r1", nullptr, 1, nullptr, L""},
      {L"zz", L"A", 0, nullptr, L""},
      {L"zz", L"A", 1, nullptr, L""},
      {nullptr, L"A", 1, nullptr, L""},
      // A row without parent (the root) has no siblings.
      {L"G", L"A", 1, nullptr, L""},
  };
  for (const Case& c : cases) {
    int length = -1;
    std::wstring text = TakeAnswer(grid->GetCells(c.row, c.col, c.flags, c.separator, &length));
    EXPECT_EQ(std::wstring(c.expected), text) << Str(c.row) << " " << Str(c.col) << " " << c.flags;
    EXPECT_EQ(static_cast<int>(text.size()), length);
  }
}

TEST(GridCells, NumbersFromTextsAndLongAnswers) {
  auto grid = MakeGrid(L"<Grid><Cfg/><Body><B><I id='a' N='2'/><I id='b' N='nan'/><I id='c' N='1e400'/>"
                       L"<I id='d' N='x'/><I id='e' N='-1.5'/></B></Body></Grid>");
  // A text that reads as no number, or as NaN, sorts as 0; infinity sorts last.
  EXPECT_EQ(L"|-1.5|nan|x|2|1e400", TakeAnswer(grid->GetCells(nullptr, L"N", 2 | 8, nullptr, nullptr)));

  // A value longer than the first buffer, alone and in a list.
  std::wstring longText(40000, L'q');
  grid->Tree->GetRowById(L"a")->SetString(L"N", longText.c_str());
  EXPECT_EQ(longText, TakeAnswer(grid->GetCells(L"a", L"N", 0, nullptr, nullptr)));
  std::wstring list = TakeAnswer(grid->GetCells(L"a", L"N", 1, nullptr, nullptr));
  EXPECT_EQ(L"|" + longText + L"|nan|1e400|x|-1.5", list);
}

TEST(GridCells, ManyRows) {
  std::wstring body = L"<Grid><Cfg/><Body><B>";
  for (int i = 0; i < 5000; i++) body += L"<I id='i" + std::to_wstring(i) + L"' V='" + std::to_wstring(4999 - i) + L".25'/>";
  body += L"</B></Body></Grid>";
  auto grid = MakeGrid(body.c_str());
  std::wstring text = TakeAnswer(grid->GetCells(nullptr, L"V", 2 | 8, nullptr, nullptr));
  std::wstring expected;
  for (int i = 0; i < 5000; i++) expected += L"|" + std::to_wstring(i) + L".25";
  EXPECT_EQ(expected, text);
}

#if !defined(_WIN32)
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/PipeReader.h"

namespace {

// Runs save in a child process under one resource limit and gives its result, so that
// the limit never reaches the test process; 99 when the child did not end normally.
template <typename TSave>
int InChild(int resource, rlim_t limit, TSave save) {
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the size limit fails instead
    rlimit r{limit, limit};
    setrlimit(resource, &r);
    _exit(save() + 10);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 99;
  return WEXITSTATUS(status) - 10;
}

}  // namespace

// Fault: a replaced file came back with the umask's mode instead of its own.
TEST(GridData, SaveToFileKeepsTheFileMode) {
  auto grid = MakeGrid(Layout);
  TempFolder folder;
  WriteFile(folder.Path("mode.xml"), "old");
  ASSERT_EQ(0, chmod(folder.Path("mode.xml").c_str(), 0640));
  const std::string text = Utf8Data(*grid);
  EXPECT_EQ(0, grid->SaveToFile(folder.WPath("mode.xml").c_str(), 0));
  struct stat st {};
  ASSERT_EQ(0, stat(folder.Path("mode.xml").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(text, ReadFile(folder.Path("mode.xml")));
}

// Fault: a device as target was deleted and replaced by a regular file, so the short
// write of a full device never showed. A device of the test's own with the numbers of
// the full device gives -2 and stays a device.
TEST(GridData, SaveToFileWritesDevicesAndPipesInPlace) {
  auto grid = MakeGrid(Layout);
  TempFolder folder;
  const std::string full = folder.Path("full");
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    const int probe = open(full.c_str(), O_WRONLY);
    if (probe >= 0) {
      close(probe);
      EXPECT_EQ(-2, grid->SaveToFile(folder.WPath("full").c_str(), 0));
      struct stat st {};
      ASSERT_EQ(0, lstat(full.c_str(), &st));
      EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    std::remove(full.c_str());
  }
  // A pipe without a reader is refused at once (it once waited for ever, holding the
  // grid's lock); one with a reader receives the whole text, and stays a pipe.
  const std::string pipe = folder.Path("pipe");
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  EXPECT_EQ(-1, InChild(RLIMIT_CPU, 60, [&] {
    alarm(10);
    return grid->SaveToFile(folder.WPath("pipe").c_str(), 0);
  }));
  const std::string text = Utf8Data(*grid);
  TPipeReader reader(pipe);
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(0, grid->SaveToFile(folder.WPath("pipe").c_str(), 0));
  EXPECT_EQ(text, reader.Finish());
  struct stat st {};
  ASSERT_EQ(0, lstat(pipe.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(std::vector<std::string>{"pipe"}, folder.Names());
}

// Faults: a host running as a service user got -1 for a writable file in a folder it
// may not write, and -2 (nothing written) for another user's file in a sticky shared
// folder. Both files are written in place and keep their owner and mode.
TEST(GridData, SaveToFileInFoldersTheHostMayNotRenameInWritesInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users can be made only by a privileged process";
  auto grid = MakeGrid(Layout);
  const std::string text = Utf8Data(*grid);
  TempFolder folder;
  for (mode_t folderMode : {0755, 01777}) {
    const std::string file = folder.Path("f.xml");
    ASSERT_EQ(0, chmod(folder.Dir.c_str(), folderMode));
    WriteFile(file, "old");
    ASSERT_EQ(0, chown(file.c_str(), 65533, 65533));
    ASSERT_EQ(0, chmod(file.c_str(), 0666));
    const int result = InChild(RLIMIT_CPU, 60, [&] {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 50;
      return grid->SaveToFile(folder.WPath("f.xml").c_str(), 0);
    });
    if (result == 50) GTEST_SKIP() << "no switch to a test user here";
    EXPECT_EQ(0, result) << std::oct << folderMode;
    EXPECT_TRUE(ReadFile(file) == text) << std::oct << folderMode;
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(65533u, st.st_uid);
    EXPECT_EQ(65533u, st.st_gid);
    EXPECT_EQ(0666u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"f.xml"}, folder.Names());
  }
}

// Saves that fail halfway: the disk fills up while the file is written (-2), or the
// memory for the text runs out (-3). The old file keeps every byte, and nothing is left
// beside it.
TEST(GridData, SaveToFileThatFailsHalfwayKeepsTheOldFile) {
  // Rows enough for a text of many megabytes.
  std::wstring rows;
  for (int i = 0; i < 20000; i++) rows += L"<I id='n" + std::to_wstring(i) + L"' B='" + std::wstring(200, L'w') + L"'/>";
  std::wstring layout = Layout;
  layout.insert(layout.find(L"</B></Body>"), rows);
  auto grid = MakeGrid(layout.c_str());
  TempFolder folder;
  const std::wstring name = folder.WPath("keep.xml");
  WriteFile(folder.Path("keep.xml"), "old bytes");
  EXPECT_EQ(-2, InChild(RLIMIT_FSIZE, 1 << 16, [&] { return grid->SaveToFile(name.c_str(), 0); }));
  EXPECT_TRUE(ReadFile(folder.Path("keep.xml")) == "old bytes");
  EXPECT_EQ(std::vector<std::string>{"keep.xml"}, folder.Names());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#else
  // The address space the process has now and a little more, all of it taken before
  // the save: the text of the grid cannot be made.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  ASSERT_GT(pages, 0u);
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (4 << 20);
  EXPECT_EQ(-3, InChild(RLIMIT_AS, limit, [&] {
    void* held = nullptr;
    while (void* block = std::malloc(4096)) {
      *static_cast<void**>(block) = held;
      held = block;
    }
    return grid->SaveToFile(name.c_str(), 0);
  }));
  EXPECT_TRUE(ReadFile(folder.Path("keep.xml")) == "old bytes");
  EXPECT_EQ(std::vector<std::string>{"keep.xml"}, folder.Names());
#endif
}
#endif

#if defined(_WIN32)
// A device name is written in place, never replaced by a file of that name.
TEST(GridData, SaveToFileWritesADeviceNameInPlace) {
  auto grid = MakeGrid(Layout);
  TempFolder folder;
  EXPECT_EQ(0, grid->SaveToFile(L"NUL", 0));
  EXPECT_EQ(0, grid->SaveToFile((folder.Dir / L"nul").wstring().c_str(), 1));
  EXPECT_EQ(std::vector<std::string>{}, folder.Names());
  // A port that is not there cannot be opened: -1, never the whole text into a
  // temporary file whose rename then fails (-2).
  EXPECT_EQ(-1, grid->SaveToFile(L"COM9", 0));
  EXPECT_EQ(-1, grid->SaveToFile((folder.Dir / L"lpt2.xml").wstring().c_str(), 0));
  EXPECT_EQ(std::vector<std::string>{}, folder.Names());
}
#endif
