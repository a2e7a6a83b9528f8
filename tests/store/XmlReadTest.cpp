// The XML reader: syntax, value typing, record packing, entities, id merging, the
// tree's entry points and files, and the faults it must withstand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store/Data.h"
#include "store/System.h"
#include "store/Tree.h"
#include "store/UTF.h"
#include "store/Xml.h"

namespace {

std::wstring Str(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(L"<null>"); }

// The attribute of a node by name (in the node's own half).
int Idx(TNode* node, const wchar_t* name) { return node->GetIndex(name, 0); }
int TypeOf(TNode* node, const wchar_t* name) { return node->GetTypeBase(Idx(node, name)); }
std::wstring ValueOf(TNode* node, const wchar_t* name) { return node->GetStringBase(Idx(node, name)); }
std::wstring TextOf(TNode* node) { return node->GetStringBase(2); }

// The whole tree as written with every flag but the flags attribute.
std::wstring Written(TTree& tree) {
    int length = 0;
    wchar_t* text = tree.GetXml(&length, 3);
    std::wstring s = text ? std::wstring(text, static_cast<std::size_t>(length)) : L"<null>";
    TextFree(text);
    const std::wstring head = L"<?xml version=\"1.0\"?>";
    return s.compare(0, head.size(), head) == 0 ? s.substr(head.size()) : s;
}

// A wide text in a heap block of exactly its size, so that the sanitizers see any read
// past its terminator.
struct ExactText {
    explicit ExactText(const std::wstring& s) : Data(s.begin(), s.end()) { Data.push_back(0); }
    const wchar_t* get() const { return Data.data(); }
    std::vector<wchar_t> Data;
};

std::string DataPath(const char* name) { return std::string(ORVANO_TEST_DATA) + "/xml/" + name; }
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring TempName(const char* stem) {
    return Wide(std::string(ORVANO_TEST_DATA) + "/../../build/xmltest-" + stem);
}
void WriteBytes(const std::wstring& name, const void* bytes, std::size_t size) {
    TFile* f = FileOpenW(name.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    if (size) {
        ASSERT_EQ(size, FileWrite(bytes, 1, size, f));
    }
    FileClose(f);
}

TEST(XmlRead, QuotesTextAndChildren) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<a b='1' c=\"x'y\" d = \"<&>\"/>"));
    TNode* a = tree.Root;
    EXPECT_EQ(L"a", Str(a->GetName()));
    EXPECT_EQ(TypeByte, TypeOf(a, L"b"));
    EXPECT_EQ(1, a->GetInt(Idx(a, L"b")));
    EXPECT_EQ(L"x'y", ValueOf(a, L"c"));
    EXPECT_EQ(L"<&>", ValueOf(a, L"d"));  // an "&" that starts no entity stays

    TTree t2(nullptr);
    ASSERT_NE(nullptr, t2.SetXml(L"<a>  hi  </a>"));
    EXPECT_EQ(L"hi  ", TextOf(t2.Root));
    TTree t3(nullptr);
    ASSERT_NE(nullptr, t3.SetXml(L"<a>   </a>"));
    EXPECT_EQ(0, t3.Root->GetTypeBase(2));
    TTree t4(nullptr);
    ASSERT_NE(nullptr, t4.SetXml(L"<a>x<b/>y</a>"));
    EXPECT_EQ(1, t4.Root->GetChildCount());
    EXPECT_EQ(L"b", Str(t4.Root->FirstChild->GetName()));
    EXPECT_EQ(L"y", TextOf(t4.Root));
    // A repeated attribute keeps its last value.
    TTree t5(nullptr);
    ASSERT_NE(nullptr, t5.SetXml(L"<a b='x' b='y'/>"));
    EXPECT_EQ(L"y", ValueOf(t5.Root, L"b"));
}

TEST(XmlRead, SkipsCommentsDeclarationsAndInstructions) {
    TTree tree(nullptr);
    const wchar_t* text =
        L"<?xml version='1.0'?><!DOCTYPE g [<!ENTITY e 'x'>]><!-- c -- > --><!-->"
        L"<g><!-- in --><?pi x?><![CDATA[lost]]><c/></g>";
    ASSERT_NE(nullptr, tree.SetXml(text));
    EXPECT_EQ(L"<g><c/></g>", Written(tree));
}

