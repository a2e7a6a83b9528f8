// Feeds arbitrary bytes to the XML reader, as UTF-8 text and as wide text, alone and as
// a second source over a loaded grid, and writes back whatever parsed: every text the
// writer produces must read again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "store/System.h"
#include "store/Tree.h"
#include "store/UTF.h"
#include "store/Xml.h"

namespace {

// Every text is read back into again, one tree for the whole input (trees are costly
// to build under coverage instrumentation).
void WriteBack(TTree& tree, TTree& again) {
    // A text without any element leaves a root without name, which no XML can hold
    // ("<></>"); the reader refuses that name and a grid whose sources give only such a
    // root fails to load, so it has no text to read back.
    if (!tree.Root || !tree.Root->GetName()[0]) return;
    for (int flags : {0, 255, 64}) {
        int length = 0;
        wchar_t* wide = tree.GetXml(&length, flags);
        if (!wide) std::abort();
        if (!again.SetXml(wide)) std::abort();  // the writer's text always reads again
        TextFree(wide);
    }
    int bytes = 0;
    char* utf8 = tree.GetXml(false, &bytes, 255);
    if (!utf8) std::abort();
    // The UTF-8 writer gives byte for byte what the converter makes of the wide text.
    int units = 0;
    wchar_t* wide = tree.GetXml(&units, 255);
    std::size_t converted = 0;
    char* reference = ToUTF8(wide, static_cast<std::size_t>(units), &converted, false);
    if (!reference || converted != static_cast<std::size_t>(bytes) || std::memcmp(reference, utf8, converted))
        std::abort();
    TextFree(reference);
    TextFree(wide);
    if (!again.SetXml(utf8)) std::abort();
    TextFree(utf8);
    char* reversed = tree.GetXml(true, &bytes, 0);
    TextFree(reversed);
}

// Trees are costly to build under the sanitizers (their tables are large), so each
// slot keeps one tree from input to input: emptied of its root, and built anew once
// its name or id table has filled up with what earlier inputs entered.
TTree* Trees[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
bool Full(const TTree* t) { return t && (t->Names.Count() > 4000 || t->Ids.Count() > 20000); }

TTree& Fresh(int slot) {
    TTree*& t = Trees[slot];
    if (Full(t)) {
        delete t;
        t = nullptr;
    }
    if (!t) {
        t = new TTree(nullptr);
    } else {
        delete t->Root;
        t->Root = nullptr;
        // With the whole tree gone no id may point anywhere: a left-over entry is a
        // dangling pointer that a later row of that id would follow.
        for (int k = 0, count = t->Ids.Count(); k < count; ++k)
            if (t->Ids.GetNode(k)) std::abort();
    }
    return *t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 20) return 0;
    std::vector<char> text(data, data + size);
    text.push_back(0);
    TTree& again = Fresh(0);
    {
        // As a second source over a loaded grid: root merge and id merges.
        TTree& tree = Fresh(1);
        tree.SetXml(L"<Grid id='g'><Cfg id='c'/><Body><B><I id='1' a='x'><I id='2'/></I></B></Body></Grid>");
        tree.SetXml(text.data());
        WriteBack(tree, again);
    }
    {
        // UTF-8 read as bytes gives the tree that its wide form gives. The two trees
        // are renewed together, so that their name tables number alike.
        if (Full(Trees[3]) || Full(Trees[4]) ||
            (Trees[3] && Trees[4] && Trees[3]->Names.Count() != Trees[4]->Names.Count())) {
            delete Trees[3];
            delete Trees[4];
            Trees[3] = Trees[4] = nullptr;
        }
        TTree& bytes = Fresh(3);
        TTree& wide = Fresh(4);
        const char* t = text.data();
        const unsigned char* u = reinterpret_cast<const unsigned char*>(t);
        if (!(u[0] == 0xFF && u[1] == 0xFE)) {
            if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) t += 3;
            std::vector<wchar_t> converted(std::strlen(t) + 1);
            ToUnicode(t, converted.data());
            // Bytes that begin with a second mark EF BB BF or with FF FE are read as such
            // by the 8-bit form and not by the wide one: such texts are left out. Any
            // other text, one that converts to a leading U+FEFF included, must give the
            // same tree both ways.
            const unsigned char* r = reinterpret_cast<const unsigned char*>(t);
            const bool plain = !(r[0] == 0xEF && r[1] == 0xBB && r[2] == 0xBF) && !(r[0] == 0xFF && r[1] == 0xFE);
            const bool a = plain && bytes.SetXml(t) != nullptr;
            const bool b = plain && wide.SetXml(converted.data()) != nullptr;
            if (a != b) std::abort();
            if (a) {
                wchar_t* x = bytes.GetXml(nullptr, 255);
                wchar_t* y = wide.GetXml(nullptr, 255);
                if (!x || !y || std::wcscmp(x, y)) std::abort();
                TextFree(x);
                TextFree(y);
            }
        }
    }
    {
        // The same bytes as wide text.
        const std::size_t units = size / sizeof(wchar_t);
        std::vector<wchar_t> wide(units + 1, 0);
        std::memcpy(wide.data(), data, units * sizeof(wchar_t));
        TTree& tree = Fresh(2);
        if (tree.SetXml(wide.data())) WriteBack(tree, again);
    }
    return 0;
}
