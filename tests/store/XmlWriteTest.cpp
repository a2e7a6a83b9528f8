// The XML writer: element form, value texts and escaping, collapsed rows and flags,
// buffer growth, the tree's text and file forms, and round trips of the fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "store/Data.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/UTF.h"
#include "store/Xml.h"
#include "tests/TempFolder.h"

namespace {

std::wstring Str(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(L"<null>"); }
TNodeXml* X(TNode* node) { return static_cast<TNodeXml*>(node); }

// A node's element as the heap form writes it.
std::wstring Xml(TNode* node, int flags) {
    int length = -1;
    wchar_t* text = X(node)->GetXml(&length, nullptr, nullptr, flags);
    if (!text) return L"<null>";
    std::wstring s(text);
    EXPECT_EQ(static_cast<int>(s.size()), length);
    TextFree(text);
    return s;
}

// A tree read from text; the test fails when it does not parse.
struct Parsed {
    explicit Parsed(const wchar_t* text) : Tree(nullptr) { EXPECT_NE(nullptr, Tree.SetXml(text)) << Str(text); }
    TTree Tree;
};

std::string DataPath(const char* name) { return std::string(ORVANO_TEST_DATA) + "/xml/" + name; }
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::wstring TempName(const char* stem) {
    return Wide(std::string(ORVANO_TEST_DATA) + "/../../build/xmltest-" + stem);
}
std::string ReadBytes(const std::wstring& name) {
    std::string bytes;
    TFile* f = FileOpenW(name.c_str(), L"rb");
    if (!f) return "<none>";
    char buffer[4096];
    std::size_t got;
    while ((got = FileRead(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    FileClose(f);
    return bytes;
}

TEST(XmlWrite, ElementForms) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"<a/>", L"<a/>"},
        {L"<a>hi<b/></a>", L"<a><b/>hi</a>"},  // the text follows the children
        {L"<a>hi</a>", L"<a>hi</a>"},
        {L"<a x='1'><b y='2'><c/></b></a>", L"<a x=\"1\"><b y=\"2\"><c/></b></a>"},
        {L"<a v='a&quot;b&#10;c'/>", L"<a v=\"a&quot;b&#x0A;c\"/>"},
        {L"<a v='a&#10;b'/>", L"<a v=\"a\nb\"/>"},  // a line feed alone stays raw
        {L"<a v=\"it's\" w='&lt;&gt;&amp;'/>", L"<a v=\"it's\" w=\"&lt;&gt;&amp;\"/>"},
        {L"<a>x &lt; y</a>", L"<a>x &lt; y</a>"},
        {L"<a v='2.5' w='3.0' x='-7' y='1000000' z='0.00001'/>",
         L"<a v=\"2.5\" w=\"3\" x=\"-7\" y=\"1000000\" z=\"1e-05\"/>"},
        {L"<5 a='1'>7</5>", L"<5 a=\"1\">7</5>"},  // numbers as names and texts
    };
    for (const Case& c : cases) {
        Parsed p(c.in);
        EXPECT_EQ(Str(c.out), Xml(p.Tree.Root, 0)) << Str(c.in);
    }
}

TEST(XmlWrite, PrecisionAndClearedValues) {
    Parsed p(L"<a d='1.23456' s='x' t='y'/>");
    p.Tree.Precision = 100;
    EXPECT_EQ(L"<a d=\"1.23\" s=\"x\" t=\"y\"/>", Xml(p.Tree.Root, 0));
    p.Tree.Root->SetNull(p.Tree.Root->GetIndex(L"s", 0));
    EXPECT_EQ(L"<a d=\"1.23\" t=\"y\"/>", Xml(p.Tree.Root, 0));
    // A cleared text keeps the open and closing tags.
    Parsed q(L"<a>text</a>");
    q.Tree.Root->SetNull(2);
    EXPECT_EQ(L"<a></a>", Xml(q.Tree.Root, 0));
}

TEST(XmlWrite, CollapsedRowsAndFlags) {
    Parsed p(L"<G><B><I id='r'><I id='1'/><I id='2'/><I id='3'/><I id='4'/></I></B></G>");
    TNode* row = p.Tree.GetRowById(L"r");
    ASSERT_NE(nullptr, row);
    row->Flags &= static_cast<unsigned char>(~FState);
    EXPECT_EQ(L"<I id=\"r\" State=\"0\" Count=\"4\"></I>", Xml(row, 0));
    // Filtered children are neither written nor counted, unless asked for.
    p.Tree.GetRowById(L"4")->Flags |= FFiltered;
    EXPECT_EQ(L"<I id=\"r\"><I id=\"1\"/><I id=\"2\"/><I id=\"3\"/></I>", Xml(row, 0));
    EXPECT_EQ(L"<I id=\"r\" State=\"0\" Count=\"4\"></I>", Xml(row, 1));
    p.Tree.GetRowById(L"3")->Flags |= FFiltered;
    p.Tree.ChildThreshold = 1;
    EXPECT_EQ(L"<I id=\"r\" State=\"0\" Count=\"2\"></I>", Xml(row, 0));
    p.Tree.ChildThreshold = 3;
    p.Tree.GetRowById(L"3")->Flags &= static_cast<unsigned char>(~FFiltered);
    // XmlAll writes every child; XmlTopChildren only the given node's.
    EXPECT_EQ(L"<I id=\"r\"><I id=\"1\"/><I id=\"2\"/><I id=\"3\"/><I id=\"4\"/></I>", Xml(row, 3));
    p.Tree.GetRowById(L"4")->Flags &= static_cast<unsigned char>(~FFiltered);
    TNode* b = row->Parent;
    b->Flags &= static_cast<unsigned char>(~FState);
    EXPECT_EQ(L"<B><I id=\"r\" State=\"0\" Count=\"4\"></I></B>", Xml(b, 64));
    // XmlTopChildren writes the given node's children past the threshold, but a child
    // row with more children than that is still collapsed.
    Parsed q(L"<G><B><I id='t'><I id='u'><I/><I/><I/><I/></I><I/><I/><I/></I></B></G>");
    TNode* t = q.Tree.GetRowById(L"t");
    TNode* u = q.Tree.GetRowById(L"u");
    t->Flags &= static_cast<unsigned char>(~FState);
    u->Flags &= static_cast<unsigned char>(~FState);
    EXPECT_EQ(L"<I id=\"t\" State=\"0\" Count=\"4\"></I>", Xml(t, 0));
    EXPECT_EQ(L"<I id=\"t\"><I id=\"u\" State=\"0\" Count=\"4\"></I><I/><I/><I/></I>", Xml(t, 64));
    EXPECT_EQ(L"<I id=\"t\"><I id=\"u\"><I/><I/><I/><I/></I><I/><I/><I/></I>", Xml(t, 2));
    // The flags attribute carries the flags byte.
    TNode* one = p.Tree.GetRowById(L"1");
    one->Flags |= FFiltered;
    EXPECT_EQ(L"<I id=\"1\" _0F=\"25\"/>", Xml(one, 4));
    // A filtered top node is written all the same.
    EXPECT_EQ(L"<I id=\"1\"/>", Xml(one, 0));
}

TEST(XmlWrite, TreeForms) {
    TTree none(nullptr);
    int length = -1;
    EXPECT_EQ(nullptr, none.GetXml(&length, 0));
    EXPECT_EQ(nullptr, none.GetXml(false, &length, 0));
    EXPECT_EQ(-3, none.SaveXml(TempName("none.xml").c_str(), 1));

    Parsed p(L"<Grid/>");
    wchar_t* wide = p.Tree.GetXml(&length, 0);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(L"<?xml version=\"1.0\"?><Grid/>", Str(wide));
    EXPECT_EQ(28, length);
    TextFree(wide);

    Parsed u(L"<a v='\x00E9\x20AC'/>");
    char* utf8 = u.Tree.GetXml(false, &length, 0);
    ASSERT_NE(nullptr, utf8);
    EXPECT_EQ(std::string("<?xml version=\"1.0\"?><a v=\"\xC3\xA9\xE2\x82\xAC\"/>"), utf8);
    EXPECT_EQ(static_cast<int>(std::strlen(utf8)), length);
    TextFree(utf8);
    char* reversed = u.Tree.GetXml(true, &length, 0);
    ASSERT_NE(nullptr, reversed);
    EXPECT_EQ(std::string("<?xml version=\"1.0\"?><a v=\"\xA9\xC3\xAC\x82\xE2\"/>"), reversed);
    TextFree(reversed);

    // The UTF-8 forms are byte for byte the converter's output of the wide text, for
    // characters of every length, surrogate pairs and units no character has.
    std::wstring odd = L"<a v='x\x00E9\x07FF\x0800\xFFFF";
    odd += static_cast<wchar_t>(0xD83D);
    odd += static_cast<wchar_t>(0xDE00);
    odd += static_cast<wchar_t>(0xDC00);
    odd += L"&#1114111;&#1114112;&#xD800;'>t\x20AC&amp;</a>";
    Parsed o(odd.c_str());
    for (bool rev : {false, true}) {
        int units = 0;
        wchar_t* w = o.Tree.GetXml(&units, 255);
        std::size_t n = 0;
        char* expected = ToUTF8(w, 0, &n, rev);
        char* direct = o.Tree.GetXml(rev, &length, 255);
        ASSERT_NE(nullptr, direct);
        EXPECT_EQ(static_cast<int>(n), length);
        EXPECT_EQ(std::string(expected, n), std::string(direct, static_cast<std::size_t>(length)));
        TextFree(w);
        TextFree(expected);
        TextFree(direct);
    }
}

// Fault: the writer reserved a flat 64 characters for names and numbers; long names,
// long values and many growths must fit exactly.
TEST(XmlWrite, LongPiecesAndGrowth) {
    // A 200-character element name, 50 attributes with 150-character names and values
    // that grow fivefold when escaped, and a text of 3000 escaped characters.
    std::wstring src = L"<" + std::wstring(200, L'e');
    for (int i = 0; i < 50; ++i) {
        src += L" " + std::wstring(150, static_cast<wchar_t>(L'a' + i % 26)) + std::to_wstring(i) + L"='";
        for (int k = 0; k < 100 + i; ++k) src += L"&amp;";
        src += L"'";
    }
    src += L">";
    for (int k = 0; k < 3000; ++k) src += L"&lt;";
    src += L"</e>";
    Parsed p(src.c_str());
    const std::wstring out = Xml(p.Tree.Root, 0);
    // Read back, it writes the same text.
    Parsed q(out.c_str());
    EXPECT_EQ(out, Xml(q.Tree.Root, 0));
    EXPECT_NE(std::wstring::npos, out.find(std::wstring(150, L'z') + L"25=\""));

    // Realloc keeps the content and the offsets.
    wchar_t* buffer = static_cast<wchar_t*>(TextAlloc(8 * sizeof(wchar_t)));
    ASSERT_NE(nullptr, buffer);
    wchar_t* end = buffer + 8;
    std::wcscpy(buffer, L"abcdef");
    wchar_t* pos = buffer + 6;
    ASSERT_TRUE(TNodeXml::Realloc(pos, buffer, end, 1000));
    EXPECT_EQ(6, pos - buffer);
    EXPECT_GE(end - buffer, 6 + 1000 + 128);
    EXPECT_EQ(L"abcdef", Str(buffer));
    TextFree(buffer);
    wchar_t* nothing = nullptr;
    wchar_t* p2 = nullptr;
    wchar_t* e2 = nullptr;
    EXPECT_FALSE(TNodeXml::Realloc(p2, nothing, e2, 10));
}

// Fault: names that would break the markup, names the table cannot give and records
// without a text entry must not corrupt the output.
TEST(XmlWrite, UnwritableNamesAndShortRecords) {
    TTree tree(L"a");
    TNode* a = tree.Root;
    a->SetString(L"ok", L"1");
    a->SetString(L"q\"x", L"2");
    a->SetString(L"l<x", L"3");
    a->SetString(L"g>x", L"4");
    a->SetString(L"m&x", L"5");
    a->SetString(L"sp ace", L"6");
    a->SetString(L"#hidden", L"7");
    // Names the engine makes from request values (a calculation order of "*X")
    // with characters the reader refuses: written, they made the grid's own answer
    // unreadable.
    a->SetString(L"*X", L"8");
    a->SetString(L"a,b", L"9");
    a->SetString(L"x'y", L"10");
    EXPECT_EQ(L"<a ok=\"1\"/>", Xml(a, 0));
    {
        TTree back(nullptr);
        EXPECT_NE(nullptr, back.SetXml(Xml(a, 0).c_str()));
    }
    // An entry whose number the name table has not handed out is skipped.
    const int numbers[] = {0, 900};
    const wchar_t* texts[] = {L"b", L"x"};
    const int lengths[] = {1, 1};
    TNode* b = tree.CreateElement(nullptr);
    ASSERT_TRUE(X(b)->SetRow(numbers, texts, lengths, 2));
    EXPECT_EQ(L"<b/>", Xml(b, 0));
    // A record with only its name (no entry 2) is an empty element.
    TNode* c = tree.CreateElement(L"c");
    EXPECT_LE(c->EntryCount, 8);
    EXPECT_EQ(L"<c/>", Xml(c, 0));
    // A child without name is left out: no reader takes "<>" or "< ok=...>" back.
    TNode* d = tree.CreateElement(nullptr);
    d->SetString(L"x", L"1");
    a->AppendChild(d);
    const std::wstring out = Xml(a, 0);
    EXPECT_EQ(L"<a ok=\"1\"></a>", out);
    TTree back(nullptr);
    ASSERT_NE(nullptr, back.SetXml(out.c_str()));
    EXPECT_EQ(0, back.Root->GetChildCount());
    delete b;
    TNode* e = tree.CreateElement(L"e");
    EXPECT_EQ(L"<e/>", Xml(e, 0));
    delete e;
    delete c;
}

TEST(XmlWrite, StringToXml) {
    wchar_t out[64];
    wchar_t* end = TNodeXml::StringToXml(L"a&b<c>d\"e\nf'g\rh\ti", out);
    *end = 0;
    EXPECT_EQ(L"a&amp;b&lt;c&gt;d&quot;e&#x0A;f'g\rh\ti", Str(out));
}

TEST(XmlWrite, SaveAndLoadEveryMode) {
    TTree tree(nullptr);
    ASSERT_EQ(0, tree.LoadXml(Wide(DataPath("grid.xml")).c_str()));
    int length = 0;
    wchar_t* expected = tree.GetXml(&length, 255);
    ASSERT_NE(nullptr, expected);
    const std::wstring name = TempName("save.xml");
    for (int mode = 1; mode <= 3; ++mode) {
        ASSERT_EQ(0, tree.SaveXml(name.c_str(), mode)) << mode;
        const std::string bytes = ReadBytes(name);
        if (mode == 1) {
            const wchar_t mark = 0xFEFF;
            EXPECT_EQ(0, std::memcmp(bytes.data(), &mark, sizeof(wchar_t)));
            EXPECT_EQ((length + 1) * sizeof(wchar_t), bytes.size());
        } else {
            EXPECT_EQ("\xEF\xBB\xBF", bytes.substr(0, 3));
        }
        TTree back(nullptr);
        EXPECT_LE(0, back.LoadXml(name.c_str())) << mode;
        wchar_t* again = back.GetXml(nullptr, 255);
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(Str(expected), Str(again)) << mode;
        TextFree(again);
    }
    TextFree(expected);

    // Fault: a bad call emptied the existing file. It is left whole.
    const std::string before = ReadBytes(name);
    EXPECT_EQ(-3, tree.SaveXml(name.c_str(), 4));
    EXPECT_EQ(-3, tree.SaveXml(name.c_str(), 0));
    TTree none(nullptr);
    EXPECT_EQ(-3, none.SaveXml(name.c_str(), 1));
    EXPECT_EQ(before, ReadBytes(name));
    EXPECT_EQ(-1, tree.SaveXml(TempName("no-such-dir/x.xml").c_str(), 1));
    // Fault: a null file name gave -3 ("nothing to write") and an empty one -2 after
    // writing a temporary file in the working directory; neither names a file to open.
    EXPECT_EQ(-1, tree.SaveXml(nullptr, 1));
    EXPECT_EQ(-1, tree.SaveXml(L"", 2));
    EXPECT_EQ(-3, tree.SaveXml(nullptr, 4));
    std::remove(std::string(name.begin(), name.end()).c_str());
}

// The file is written out in pieces as the text is made: a grid that takes several
// pieces gives the very bytes of the text form behind its mark, in every mode, and a
// save that cannot open its file leaves nothing behind.
TEST(XmlWrite, SaveStreamsTheTextForm) {
    std::wstring src = L"<Grid><Body><B>";
    for (int i = 0; i < 60000; ++i) {
        src += L"<I id='" + std::to_wstring(i) + L"' Name='row \u00e9\u4e2d &amp; " + std::to_wstring(i * 7) +
               L"' V='" + std::to_wstring(i * 0.25) + L"'>t&lt;" + std::to_wstring(i % 13) + L"</I>";
    }
    src += L"</B></Body></Grid>";
    Parsed p(src.c_str());
    int units = 0;
    wchar_t* wide = p.Tree.GetXml(&units, 255);
    ASSERT_NE(nullptr, wide);
    const wchar_t mark = 0xFEFF;
    const std::string wideBytes = std::string(reinterpret_cast<const char*>(&mark), sizeof(wchar_t)) +
                                  std::string(reinterpret_cast<const char*>(wide), units * sizeof(wchar_t));
    TextFree(wide);
    // Several pieces of a mebibyte in every mode.
    ASSERT_GT(units, 3 << 20);
    TempFolder folder;
    const std::wstring name = folder.WPath("stream.xml");
    for (int mode = 1; mode <= 3; ++mode) {
        std::string expected = wideBytes;
        if (mode > 1) {
            int count = 0;
            char* utf8 = p.Tree.GetXml(mode == 3, &count, 255);
            ASSERT_NE(nullptr, utf8);
            expected = "\xEF\xBB\xBF" + std::string(utf8, count);
            TextFree(utf8);
        }
        ASSERT_EQ(0, p.Tree.SaveXml(name.c_str(), mode)) << mode;
        const std::string bytes = ReadBytes(name);
        EXPECT_EQ(expected.size(), bytes.size()) << mode;
        EXPECT_TRUE(expected == bytes) << mode;
        EXPECT_EQ(std::vector<std::string>{"stream.xml"}, folder.Names()) << mode;
    }

    const std::wstring missing = folder.WPath("no-such-dir/stream.xml");
    EXPECT_EQ(-1, p.Tree.SaveXml(missing.c_str(), 2));
    EXPECT_EQ(-1, p.Tree.SaveXml(folder.Dir.wstring().c_str(), 2));  // a directory
    EXPECT_EQ(std::vector<std::string>{"stream.xml"}, folder.Names());
}

// Fault: the temporary file had the fixed name target + ".ovsave~" and was opened
// through a link planted there; and a link as target was replaced by a regular file.
// The save writes the file the link names, through no planted link.
TEST(XmlWrite, SaveFollowsTheTargetLinkAndNoPlantedOne) {
    Parsed p(L"<Grid><Body><B><I id='1'/></B></Body></Grid>");
    TempFolder folder;
    {
        TFile* f = FileOpenW(folder.WPath("victim.txt").c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        FileWrite("victim", 1, 6, f);
        FileClose(f);
    }
    std::error_code ec;
    std::filesystem::create_symlink("victim.txt", folder.Dir / "data.xml.ovsave~", ec);
    if (!ec) std::filesystem::create_symlink("data.xml", folder.Dir / "link.xml", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    ASSERT_EQ(0, p.Tree.SaveXml(folder.WPath("link.xml").c_str(), 2));
    EXPECT_EQ("victim", ReadBytes(folder.WPath("victim.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(folder.Dir / "link.xml")));
    char* utf8 = p.Tree.GetXml(false, nullptr, 255);
    ASSERT_NE(nullptr, utf8);
    EXPECT_EQ("\xEF\xBB\xBF" + std::string(utf8), ReadBytes(folder.WPath("data.xml")));
    TextFree(utf8);
    EXPECT_EQ((std::vector<std::string>{"data.xml", "data.xml.ovsave~", "link.xml", "victim.txt"}), folder.Names());
}

#if !defined(_WIN32)
// A disk that fills up after several pieces were written (here the process's limit on
// file sizes): -2, the old file keeps every byte and the temporary file is gone.
TEST(XmlWrite, SaveThatFillsTheDiskHalfwayKeepsTheOldFile) {
    std::wstring src = L"<Grid><Body><B>";
    for (int i = 0; i < 20000; ++i) src += L"<I id='" + std::to_wstring(i) + L"' V='" + std::wstring(100, L'v') + L"'/>";
    src += L"</B></Body></Grid>";
    Parsed p(src.c_str());
    TempFolder folder;
    const std::wstring name = folder.WPath("full.xml");
    {
        TFile* f = FileOpenW(name.c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        FileWrite("old", 1, 3, f);
        FileClose(f);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{3 << 20, 3 << 20};  // past the first pieces of a mebibyte
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(p.Tree.SaveXml(name.c_str(), 1) == -2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("old", ReadBytes(name));
    EXPECT_EQ(std::vector<std::string>{"full.xml"}, folder.Names());
}
#endif

#if !defined(_WIN32)
// A file with a second hard link cannot be replaced without losing the link: it is
// written in place, with the very bytes a replacement would hold (the whole text made
// first), in every mode; both names see them and nothing is left beside them.
TEST(XmlWrite, SaveOfAHardLinkedFileWritesItInPlace) {
    Parsed p(L"<Grid><Body><B><I id='1' V='a&amp;\u20ac'/><I id='2'/></B></Body></Grid>");
    TempFolder folder;
    const std::wstring name = folder.WPath("data.xml");
    {
        TFile* f = FileOpenW(name.c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        const std::string old(5000, 'o');  // longer than the text: its tail must go
        FileWrite(old.data(), 1, old.size(), f);
        FileClose(f);
    }
    ASSERT_EQ(0, link(folder.Path("data.xml").c_str(), folder.Path("other.xml").c_str()));
    struct stat before {};
    ASSERT_EQ(0, stat(folder.Path("data.xml").c_str(), &before));
    for (int mode = 1; mode <= 3; ++mode) {
        std::string expected;
        if (mode == 1) {
            int units = 0;
            wchar_t* wide = p.Tree.GetXml(&units, 255);
            ASSERT_NE(nullptr, wide);
            const wchar_t mark = 0xFEFF;
            expected = std::string(reinterpret_cast<const char*>(&mark), sizeof(wchar_t)) +
                       std::string(reinterpret_cast<const char*>(wide), units * sizeof(wchar_t));
            TextFree(wide);
        } else {
            int count = 0;
            char* utf8 = p.Tree.GetXml(mode == 3, &count, 255);
            ASSERT_NE(nullptr, utf8);
            expected = "\xEF\xBB\xBF" + std::string(utf8, count);
            TextFree(utf8);
        }
        ASSERT_EQ(0, p.Tree.SaveXml(name.c_str(), mode)) << mode;
        EXPECT_TRUE(expected == ReadBytes(name)) << mode;
        EXPECT_TRUE(expected == ReadBytes(folder.WPath("other.xml"))) << mode;
        struct stat after {};
        ASSERT_EQ(0, stat(folder.Path("data.xml").c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino) << mode;
        EXPECT_EQ((std::vector<std::string>{"data.xml", "other.xml"}), folder.Names()) << mode;
    }
}
#endif

// Round trip: every fixture written and read again gives the same text.
TEST(XmlWrite, FixturesRoundTrip) {
    const char* fixtures[] = {"grid.xml", "changes.xml", "text.xml", "plain.xml", "bom.xml"};
    for (const char* f : fixtures) {
        TTree first(nullptr);
        ASSERT_LE(0, first.LoadXml(Wide(DataPath(f)).c_str())) << f;
        for (int flags : {0, 255}) {
            wchar_t* a = first.GetXml(nullptr, flags);
            ASSERT_NE(nullptr, a) << f;
            TTree second(nullptr);
            ASSERT_NE(nullptr, second.SetXml(a)) << f;
            wchar_t* b = second.GetXml(nullptr, flags);
            ASSERT_NE(nullptr, b) << f;
            EXPECT_EQ(Str(a), Str(b)) << f << " flags " << flags;
            TextFree(a);
            TextFree(b);
        }
    }
}

}  // namespace