TEST(XmlRead, ValueTyping) {
    struct Case {
        const wchar_t* text;
        int type;
        const wchar_t* back;  // GetString of the stored value
    } cases[] = {
        {L"0", TypeByte, L"0"},           {L"00", TypeString, L"00"},
        {L"0.5", TypeDouble, L"0.5"},     {L"-0", TypeString, L"-0"},
        {L"-0.5", TypeDouble, L"-0.5"},   {L"-", TypeString, L"-"},
        {L"99", TypeByte, L"99"},         {L"-9", TypeByte, L"-9"},
        {L"100", TypeInt, L"100"},        {L"-10", TypeInt, L"-10"},
        {L"999999999", TypeInt, L"999999999"},
        {L"1234567890", TypeDouble, L"1234567890"},
        {L"123456789012345", TypeDouble, L"123456789012345"},
        {L"1234567890123456", TypeString, L"1234567890123456"},
        {L"1.5.", TypeString, L"1.5."},   {L"1.", TypeString, L"1."},
        {L"1.1234567890", TypeString, L"1.1234567890"},
        {L"1.123456789", TypeDouble, L"1.1235"},
        {L".5", TypeString, L".5"},       {L"+5", TypeString, L"+5"},
        {L"1e5", TypeString, L"1e5"},     {L"12a", TypeString, L"12a"},
        {L"", TypeString, L""},
    };
    for (const Case& c : cases) {
        TTree tree(nullptr);
        std::wstring xml = std::wstring(L"<a v=\"") + c.text + L"\">" + c.text + L"</a>";
        ASSERT_NE(nullptr, tree.SetXml(xml.c_str())) << c.text;
        EXPECT_EQ(c.type, TypeOf(tree.Root, L"v")) << c.text;
        EXPECT_EQ(c.back, ValueOf(tree.Root, L"v")) << c.text;
        if (c.text[0]) {
            EXPECT_EQ(c.type, tree.Root->GetTypeBase(2)) << c.text;  // texts are typed too
        }
    }
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<a v='0.1' w='-12.25' x='123456.789'/>"));
    EXPECT_EQ(0.1, tree.Root->GetDouble(Idx(tree.Root, L"v")));
    EXPECT_EQ(-12.25, tree.Root->GetDouble(Idx(tree.Root, L"w")));
    EXPECT_EQ(123456.789, tree.Root->GetDouble(Idx(tree.Root, L"x")));
}

TEST(XmlRead, RecordsArePackedTight) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<a b='1' c='1000' d='0.5' e='xyz'/>"));
    TNode* a = tree.Root;
    const int u = static_cast<int>(sizeof(wchar_t));
    // name "a" (2 units), byte, integer, double, then "xyz" (4 units) aligned to the
    // unit size; string slots are the smallest powers of two that hold them.
    int used = 2 * u + 1 + 4 + 8;
    used = (used + u - 1) / u * u + 4 * u;
    EXPECT_EQ(used, a->Used);
    int alloc = 1;
    while (alloc < used) alloc *= 2;
    EXPECT_EQ(alloc, a->Alloc);
    EXPECT_EQ(2, a->EntryWidth);
    EXPECT_EQ((Idx(a, L"e") & 0xFFFF) + 3, a->EntryCount);
    EXPECT_EQ(L"xyz", ValueOf(a, L"e"));
    EXPECT_EQ(1000, a->GetInt(Idx(a, L"c")));

    // A large record takes 4-byte entries and reads back whole.
    std::wstring big = L"<a t='" + std::wstring(100, L'x') + L"' n='7'/>";
    TTree t2(nullptr);
    ASSERT_NE(nullptr, t2.SetXml(big.c_str()));
    EXPECT_EQ(4, t2.Root->EntryWidth);
    EXPECT_EQ(std::wstring(100, L'x'), ValueOf(t2.Root, L"t"));
    EXPECT_EQ(7, t2.Root->GetInt(Idx(t2.Root, L"n")));
}

TEST(XmlRead, Entities) {
    struct Case {
        const wchar_t* written;
        const wchar_t* read;
    } cases[] = {
        {L"&#65;&#x42;&#X43;", L"ABC"},
        {L"a&#65", L"a"},  // no ";" before the closing quote: nothing
        {L"&#65x;b", L";b"},  // the character that ended the digits goes with it
        {L"a&b", L"a&b"},
        {L"&amp;lt;", L"&lt;"},
        {L"&quot;&apos;&lt;&gt;&amp;", L"\"'<>&"},
        {L"&qxxx;&lxx;", L"\"&lxx;"},  // letters between are not compared
        {L"&#;x", L""},  // no digit before ";": code 0, which ends the stored text
        {L"x&", L"x&"},
        {L"x&amp;&", L"x&&"},  // an "&" before the last character decodes, though the last is one too
        {L"&lt;&", L"<&"},
        {L"&&amp;", L"&&amp;"},  // the character after a lone "&" goes with it, even an "&"
    };
    for (const Case& c : cases) {
        TTree tree(nullptr);
        std::wstring xml = std::wstring(L"<a v=\"") + c.written + L"\"/>";
        ASSERT_NE(nullptr, tree.SetXml(xml.c_str())) << c.written;
        EXPECT_EQ(Str(c.read), ValueOf(tree.Root, L"v")) << c.written;
    }
    // XmlToString stops at end and at the terminator: look-ahead never passes either.
    const wchar_t* tails[] = {L"&", L"&q", L"&quot", L"&a", L"&am", L"&apos", L"&l", L"&#", L"&#x", L"&#12"};
    for (const wchar_t* t : tails) {
        ExactText text(t);
        std::vector<wchar_t> out(std::wcslen(t) + 1);
        wchar_t* end = TNodeXml::XmlToString(text.get(), out.data(), text.get() + std::wcslen(t));
        EXPECT_LE(end - out.data(), static_cast<std::ptrdiff_t>(std::wcslen(t))) << t;
        // end limits the look-ahead too: "&quot;" cut before its ";" is no entity.
        wchar_t full[] = L"&quot;";
        wchar_t buf[8];
        TNodeXml::XmlToString(full, buf, full + 5);
        EXPECT_NE(L'"', buf[0]);
    }
    // Huge numeric references wrap instead of overflowing; the unit's width cuts them.
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<a v='&#99999999999999999999999;&#xFFFFFFFFFFFF;z'/>"));
    const std::wstring huge = ValueOf(tree.Root, L"v");
    ASSERT_FALSE(huge.empty());
    EXPECT_EQ(L'z', huge.back());
    // Text content is decoded the same way.
    TTree t2(nullptr);
    ASSERT_NE(nullptr, t2.SetXml(L"<a>1 &lt; 2</a>"));
    EXPECT_EQ(L"1 < 2", TextOf(t2.Root));
    TTree t3(nullptr);
    ASSERT_NE(nullptr, t3.SetXml("<a>1 &lt; 2 &amp;&</a>"));
    EXPECT_EQ(L"1 < 2 &&", TextOf(t3.Root));
}

