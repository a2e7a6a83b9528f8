// The XML reader and writer on a generated grid of N rows, against pugixml on the same
// bytes in the same run: reading UTF-8 text and a file, writing wide text, UTF-8 and a
// file, and the memory per row of both trees (resident set growth).
//   build/linux/bench/XmlBench [rows]      one size (default 100000)
//   build/linux/bench/XmlBench scale       10000, 100000 and 1000000 rows
// The heap keeps freed memory (see main), so both libraries are measured warm.
// pugixml (Debian's libpugixml-dev) is the reference when the build finds it
// (ORVANO_BENCH_PUGIXML); without it only our own figures are printed.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/Node.h"
#include "store/System.h"
#include "store/Tree.h"

#if defined(ORVANO_BENCH_PUGIXML)
#include <pugixml.hpp>
#endif

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of a few runs, so that one slow run (a page-fault storm, another process) does
// not decide a ratio.
constexpr int Runs = 5;
template <class F>
double Best(F f) {
    double best = 1e30;
    for (int i = 0; i < Runs; ++i) {
        const double start = Now();
        f();
        const double t = Now() - start;
        if (t < best) best = t;
    }
    return best;
}

// Resident set size in bytes, after returning freed heap to the system.
long long Resident() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<long long>(resident) * sysconf(_SC_PAGESIZE);
}

// A grid of rows rows: a configuration, three column sections and one body page, each
// row with eleven attributes of every kind the reader types: ids, texts (one with an
// entity), small and large integers, decimals, dates in milliseconds and a flag.
std::string MakeGrid(int rows) {
    std::string s;
    s.reserve(static_cast<std::size_t>(rows) * 260 + 1024);
    s += "<?xml version=\"1.0\"?>\n<Grid><Cfg id=\"Bench\" Paging=\"3\" PageLength=\"50\" SortCols=\"Date\"/>"
         "<LeftCols><C Name=\"id\" Type=\"Text\" Width=\"60\"/></LeftCols><Cols><C Name=\"Name\" Type=\"Text\"/>"
         "<C Name=\"Qty\" Type=\"Int\"/><C Name=\"Price\" Type=\"Float\" Format=\"0.00\"/><C Name=\"Date\" "
         "Type=\"Date\"/></Cols><Body><B>\n";
    char row[512];
    const char* cities[] = {"Praha", "Brno", "Ostrava", "Plzen", "Liberec"};
    for (int i = 0; i < rows; ++i) {
        std::snprintf(row, sizeof row,
                      "<I id=\"%d\" Name=\"Customer %d &amp; Co\" City=\"%s\" Code=\"X%05d\" Qty=\"%d\" "
                      "Rank=\"%d\" Price=\"%d.%02d\" Total=\"%d.5\" Date=\"%lld\" Paid=\"%d\" Parent=\"%d\"/>\n",
                      i + 1, i % 10007, cities[i % 5], i % 100000, i % 100, 1000 + i % 900000, i % 1000,
                      i % 100, i % 77777, 1577836800000LL + static_cast<long long>(i % 3650) * 86400000LL,
                      i % 2, i / 16 + 1);
        s += row;
    }
    s += "</B></Body></Grid>\n";
    return s;
}

void WriteFile(const char* name, const std::string& bytes) {
    FILE* f = std::fopen(name, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", name);
        std::exit(1);
    }
    std::fclose(f);
}

#if defined(ORVANO_BENCH_PUGIXML)
// Collects pugixml's output in memory, reserved up front so that its growth costs it
// nothing.
struct StringWriter : pugi::xml_writer {
    explicit StringWriter(std::size_t reserve) { Text.reserve(reserve); }
    std::string Text;
    void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};
#endif

// The heap blocks every element of a read tree holds (node, values, entry index), by
// size, in tree order.
std::vector<std::size_t> BlockSizes(const TTree& tree) {
    std::vector<std::size_t> sizes;
    TNode* node = tree.Root;
    while (node) {
        sizes.push_back(sizeof(TNode));
        sizes.push_back(static_cast<std::size_t>(node->Alloc));
        sizes.push_back(static_cast<std::size_t>(node->EntryCount) * static_cast<std::size_t>(node->EntryWidth));
        if (node->FirstChild) {
            node = node->FirstChild;
            continue;
        }
        while (node && !node->Next) node = node->Parent;
        if (node) node = node->Next;
    }
    return sizes;
}

void Line(const char* step, double ours, double theirs) {
    if (theirs > 0)
        std::printf("  %-18s ours %8.1f ms   pugixml %8.1f ms   ratio %5.2f\n", step, ours * 1e3, theirs * 1e3,
                    ours / theirs);
    else
        std::printf("  %-18s ours %8.1f ms\n", step, ours * 1e3);
}

