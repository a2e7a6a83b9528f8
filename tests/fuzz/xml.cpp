// Feeds arbitrary bytes to the XML reader, as UTF-8 text and as wide text, alone and as
// a second source over a loaded grid, and writes back whatever parsed: every text the
// writer produces must read again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/System.h"
#include "store/Tree.h"
#include "store/Xml.h"

namespace {

// Every text is read back into again, one tree for the whole input (trees are costly
// to build under coverage instrumentation).
void WriteBack(TTree& tree, TTree& again) {
    if (!tree.Root) return;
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
    if (!again.SetXml(utf8)) std::abort();
    TextFree(utf8);
    char* reversed = tree.GetXml(true, &bytes, 0);
    TextFree(reversed);
}

// Trees are costly to build under the sanitizers (their tables are large), so each
// slot keeps one tree from input to input: emptied of its root, and built anew once
// its name or id table has filled up with what earlier inputs entered.
TTree& Fresh(int slot) {
    static TTree* trees[3] = {nullptr, nullptr, nullptr};
    TTree*& t = trees[slot];
    if (t && (t->Names.Count() > 4000 || t->Ids.Count() > 20000)) {
        delete t;
        t = nullptr;
    }
    if (!t) {
        t = new TTree(nullptr);
    } else {
        delete t->Root;
        t->Root = nullptr;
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
        // The same bytes as wide text.
        const std::size_t units = size / sizeof(wchar_t);
        std::vector<wchar_t> wide(units + 1, 0);
        std::memcpy(wide.data(), data, units * sizeof(wchar_t));
        TTree& tree = Fresh(2);
        if (tree.SetXml(wide.data())) WriteBack(tree, again);
    }
    return 0;
}