TEST(XmlRead, FilterFlagAndReservedNames) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<g><r _0F='9' a='1'/><s _0F='16'/><t #Text='x' #Name='y' #Type='z'/></g>"));
    TNode* r = tree.Root->FirstChild;
    EXPECT_TRUE(r->Flags & FFiltered);
    EXPECT_EQ(-1, tree.GetIndex(L"_0F", 0));  // not stored, not even named
    EXPECT_FALSE(r->Next->Flags & FFiltered);
    // Reserved names from the input do not overwrite the record's own entries.
    TNode* t = r->Next->Next;
    EXPECT_EQ(L"t", Str(t->GetName()));
    EXPECT_EQ(0, t->GetTypeBase(2));
    EXPECT_EQ(0, t->GetTypeBase(1));
}

TEST(XmlRead, DeepRowsUseTheHighHalf) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<G><Body><B a='1'><I x='5'/></B></Body></G>"));
    TNode* b = tree.Root->FirstChild->FirstChild;
    TNode* i = b->FirstChild;
    EXPECT_FALSE(b->Flags & FSpec);
    EXPECT_TRUE(i->Flags & FSpec);
    const int x = tree.GetSpecIndex(L"x", 0);
    EXPECT_NE(0xFFFF, (x >> 16) & 0xFFFF);
    EXPECT_EQ(0xFFFF, x & 0xFFFF);
    EXPECT_EQ(5, i->GetInt(x));
}

TEST(XmlRead, SourcesMergeOrReplaceTheRoot) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<Grid a='1' b='2'><Cols/></Grid>"));
    ASSERT_NE(nullptr, tree.SetXml(L"<Grid b='3' c='4'><Body/></Grid>"));
    EXPECT_EQ(L"<Grid a=\"1\" b=\"3\" c=\"4\"><Cols/><Body/></Grid>", Written(tree));
    ASSERT_NE(nullptr, tree.SetXml(L"<Other/>"));
    EXPECT_EQ(L"<Other/>", Written(tree));
}

TEST(XmlRead, RowWithKnownIdTakesOverTheEarlierRow) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<G><B><I id='r1' a='1' b='2'><I id='c1'/></I><I id='r2'/></B></G>"));
    TNode* old = tree.GetRowById(L"r1");
    ASSERT_NE(nullptr, old);
    ASSERT_NE(nullptr, tree.SetXml(L"<G><B><I id='r1' b='9'/></B></G>"));
    TNode* row = tree.GetRowById(L"r1");
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(L"<G><B><I id=\"r2\"/></B><B><I id=\"r1\" a=\"1\" b=\"9\"><I id=\"c1\"/></I></B></G>", Written(tree));
    EXPECT_EQ(tree.GetRowById(L"c1"), row->FirstChild);
    // Within one document the later row wins as well.
    TTree t2(nullptr);
    ASSERT_NE(nullptr, t2.SetXml(L"<G><B><I id='5' x='1'/><I id='5' y='2'/></B></G>"));
    EXPECT_EQ(L"<G><B><I id=\"5\" x=\"1\" y=\"2\"/></B></G>", Written(t2));
    EXPECT_EQ(t2.Root->FirstChild->FirstChild, t2.GetRowById(L"5"));
    // A tree that keeps rows of one id apart (an upload's) reads each as it stands; the
    // id names the last.
    TTree t3(nullptr);
    t3.MergeRowsById = false;
    ASSERT_NE(nullptr, t3.SetXml(L"<G><B><I id='5' x='1'/><I id='5' y='2'/></B></G>"));
    EXPECT_EQ(L"<G><B><I id=\"5\" x=\"1\"/><I id=\"5\" y=\"2\"/></B></G>", Written(t3));
    EXPECT_EQ(t3.Root->FirstChild->LastChild, t3.GetRowById(L"5"));
}