void Run(int rows) {
    const std::string text = MakeGrid(rows);
    const std::string dir = "/tmp/orvano-xmlbench-" + std::to_string(getpid());
    const std::string in = dir + "-in.xml", out = dir + "-out.xml";
    WriteFile(in.c_str(), text);
    const std::wstring inW(in.begin(), in.end()), outW(out.begin(), out.end());
    std::printf("%d rows, %.1f MB of UTF-8\n", rows, text.size() / 1e6);

    // Memory first, each tree built once on a quiet heap.
    long long before = Resident();
    long long ourBytes;
    {
        TTree tree(nullptr);
        if (!tree.SetXml(text.c_str())) {
            std::fprintf(stderr, "the generated grid does not parse\n");
            std::exit(1);
        }
        ourBytes = Resident() - before;
    }
    long long theirBytes = 0;
#if defined(ORVANO_BENCH_PUGIXML)
    before = Resident();
    {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size());
        theirBytes = Resident() - before;
    }
#endif

    double ours, theirs = 0;
    ours = Best([&] { TTree t(nullptr); t.SetXml(text.c_str()); });
#if defined(ORVANO_BENCH_PUGIXML)
    theirs = Best([&] { pugi::xml_document d; d.load_buffer(text.data(), text.size()); });
#endif
    Line("read UTF-8 text", ours, theirs);

    ours = Best([&] { TTree t(nullptr); t.LoadXml(inW.c_str()); });
#if defined(ORVANO_BENCH_PUGIXML)
    theirs = Best([&] { pugi::xml_document d; d.load_file(in.c_str()); });
#endif
    Line("read file", ours, theirs);

    // The floor that the record format sets any reader of it: each element's three heap
    // blocks (its node, its values and its entry index), allocated, filled and freed,
    // without any parsing.
    {
        TTree t(nullptr);
        t.SetXml(text.c_str());
        const std::vector<std::size_t> sizes = BlockSizes(t);
        std::vector<void*> blocks(sizes.size());
        const double alone = Best([&] {
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                blocks[i] = std::malloc(sizes[i]);
                if (blocks[i]) std::memset(blocks[i], 1, sizes[i]);
            }
            for (void* b : blocks) std::free(b);
        });
        Line("  blocks alone", alone, theirs);
        // And entering each row's id in an id table of the tree's kind.
        std::vector<std::wstring> ids;
        for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i) ids.push_back(std::to_wstring(i + 1));
        const double idsAlone = Best([&] {
            TNodetable table(32767);
            for (const std::wstring& id : ids) table.SetNode(table.Get(id.c_str(), id.size(), 1), t.Root);
        });
        Line("  ids alone", idsAlone, theirs);
    }

    TTree tree(nullptr);
    tree.SetXml(text.c_str());
#if defined(ORVANO_BENCH_PUGIXML)
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
#endif
    ours = Best([&] { int n; TextFree(tree.GetXml(&n, 0)); });
#if defined(ORVANO_BENCH_PUGIXML)
    theirs = Best([&] { StringWriter w(text.size() * sizeof(wchar_t)); doc.save(w, "", pugi::format_raw, pugi::encoding_wchar); });
#endif
    Line("write wide text", ours, theirs);

    ours = Best([&] { int n; TextFree(tree.GetXml(false, &n, 0)); });
#if defined(ORVANO_BENCH_PUGIXML)
    theirs = Best([&] { StringWriter w(text.size()); doc.save(w, "", pugi::format_raw, pugi::encoding_utf8); });
#endif
    Line("write UTF-8", ours, theirs);

    ours = Best([&] { tree.SaveXml(outW.c_str(), 2); });
#if defined(ORVANO_BENCH_PUGIXML)
    theirs = Best([&] { doc.save_file(out.c_str(), "", pugi::format_raw, pugi::encoding_utf8); });
#endif
    Line("write file", ours, theirs);
#if defined(ORVANO_BENCH_PUGIXML)
    // SaveXml syncs its file to the disk before it renames it over the target; the
    // same work on the reference's side.
    theirs = Best([&] {
        doc.save_file(out.c_str(), "", pugi::format_raw, pugi::encoding_utf8);
        const int fd = open(out.c_str(), O_RDONLY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    });
#endif
    Line("write file synced", ours, theirs);

    if (theirBytes > 0)
        std::printf("  %-18s ours %8.0f B     pugixml %8.0f B     ratio %5.2f\n", "memory per row",
                    static_cast<double>(ourBytes) / rows, static_cast<double>(theirBytes) / rows,
                    static_cast<double>(ourBytes) / static_cast<double>(theirBytes));
    else
        std::printf("  %-18s ours %8.0f B\n", "memory per row", static_cast<double>(ourBytes) / rows);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the process, so that every run of both libraries finds a
    // warm heap: the figures then compare parsing and writing, not how the machine
    // hands out fresh pages (in this VM a page fault costs up to tens of microseconds).
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    if (argc > 1 && !std::strcmp(argv[1], "scale")) {
        for (int rows : {10000, 100000, 1000000}) Run(rows);
        return 0;
    }
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    Run(rows > 0 ? rows : 100000);
    return 0;
}
