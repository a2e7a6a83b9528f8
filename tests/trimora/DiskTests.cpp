// How the tool's outputs meet the file system on every build: the files an output replaces, the
// ones it writes in place, the names it makes beside them, and sources that are no plain files.
#include "Driver.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "../WineHost.h"
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif

// A sanitizer keeps memory of its own, and a limit on the program's memory would stop it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRIMORA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRIMORA_TEST_SANITIZED 1
#endif
#endif

#include "TrimoraTestSupport.h"

using namespace trimora_test;

namespace {

class TrimoraOnDisk : public ScratchDir {
 protected:
  // Runs the tool in the current directory and checks its exit status; returns standard output.
  std::string Run(int status = 0) {
    std::string program = "trimora";
    char* argv[] = {&program[0], nullptr};
    Console console;
    EXPECT_EQ(TrimoraMain(1, argv), status);
    SetLogMask(30);
    return console.Stdout();
  }
};

// The names in a folder, sorted: a run must leave nothing of its own behind.
std::vector<std::string> Listing(const fs::path& dir = ".") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the host system tells of a file: its permission bits, its identity, whether the name is a
// symbolic link. Under the emulator the Windows build asks the Linux kernel about the Linux file
// behind the name; on Windows itself nothing is known (false).
struct TFacts {
  unsigned Mode = 0;
  std::uint64_t Identity = 0;
  bool Link = false;
};
#ifdef _WIN32
std::wstring FullName(const std::string& name) { return fs::absolute(name).wstring(); }
bool Facts(const std::string& name, TFacts& facts) {
  wine_host::THostStat st, link;
  if (!wine_host::HostStat(FullName(name), st) || !wine_host::HostStat(FullName(name), link, true)) return false;
  facts.Mode = st.Mode & 07777;
  facts.Identity = st.Inode;
  facts.Link = (link.Mode & 0170000) == 0120000;
  return true;
}
bool SetMode(const std::string& name, unsigned mode) { return wine_host::SetUnixMode(FullName(name), mode); }
bool MakeLink(const std::string& target, const std::string& name) {
  return wine_host::MakeHostLink(target, FullName(name));
}
bool MakeSecondName(const std::string& name, const std::string& second) {
  return CreateHardLinkA(second.c_str(), name.c_str(), nullptr) != 0;
}
// A Linux character device at the name, made by the kernel itself (mknod); false where the
// kernel cannot be reached (on Windows itself) or refuses.
bool MakeDevice(const std::string& name, unsigned major, unsigned minor) {
  const std::string path = wine_host::HostName(FullName(name));
  const long long device = static_cast<long long>((major << 8) | minor), mode = 020666;
  return !path.empty() && wine_host::Kernel(133, reinterpret_cast<std::intptr_t>(path.c_str()), mode, device) == 0;  // mknod
}
bool RemoveByKernel(const std::string& name) {
  const std::string path = wine_host::HostName(FullName(name));
  return !path.empty() && wine_host::Kernel(87, reinterpret_cast<std::intptr_t>(path.c_str()), 0) == 0;  // unlink
}
#else
bool Facts(const std::string& name, TFacts& facts) {
  struct stat st, link;
  if (stat(name.c_str(), &st) != 0 || lstat(name.c_str(), &link) != 0) return false;
  facts.Mode = st.st_mode & 07777;
  facts.Identity = st.st_ino;
  facts.Link = S_ISLNK(link.st_mode);
  return true;
}
bool SetMode(const std::string& name, unsigned mode) { return chmod(name.c_str(), mode) == 0; }
bool MakeLink(const std::string& target, const std::string& name) { return symlink(target.c_str(), name.c_str()) == 0; }
bool MakeSecondName(const std::string& name, const std::string& second) { return link(name.c_str(), second.c_str()) == 0; }
bool MakeDevice(const std::string& name, unsigned major, unsigned minor) {
  if (mknod(name.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return false;
  // Some file systems hold device nodes that cannot be opened.
  const int fd = open(name.c_str(), O_RDONLY);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

bool RemoveByKernel(const std::string& name) { return unlink(name.c_str()) == 0; }

// A child that writes the sheet into the named pipe, as a generator does. Stop it after the run:
// a tool that never opens the pipe then fails the test instead of holding it.
pid_t Generate(const char* pipe, const std::string& sheet) {
  const pid_t child = fork();
  if (child != 0) return child;
  const int fd = open(pipe, O_WRONLY);
  size_t done = 0;
  while (fd >= 0 && done < sheet.size()) {
    const ssize_t wrote = write(fd, sheet.data() + done, sheet.size() - done);
    if (wrote <= 0) _exit(1);
    done += static_cast<size_t>(wrote);
  }
  _exit(fd >= 0 ? 0 : 1);
}
void Stop(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// Runs the program as a process of its own in the current folder, under a time limit and, where
// no sanitizer keeps memory of its own, a limit of about 300 MB on its memory, so that a run that
// would read for ever fails the test and spares the machine. Standard output goes to stdout.txt.
// The exit status, or -1 when the program did not exit by itself.
int RunLimited() {
  std::string command = "timeout 60 sh -c '";
#ifndef TRIMORA_TEST_SANITIZED
  command += "ulimit -v 300000 && ";
#endif
  command += "exec " + std::string(TRIMORA_PROGRAM) + "' >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

TEST_F(TrimoraOnDisk, AnExistingOutputKeepsItsModeItsNamesAndItsLinks) {
  // Regression (Windows build): an existing output was always replaced by a new file, so that a
  // 0600 output came back 0644, the second name of a hard-linked output kept the old text, and an
  // output that was a link became a plain file. The replacement is made only where it keeps all
  // of that; otherwise the output is written in place, its old tail cut. An ordinary output is
  // still replaced whole.
  TFacts probe;
  WriteFile("probe", "");
  if (!Facts("probe", probe)) GTEST_SKIP() << "the host's file modes cannot be read here";
  fs::remove("probe");
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  const std::string old = "an older output, longer than the new one\n", made = "a{b:c }\n";
  const std::string info = "[info] site.css -> site.min.css\n";
  // Linux gives the new file the old one's mode; the Windows build cannot, and replaces only an
  // output whose mode is the one a new file gets.
  const bool windows = PathSeparator[0] == '\\';
  for (const unsigned mode : {probe.Mode, 0600u, 0640u}) {
    WriteFile("site.min.css", old);
    ASSERT_TRUE(SetMode("site.min.css", mode));
    TFacts before, after;
    ASSERT_TRUE(Facts("site.min.css", before));
    EXPECT_EQ(Run(), info);
    ASSERT_TRUE(Facts("site.min.css", after));
    EXPECT_EQ(ReadFile("site.min.css"), made) << std::oct << mode;
    EXPECT_EQ(after.Mode, mode) << std::oct << mode;
    EXPECT_EQ(after.Identity != before.Identity, !windows || mode == probe.Mode) << std::oct << mode;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"site.css", "site.min.css", "trimora.ini"}));
    fs::remove("site.min.css");
  }

  // A second name sees the new text.
  WriteFile("site.min.css", old);
  ASSERT_TRUE(MakeSecondName("site.min.css", "second.css"));
  EXPECT_EQ(Run(), info);
  EXPECT_EQ(ReadFile("site.min.css"), made);
  EXPECT_EQ(ReadFile("second.css"), made);
  fs::remove("second.css");
  fs::remove("site.min.css");

  // A link stays a link, and the file it names gets the text.
  fs::create_directory("real");
  WriteFile("real/site.min.css", old);
  ASSERT_TRUE(MakeLink("real/site.min.css", "site.min.css"));
  EXPECT_EQ(Run(), info);
  TFacts link;
  ASSERT_TRUE(Facts("site.min.css", link));
  EXPECT_TRUE(link.Link);
  EXPECT_EQ(ReadFile("real/site.min.css"), made);
  EXPECT_EQ(Listing("real"), std::vector<std::string>{"site.min.css"});
  // The link goes before the file it names: the emulator cannot see a dangling link to remove it.
  fs::remove("site.min.css");
}

TEST_F(TrimoraOnDisk, AnOutputNameNearTheLimitIsWritten) {
  // Regression: the new file was named after the output with a suffix, which passed the limit of
  // 255 bytes on one name for an output name of about 240 bytes: "Could not open file", exit 1.
  const std::string name(250 - 8, 'n');  // with ".min.css", 250 bytes
  const std::string output = name + ".min.css";
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("trimora.ini", "title=\n[files]\n" + name + "=site.css\n");
  const std::string info = "[info] site.css -> " + output + "\n";
  for (const bool existing : {false, true}) {
    if (existing) WriteFile(output, "an older output, longer than the new one\n");
    EXPECT_EQ(Run(), info) << existing;
    EXPECT_EQ(ReadFile(output), "a{b:c }\n") << existing;
    EXPECT_EQ(Listing(), (std::vector<std::string>{output, "site.css", "trimora.ini"}));
  }
}

#ifndef _WIN32
TEST_F(TrimoraOnDisk, ANamedPipeIsReadAsASource) {
  // Regression: a source that is a named pipe, into which a generator writes the sheet, failed
  // with "Reading 'gen.css' failed." and exit 1. A child writes the sheet into the pipe; it is
  // stopped after the run. Sheets: an ordinary one, one longer than a pipe holds at once, one of one byte.
  std::string big, bigMade;
  for (int k = 0; k < 20000; ++k) {
    big += ".r" + std::to_string(k) + " { c : d }\n";
    bigMade += ".r" + std::to_string(k) + "{c:d }\n";
  }
  const struct {
    std::string sheet, made;
  } cases[] = {{"a { b : c }\n", "a{b:c }\n"}, {big, bigMade}, {"x", "x"}};
  ASSERT_EQ(mkfifo("gen.css", 0600), 0);
  WriteFile("trimora.ini", "title=\nfiles=gen.css\n");
  for (const auto& c : cases) {
    const pid_t child = Generate("gen.css", c.sheet);
    ASSERT_GE(child, 0);
    EXPECT_EQ(Run(), "[info] gen.css -> gen.min.css\n") << c.sheet.size();
    Stop(child);
    EXPECT_EQ(ReadFile("gen.min.css"), c.made) << c.sheet.size();
  }
}

TEST_F(TrimoraOnDisk, AnOutputWrittenFromAPipeIsNotComparedByReadingThePipeAgain) {
  // An output written again from a sheet of the same bytes in the same folder is skipped as made
  // already; the sheet it was first made from is read again for that only when it is a file: a
  // pipe read once would wait for a writer that is gone. Here the second sheet is refused.
  ASSERT_EQ(mkfifo("gen.css", 0600), 0);
  WriteFile("other.css", "a { b : c }\n");
  WriteFile("trimora.ini", "title=\n[files]\nx.css=gen.css\nx.css=other.css\n");
  const pid_t child = Generate("gen.css", "a { b : c }\n");
  ASSERT_GE(child, 0);
  EXPECT_EQ(Run(1), "[info] gen.css -> x.min.css\n"
                    "[warn] Not writing 'x.min.css' from 'other.css': the run wrote it from 'gen.css' already.\n");
  Stop(child);
  EXPECT_EQ(ReadFile("x.min.css"), "a{b:c }\n");
}
#endif

TEST_F(TrimoraOnDisk, ADeviceIsNoSource) {
  // Regression: a source that is a character device, or a link to one, was read for ever into one
  // line, until the run aborted for want of memory and left its new file beside the output. It is
  // refused as a source that cannot be read: the run fails, the other entries are made (an
  // ordinary sheet; on Linux a pipe that a generator writes into), and nothing is left behind.
  // The device is one of the test's own: on Linux with the numbers of the zero device, which
  // never ends, the program running under a limit on its memory; under the emulator with those of
  // the null device, which ends at once and shows the fault as an empty output rather than by
  // taking the machine's memory, beside the Windows device NUL.
  const bool windows = PathSeparator[0] == '\\';
  if (!MakeDevice("dev.css", 1, windows ? 3 : 5)) GTEST_SKIP() << "no devices may be made here";
  ASSERT_TRUE(MakeLink("dev.css", "link.css"));
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("site.min.css", "an older output\n");
  std::vector<std::string> left{"dev.css", "link.css", "site.css", "site.min.css", "trimora.ini"};
  const std::string refused = "[warn] Reading 'dev.css' failed.\n[warn] Reading 'link.css' failed.\n";
  const std::string made = "[info] site.css -> site.min.css\n";
#ifdef _WIN32
  WriteFile("trimora.ini", "title=\nfiles=dev.css link.css NUL site.css\n");
  EXPECT_EQ(Run(1), refused + "[warn] Reading 'NUL' failed.\n" + made);
#else
  ASSERT_EQ(mkfifo("gen.css", 0600), 0);
  WriteFile("trimora.ini", "title=\nfiles=dev.css link.css site.css gen.css\n");
  const pid_t generator = Generate("gen.css", "d { e : f }\n");
  ASSERT_GE(generator, 0);
  EXPECT_EQ(RunLimited(), 1);
  Stop(generator);
  EXPECT_EQ(ReadFile("stdout.txt"), refused + made + "[info] gen.css -> gen.min.css\n");
  EXPECT_EQ(ReadFile("gen.min.css"), "d{e:f }\n");
  left.insert(left.end(), {"gen.css", "gen.min.css", "stderr.txt", "stdout.txt"});
  std::sort(left.begin(), left.end());
#endif
  EXPECT_EQ(ReadFile("site.min.css"), "a{b:c }\n");
  EXPECT_EQ(Listing(), left);
  // The emulator can remove neither the node nor a dangling link to it: the kernel does.
  EXPECT_TRUE(RemoveByKernel("link.css"));
  EXPECT_TRUE(RemoveByKernel("dev.css"));
}

#ifndef _WIN32
TEST_F(TrimoraOnDisk, AFailureWhileWritingLeavesNothingBehind) {
#ifdef TRIMORA_TEST_SANITIZED
  GTEST_SKIP() << "a limit on the memory would stop the sanitizer";
#endif
  // Regression: an exception while an output was written (here a failed allocation, for a line
  // of 2 GB that the program may not hold under its limit) ended the program without unwinding:
  // exit 134, and its new file stayed beside the output. The entry fails (here already while its
  // references are listed, before anything is written), its older output stays, and the next
  // entry is made. The sheet is a sparse file: it takes no room on the disk.
  WriteFile("huge.css", "");
  ASSERT_EQ(truncate("huge.css", 2LL << 30), 0);
  WriteFile("huge.min.css", "an older output\n");
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("trimora.ini", "title=\nfiles=huge.css site.css\n");
  EXPECT_EQ(RunLimited(), 1);
  EXPECT_EQ(ReadFile("stdout.txt"),
            "[warn] Not minifying 'huge.css': memory ran out while its references were listed.\n"
            "[info] site.css -> site.min.css\n");
  EXPECT_EQ(ReadFile("huge.min.css"), "an older output\n");
  EXPECT_EQ(ReadFile("site.min.css"), "a{b:c }\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"huge.css", "huge.min.css", "site.css", "site.min.css",
                                                 "stderr.txt", "stdout.txt", "trimora.ini"}));
}

TEST_F(TrimoraOnDisk, ReferencesToMissingFilesCostNoMemoryOfTheirOwn) {
#ifdef TRIMORA_TEST_SANITIZED
  GTEST_SKIP() << "a limit on the memory would stop the sanitizer";
#endif
  // Regression: every reference listed before a run's writes was kept, each occurrence too, and
  // each walked its folders: a 13 MB sheet of 300,000 distinct references to files that are not
  // there took 150 MB, and under a limit of 100 MB on the address space the program aborted
  // (exit 134) and wrote nothing. A name that leads to nothing is looked at once and forgotten:
  // the run completes under that limit, in a few MB. Measured in a child of its own, whose
  // children's peak is this run's alone.
  std::string sheet;
  char line[64];
  for (int i = 0; i < 300000; ++i) {
    std::snprintf(line, sizeof line, ".r%d{background:url(i/%09d/y.png)}\n", i, i);
    sheet += line;
  }
  WriteFile("site.css", sheet);
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  const std::string command =
      "timeout 120 sh -c 'ulimit -v 100000 && exec " + std::string(TRIMORA_PROGRAM) + "' >stdout.txt 2>stderr.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int status = std::system(command.c_str());
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::FILE* peak = std::fopen("peak.txt", "w");
    if (peak != nullptr) {
      std::fprintf(peak, "%ld\n", usage.ru_maxrss);
      std::fclose(peak);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile("stderr.txt");
  const std::string out = ReadFile("stdout.txt");
  EXPECT_EQ(out.rfind("[warn] Failed to open 'i/000000000/y.png' referenced in 'site.css', ignoring.\n", 0), 0u);
  EXPECT_NE(out.find("[info] site.css -> site.min.css\n"), std::string::npos);
  EXPECT_TRUE(ReadFile("site.min.css") == sheet);
  const long peakKb = std::atol(ReadFile("peak.txt").c_str());
  EXPECT_GT(peakKb, 0);
  EXPECT_LE(peakKb, 20 * 1024);
}
#endif