// Rows of one id repeated in one text, through both entry points: the row read last
// wins, takes the values it lacks, and has its own children before the earlier rows',
// at every nesting and across the two halves of the name table.
TEST(XmlRead, RepeatedIdsMergeAsTheLastRowWins) {
    struct Case {
        const char* text;
        const wchar_t* written;
    } cases[] = {
        {"<G><B><I id='x' a='1'><I id='c1'/></I><I id='x' b='2'><I id='c2'/></I><I id='x' a='3'>t<I id='c3'/></I></B></G>",
         L"<G><B><I id=\"x\" a=\"3\" b=\"2\"><I id=\"c3\"/><I id=\"c2\"/><I id=\"c1\"/>t</I></B></G>"},
        // The earlier row inside the later one, and a row of another id in between.
        {"<G><B><I id='x' a='1'><I id='y'><I id='x' b='2'><I id='z'/></I></I></I></B></G>",
         L"<G><B><I id=\"x\" a=\"1\" b=\"2\"><I id=\"y\"/><I id=\"z\"/></I></B></G>"},
        // One level deeper (the high half) and back; names new to a half are numbered as
    // the merge meets them.
        {"<G><B><I id='x' a='1'/><I><I id='x' b='2'/></I><J id='x' c='3'/></B></G>",
         L"<G><B><I/><J id=\"x\" a=\"1\" c=\"3\" b=\"2\"/></B></G>"},
        // A child of a repeated row repeated after it.
        {"<G><B><I id='x'><I id='y' a='1'/></I><I id='x' b='2'/><I id='y' c='3'/></B></G>",
         L"<G><B><I id=\"x\" b=\"2\"/><I id=\"y\" c=\"3\" a=\"1\"/></B></G>"},
    };
    for (const Case& c : cases) {
        const std::wstring wide(c.text, c.text + std::strlen(c.text));
        for (int form = 0; form < 2; ++form) {
            TTree tree(nullptr);
            ASSERT_TRUE(form ? tree.SetXml(wide.c_str()) != nullptr : tree.SetXml(c.text) != nullptr) << c.text;
            EXPECT_EQ(c.written, Written(tree)) << form;
            for (const wchar_t* id : {L"x", L"y", L"z"}) {
                TNode* row = tree.GetRowById(id);
                if (!row) continue;
                EXPECT_EQ(id, Str(row->GetId()));
                TNode* top = row;
                while (top->Parent) top = top->Parent;
                EXPECT_EQ(tree.Root, top) << form;
            }
        }
    }
    // A text that fails after its repeats leaves no row behind it half merged.
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<G><B><I id='x' a='1'><I id='c'/></I></B></G>"));
    EXPECT_EQ(nullptr, tree.SetXml(L"<G><B><I id='x' b='2'/><I id='x' c='3'/><I"));
    EXPECT_EQ(nullptr, tree.GetRowById(L"x"));
    EXPECT_EQ(L"<G><B/></G>", Written(tree));
}

// Regression: each row that repeated an id was given everything the rows of that id
// before it had gathered, so that n rows each bringing one new name cost n * n / 2
// copied values (20,000 of them, 440 KB, took 10 s). The row read first now takes each
// repeat's place and what it brings; the values it held are merged in once, at the end.
TEST(XmlRead, ARepeatedRowIsNotCopiedByEachRepeat) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<G><B><I id='x' a='1'><I id='c'/></I></B></G>"));
    TNode* first = tree.GetRowById(L"x");
    TNode* child = first->FirstChild;
    const int count = 20000;
    std::wstring text = L"<G><B>";
    for (int i = 0; i < count; ++i) text += L"<I id='x' N" + std::to_wstring(i) + L"='" + std::to_wstring(i) + L"'/>";
    text += L"</B></G>";
    ASSERT_NE(nullptr, tree.SetXml(text.c_str()));
    TNode* row = tree.GetRowById(L"x");
    EXPECT_EQ(first, row);
    EXPECT_EQ(child, row->FirstChild);
    EXPECT_EQ(row, tree.Root->LastChild->FirstChild);
    EXPECT_EQ(1, row->GetInt(Idx(row, L"a")));
    for (int i = 0; i < count; i += 997) EXPECT_EQ(i, row->GetInt(Idx(row, (L"N" + std::to_wstring(i)).c_str())));
    const int* list = nullptr;
    EXPECT_EQ(count + 2, row->GetIndexes(list));
}

// Fault: an id merge took the root or a section away, leaving the tree's root dangling.
TEST(XmlRead, IdMergeNeverTakesTheRootOrASection) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<Grid id='g'><Body id='b'><B><I id='g'/><I id='b'/></B></Body></Grid>"));
    ASSERT_NE(nullptr, tree.SetXml(L"<Grid id='g' x='1'/>"));
    ASSERT_NE(nullptr, tree.Root);
    EXPECT_EQ(L"<Grid id=\"g\" x=\"1\"><Body id=\"b\"><B><I id=\"g\"/><I id=\"b\"/></B></Body></Grid>", Written(tree));
    EXPECT_EQ(L"I", Str(tree.GetRowById(L"b")->GetName()));
    ASSERT_NE(nullptr, tree.SetXml(L"<Grid><Body><B><I id='b'/></B></Body></Grid>"));
    EXPECT_EQ(2, tree.Root->GetChildCount());
    // A row whose id is the root's leaves the root alone and is found by it.
    TTree t2(nullptr);
    ASSERT_NE(nullptr, t2.SetXml(L"<Grid id='g' a='1'/>"));
    ASSERT_NE(nullptr, t2.SetXml(L"<Grid><B><I id='g'/></B></Grid>"));
    EXPECT_EQ(L"<Grid id=\"g\" a=\"1\"><B><I id=\"g\"/></B></Grid>", Written(t2));
    EXPECT_EQ(t2.Root->FirstChild->FirstChild, t2.GetRowById(L"g"));
}

// A later source can give the root another id: the table must follow, or deleting the
// root leaves its old id pointing at freed memory for the next row of that id.
TEST(XmlRead, RootMergeKeepsTheIdTableTrue) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<G id='g'/>"));
    ASSERT_NE(nullptr, tree.SetXml(L"<G id='h'/>"));
    EXPECT_EQ(nullptr, tree.GetRowById(L"g"));
    EXPECT_EQ(tree.Root, tree.GetRowById(L"h"));
    ASSERT_NE(nullptr, tree.SetXml(L"<X/>"));  // deletes the old root
    EXPECT_EQ(nullptr, tree.GetRowById(L"h"));
    ASSERT_NE(nullptr, tree.SetXml(L"<X><B><I id='g' a='1'/><I id='h'/></B></X>"));
    EXPECT_EQ(L"<X><B><I id=\"g\" a=\"1\"/><I id=\"h\"/></B></X>", Written(tree));
    // A row that holds the root's new id keeps it.
    ASSERT_NE(nullptr, tree.SetXml(L"<X id='h'/>"));
    EXPECT_EQ(L"I", Str(tree.GetRowById(L"h")->GetName()));
}

// Fault: ids that differ only beyond the number precision merged two rows, and "1.50"
// came back as "1.5".
TEST(XmlRead, IdsWithAPointStayTexts) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<G><B><I id='0.123451'/><I id='0.123452'/><I id='1.50'/><I id='12'/></B></G>"));
    TNode* b = tree.Root->FirstChild;
    EXPECT_EQ(4, b->GetChildCount());
    EXPECT_EQ(TypeString, b->FirstChild->GetTypeBase(3));
    EXPECT_NE(nullptr, tree.GetRowById(L"1.50"));
    EXPECT_EQ(TypeByte, b->LastChild->GetTypeBase(3));  // integer ids keep their types
    EXPECT_NE(nullptr, tree.GetRowById(L"12"));
}

// Every row is registered under the text GetId gives, whatever type its id took and
// whichever reader read it; the last of two ids given wins, and an id cut by a
// character reference to zero is registered up to the zero.
TEST(XmlRead, IdsRegisterUnderTheirRecordText) {
    const char* doc =
        "<G><B><I id='7' k='a'/><I id='-42' k='b'/><I id='123456789' k='c'/><I id='1234567890' k='d'/>"
        "<I id='r&amp;1' k='e'/><I id='x' id='9' k='f'/><I id='z&#0;q' k='g'/><I id='007' k='h'/></B></G>";
    const std::wstring wide(doc, doc + std::strlen(doc));
    for (int form = 0; form < 2; ++form) {
        TTree tree(nullptr);
        const bool read = form ? tree.SetXml(wide.c_str()) != nullptr : tree.SetXml(doc) != nullptr;
        ASSERT_TRUE(read) << form;
        int rows = 0;
        for (TNode* row = tree.Root->FirstChild->FirstChild; row; row = row->Next, ++rows) {
            const std::wstring id = row->GetId();
            EXPECT_EQ(row, tree.GetRowById(id.c_str())) << form << " " << std::string(id.begin(), id.end());
        }
        EXPECT_EQ(8, rows);
        EXPECT_EQ(L"f", ValueOf(tree.GetRowById(L"9"), L"k"));
        EXPECT_EQ(nullptr, tree.GetRowById(L"x"));
        EXPECT_EQ(L"g", ValueOf(tree.GetRowById(L"z"), L"k"));
        EXPECT_EQ(L"b", ValueOf(tree.GetRowById(L"-42"), L"k"));
        EXPECT_EQ(L"h", ValueOf(tree.GetRowById(L"007"), L"k"));
    }
}

// Fault: text without any element (the loader takes "&nbsp;" for XML) replaced every
// source loaded before.
TEST(XmlRead, TextWithoutElementKeepsTheTree) {
    TTree tree(nullptr);
    ASSERT_NE(nullptr, tree.SetXml(L"<Grid a='1'/>"));
    EXPECT_NE(nullptr, tree.SetXml(L"&nbsp;"));
    EXPECT_EQ(L"<Grid a=\"1\"/>", Written(tree));
    // The position handed back is that of the first character that is not blank.
    const wchar_t* nbsp = L" &nbsp;";
    EXPECT_EQ(nbsp + 1, tree.SetXml(nbsp));
    TTree empty(nullptr);
    const wchar_t* abc = L"\n abc";
    EXPECT_EQ(abc + 2, empty.SetXml(abc));
    ASSERT_NE(nullptr, empty.Root);
    EXPECT_EQ(L"", Str(empty.Root->GetName()));
    EXPECT_EQ(nullptr, empty.SetXml(L"   "));
    EXPECT_EQ(nullptr, empty.SetXml(static_cast<const wchar_t*>(nullptr)));
}

TEST(XmlRead, MalformedTextFailsAndKeepsTheOldRoot) {
    const wchar_t* bad[] = {
        L"<a b/>",       L"<a b=1/>",      L"<a b='1/>",   L"<a b='1' / x>", L"<a>",
        L"<a><b></a>",   L"<a>text",       L"<!-- x",      L"<!DOCTYPE <x>", L"<a/",
        L"<a><!-- x</a>", L"<a>< b/></a>", L"<a b=\"1'/>", L"<a></",
    };
    for (const wchar_t* text : bad) {
        TTree tree(nullptr);
        ASSERT_NE(nullptr, tree.SetXml(L"<Grid a='1'/>"));
        EXPECT_EQ(nullptr, tree.SetXml(text)) << Str(text);
        EXPECT_EQ(L"<Grid a=\"1\"/>", Written(tree)) << Str(text);
    }
    // The position after the root element comes back on success.
    TTree tree(nullptr);
    const wchar_t* text = L"<a/> tail";
    EXPECT_EQ(text + 4, tree.SetXml(text));
}

// Fault: element and attribute names holding markup, quotes or other characters that no
// XML name has, or no character at all, were read and written back as they were,
// breaking every later answer.
TEST(XmlRead, NamesThatCannotStandInXmlAreMalformed) {
    const wchar_t* bad[] = {
        L"<Grid><<X a='1'/><Y=''2' b='2'/></Grid>",  // planted through a body request
        L"<a<b/>",  L"<a=b/>",    L"<a\"b/>",   L"<a'b/>",    L"<a&amp;b/>", L"<a&b/>",
        L"<a!/>",   L"<a?b/>",    L"<a;/>",     L"<#a/>",     L"<a\x7F/>",   L"<a\xD7/>",
        L"<a b<c='1'/>", L"<a b\"='1'/>", L"<a 'b='1'/>", L"<a b&c='1'/>", L"<a ='1'/>",
        L"<a b!='1'/>",  L"<a #b<='1'/>", L"<a><b c>='1'/></a>",
        // Empty names: a blank, "/" or ">" right after "<".
        L"< x='1'/>",    L"<>x</>",       L"</>",           L"<\t/>",      L"<\r\n>x</>",
        L"<Grid>< x='1'/></Grid>",         L"<Grid><>x</></Grid>",          L"<Grid><a/><\n a='1'/></Grid>",
        L"<Grid><!-- c --><></></Grid>",   L"<Grid><Cfg/><Body><B>< id='r1'/></B></Body></Grid>",
    };
    for (const wchar_t* text : bad) {
        TTree tree(nullptr);
        ASSERT_NE(nullptr, tree.SetXml(L"<Grid a='1'/>"));
        EXPECT_EQ(nullptr, tree.SetXml(text)) << Str(text);
        EXPECT_EQ(L"<Grid a=\"1\"/>", Written(tree)) << Str(text);
        // The UTF-8 form reads as bytes and must refuse the same names.
        std::size_t bytes = 0;
        char* utf8 = ToUTF8(text, 0, &bytes);
        ASSERT_NE(nullptr, utf8);
        TTree narrow(nullptr);
        EXPECT_EQ(nullptr, narrow.SetXml(utf8)) << Str(text);
        TextFree(utf8);
    }
    // Well-formed names, those beyond ASCII included, read and write back unchanged; so
    // do the forms that grids have always used though XML would not start a name so.
    const wchar_t* good[] = {
        L"<a:b-c.d_e x:y-z.w_v=\"1\"/>",
        L"<\x00C4\x00B7\x0300\x4E2D\x00E9 \x00FC\x00DF=\"\x00FF\"/>",
        L"<r1 1A=\"2\" -a=\"3\" .b=\"4\"/>",
    };
    for (const wchar_t* text : good) {
        TTree tree(nullptr);
        ASSERT_NE(nullptr, tree.SetXml(text)) << Str(text);
        EXPECT_EQ(text, Written(tree));
    }
}

// Fault: no bound on nesting (stack exhaustion) and fixed work limits per element.
TEST(XmlRead, DepthAndSizeLimits) {
    auto nested = [](int depth) {
        std::wstring s;
        for (int i = 0; i < depth; ++i) s += L"<a>";
        for (int i = 0; i < depth; ++i) s += L"</a>";
        return s;
    };
    TTree ok(nullptr);
    EXPECT_NE(nullptr, ok.SetXml(nested(TNodeXml::MaxDepth).c_str()));
    TTree deep(nullptr);
    EXPECT_EQ(nullptr, deep.SetXml(nested(TNodeXml::MaxDepth + 1).c_str()));
    EXPECT_EQ(nullptr, deep.SetXml(nested(100000).c_str()));

    // 2000 attributes, a 300-character name, 100 decoded values and one decoded value
    // far larger than any fixed work area.
    std::wstring s = L"<a";
    for (int i = 0; i < 2000; ++i) s += L" n" + std::to_wstring(i) + L"='" + std::to_wstring(i) + L"'";
    const std::wstring longName(300, L'n');
    s += L" " + longName + L"='v'";
    for (int i = 0; i < 100; ++i) s += L" e" + std::to_wstring(i) + L"='&lt;" + std::to_wstring(i) + L"'";
    s += L" big='" + std::wstring(5000, L'x') + L"&amp;'";
    s += L"/>";
    TTree wide(nullptr);
    ASSERT_NE(nullptr, wide.SetXml(s.c_str()));
    EXPECT_EQ(1999, wide.Root->GetInt(Idx(wide.Root, L"n1999")));
    EXPECT_EQ(L"v", ValueOf(wide.Root, longName.c_str()));
    EXPECT_EQ(L"<99", ValueOf(wide.Root, L"e99"));
    EXPECT_EQ(std::wstring(5000, L'x') + L"&", ValueOf(wide.Root, L"big"));
}

// Fault: for escaped input the returned position pointed into a freed copy.
TEST(XmlRead, EscapedInput) {
    TTree tree(nullptr);
    const wchar_t* text = L"&lt;Grid a=\"x&amp;amp;y\"&gt;&lt;B/&gt;&lt;/Grid&gt;  ";
    const wchar_t* r = tree.SetXml(text);
    ASSERT_NE(nullptr, r);
    EXPECT_GE(r, text);
    EXPECT_LE(r, text + std::wcslen(text));
    EXPECT_EQ(L"  ", Str(r));
    EXPECT_EQ(L"<Grid a=\"x&amp;y\"><B/></Grid>", Written(tree));
    TTree bad(nullptr);
    EXPECT_EQ(nullptr, bad.SetXml(L"&lt;Grid a=&quot;1&quot;/&gt;"));
}

TEST(XmlRead, EightBitAndMarks) {
    // UTF-8 with and without its mark; the result is the position after the mark.
    const char* utf8 = "\xEF\xBB\xBF<a v='\xC3\xA9\xE2\x82\xAC'/>";
    TTree tree(nullptr);
    EXPECT_EQ(utf8 + 3, tree.SetXml(utf8));
    EXPECT_EQ(std::wstring(L"\x00E9\x20AC"), ValueOf(tree.Root, L"v"));
    TTree t2(nullptr);
    EXPECT_EQ(utf8 + 3, t2.SetXml(utf8 + 3));
    EXPECT_EQ(nullptr, t2.SetXml(static_cast<const char*>(nullptr)));
    // A long text goes through a heap buffer.
    std::string longText = "<a v='" + std::string(5000, 'x') + "'/>";
    TTree t3(nullptr);
    EXPECT_NE(nullptr, t3.SetXml(longText.c_str()));
    EXPECT_EQ(5000u, ValueOf(t3.Root, L"v").size());

    // Fault: raw wide text behind FF FE was read past the 8-bit text's terminator. An
    // 8-bit text ends at its first zero byte, which the wide text's own units hold: it
    // is read up to there only (files, whose length is known, read whole).
    const std::wstring w = L"<w x='1'/>";
    for (std::size_t shift = 0; shift < 2; ++shift) {
        std::vector<char> bytes(shift + sizeof(wchar_t) * (w.size() + 2), 0);
        char* at = bytes.data() + shift;
        const wchar_t mark = 0xFEFF;
        std::memcpy(at, &mark, sizeof(wchar_t));
        std::memcpy(at + sizeof(wchar_t), w.c_str(), w.size() * sizeof(wchar_t));
        TTree t(nullptr);
        EXPECT_EQ(nullptr, t.SetXml(at)) << shift;
        EXPECT_EQ(nullptr, t.Root);
    }
    // A mark alone, or cut short, stops at the terminator.
    TTree t4(nullptr);
    EXPECT_EQ(nullptr, t4.SetXml("\xFF"));
    EXPECT_EQ(nullptr, t4.SetXml("\xEF\xBB"));
    // UTF-8 bytes inside a wide text.
    std::vector<wchar_t> holder(64, 0);
    const char* inner = "\xEF\xBB\xBF<u/>";
    std::memcpy(holder.data(), inner, std::strlen(inner));
    TTree t5(nullptr);
    EXPECT_NE(nullptr, t5.SetXml(holder.data()));
    ASSERT_NE(nullptr, t5.Root);
    EXPECT_EQ(L"u", Str(t5.Root->GetName()));
    // A leading U+FEFF in a wide text is skipped.
    TTree t6(nullptr);
    EXPECT_NE(nullptr, t6.SetXml(L"\xFEFF<v/>"));
    EXPECT_EQ(L"v", Str(t6.Root->GetName()));
}

// UTF-8 that converts cleanly is read as bytes; the tree must be the one its wide form
// gives, also for malformed sequences (overlong forms that convert to markup take the
// wide way).
TEST(XmlRead, Utf8ReadAsBytesEqualsItsWideForm) {
    const char* texts[] = {
        "<g a='\xC3\xA9\xE2\x82\xAC' b='\xF0\x9F\x98\x80'>\xE2\x82\xAC &amp; x<c d='1'/></g>",
        "<g a='\xE2\x82'/>",                 // a sequence cut by the quote
        "<g a='\x80\x80\xE2'/>",            // stray continuation bytes
        "<g a='\xAC\x82\xE2'/>",            // a reversed three-byte sequence
        "<g a='x\xC0\xBC/>'/>",              // an overlong "<"
        "<g>\xC0\xBC" "b/\xC0\xBE</g>",         // overlong markup in content
        "<g a='x'>\xE2\x82",                  // cut by the terminator
        "\xE2",                                // nothing but a cut sequence
        "\xC3\xA9",                           // text without element
        "<\xC3\xA9 \xC3\xA9='\xC3\xA9'/>",  // non-ASCII names
        "\xBF\xBB\xEF<g a='1'/>",            // a reversed mark, U+FEFF once converted
    };
    for (const char* t : texts) {
        std::vector<wchar_t> wide(std::strlen(t) + 1);
        ToUnicode(t, wide.data());
        TTree a(nullptr), b(nullptr);
        const bool ra = a.SetXml(t) != nullptr;
        const bool rb = b.SetXml(wide.data()) != nullptr;
        EXPECT_EQ(rb, ra) << t;
        if (ra && rb) {
            wchar_t* x = a.GetXml(nullptr, 255);
            wchar_t* y = b.GetXml(nullptr, 255);
            EXPECT_EQ(Str(y), Str(x)) << t;
            TextFree(x);
            TextFree(y);
        }
    }
}

// Fault: UTF-8 read as bytes took a second mark behind the first, or a mark in reversed
// form, for text without element, while its wide form skips the U+FEFF they convert to
// and reads the element behind it.
TEST(XmlRead, Utf8MarkThatConvertsToUFEFFIsSkipped) {
    struct Case {
        const char* text;
        const wchar_t* tree;
    } cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF<a x='1'/>", L"<a x=\"1\"/>"},
        {"\xBF\xBB\xEF<a x='1'/>", L"<a x=\"1\"/>"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF&lt;a x=\"1\"/&gt;", L"<a x=\"1\"/>"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF<a/>", L"<></>"},  // a third mark is text
    };
    for (const Case& c : cases) {
        TTree tree(nullptr);
        EXPECT_NE(nullptr, tree.SetXml(c.text)) << c.text;
        EXPECT_EQ(Str(c.tree), Written(tree)) << c.text;
    }
}

TEST(XmlRead, LoadXmlResults) {
    TTree missing(nullptr);
    EXPECT_EQ(-1, missing.LoadXml(TempName("missing-never-written.xml").c_str()));
    EXPECT_EQ(-1, missing.LoadXml(nullptr));

    const std::wstring empty = TempName("empty.xml");
    WriteBytes(empty, "", 0);
    TTree t1(nullptr);
    EXPECT_EQ(-2, t1.LoadXml(empty.c_str()));

    TTree t2(nullptr);
    EXPECT_EQ(0, t2.LoadXml(Wide(DataPath("plain.xml")).c_str()));
    EXPECT_EQ(L"a", Str(t2.Root->GetName()));
    TTree t3(nullptr);
    EXPECT_EQ(1, t3.LoadXml(Wide(DataPath("bom.xml")).c_str()));
    EXPECT_EQ(L"Grid", Str(t3.Root->GetName()));
    TTree t4(nullptr);
    EXPECT_EQ(-3, t4.LoadXml(Wide(DataPath("broken.xml")).c_str()));

    // Results by content: text behind the root of a UTF-8 file without mark still gives
    // 0 (the 8-bit reader hands back the text's start), a mark always gives 1.
    struct FileCase {
        std::string bytes;
        int result;
    } files[] = {
        {"<a/>junk", 0},
        {"abc", 0},  // nothing parsed, nothing wrong
        {"\xEF\xBB\xBF<a/>", 1},
        {"\xEF\xBB\xBF<a/>  ", 1},
        {"<a", -3},
        {"<Grid>< x='1'/></Grid>", -3},  // an element without name
        {"<>x</>", -3},
        {"   ", -3},
        {"\xEF\xBB\xBF", -3},
    };
    const std::wstring scratch = TempName("content.xml");
    for (const FileCase& c : files) {
        WriteBytes(scratch, c.bytes.data(), c.bytes.size());
        TTree t(nullptr);
        EXPECT_EQ(c.result, t.LoadXml(scratch.c_str())) << c.bytes;
    }
    std::remove(std::string(scratch.begin(), scratch.end()).c_str());

    // Raw wide files, with a whole and with a cut last unit.
    const std::wstring w = L"<r a='1'/>";
    std::vector<char> bytes(sizeof(wchar_t) * (w.size() + 1));
    const wchar_t mark = 0xFEFF;
    std::memcpy(bytes.data(), &mark, sizeof(wchar_t));
    std::memcpy(bytes.data() + sizeof(wchar_t), w.c_str(), w.size() * sizeof(wchar_t));
    const std::wstring raw = TempName("raw.xml");
    WriteBytes(raw, bytes.data(), bytes.size());
    TTree t5(nullptr);
    EXPECT_EQ(0, t5.LoadXml(raw.c_str()));
    EXPECT_EQ(L"r", Str(t5.Root->GetName()));
    bytes.push_back('x');
    WriteBytes(raw, bytes.data(), bytes.size());
    TTree t6(nullptr);
    EXPECT_EQ(1, t6.LoadXml(raw.c_str()));  // something but blanks behind the root
    EXPECT_EQ(L"r", Str(t6.Root->GetName()));
    std::remove(std::string(raw.begin(), raw.end()).c_str());
    std::remove(std::string(empty.begin(), empty.end()).c_str());
}

}  // namespace
