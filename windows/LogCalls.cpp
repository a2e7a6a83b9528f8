// Call-replay log of the Windows 64-bit build: every call that changes or reads a grid
// as one statement "G->Name(args);" with its texts as wide literals, in the grid's call
// file or the shared one. Other builds compile none of it.
#if defined(ORVANO_LOG)
#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "store/Alloc.h"
#include "store/System.h"
#include "windows/Log.h"

namespace {

// Writers of one call file take turns: the file layer opens files without sharing, so
// a second writer's open would fail and its line be lost. The shared file has its own
// lock; per-grid files share a few by id (their writers usually hold the grid already).
SRWLOCK CallLogCrit = SRWLOCK_INIT;
constexpr int GridCallLockCount = 64;
SRWLOCK GridCallLocks[GridCallLockCount];  // zero is SRWLOCK_INIT

// Characters written as themselves before a literal is closed and a new one opened.
constexpr int LiteralRun = 501;
const char LiteralBreak[] = "\"\r\n\t\"";
constexpr std::size_t LiteralBreakSize = sizeof LiteralBreak - 1;

// Bytes of one character that is not written as itself: "\u" and four hexadecimal
// digits per 16-bit unit (two units for a 32-bit unit above U+FFFF).
std::size_t EscapeSize(std::uint32_t c) { return c > 0xFFFF ? 12 : 6; }

char* PutEscape(char* out, std::uint32_t c) {
    static const char Hex[] = "0123456789abcdef";
    if (c > 0xFFFF) {
        c = c > 0x10FFFF ? 0xFFFD : c;
        std::uint32_t v = c - 0x10000;
        out = PutEscape(out, 0xD800 + (v >> 10));
        return PutEscape(out, 0xDC00 + (v & 0x3FF));
    }
    *out++ = '\\';
    *out++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) *out++ = Hex[(c >> shift) & 15];
    return out;
}

// One statement, built whole in memory so that it reaches its file with one write.
class TStatement {
public:
    TStatement() = default;
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    ~TStatement() {
        if (Buffer != Local) OvFree(Buffer);
    }

    // Room for the whole statement: its fixed pieces (name, numbers, separators) and
    // the literal bodies of its texts. False when memory cannot be had.
    bool Reserve(const char* name, const wchar_t* const* texts, int count) {
        std::size_t need = 96 + std::strlen(name) + 8 * static_cast<std::size_t>(count);
        for (int i = 0; i < count; i++) need += CallStringSize(texts[i]);
        if (need <= sizeof Local) return true;
        Buffer = static_cast<char*>(OvMalloc(need));
        if (!Buffer) {
            Buffer = Local;
            return false;
        }
        Cap = need;
        return true;
    }
    void Head(const char* format, ...) {
        std::va_list args;
        va_start(args, format);
        Len += LogFormatV(Buffer + Len, Cap - Len, format, args);
        va_end(args);
    }
    void Text(const wchar_t* s) { Len = static_cast<std::size_t>(PutCallString(Buffer + Len, s) - Buffer); }
    void Piece(const char* s) {
        std::size_t n = std::strlen(s);
        std::memcpy(Buffer + Len, s, n);
        Len += n;
    }
    // Appends the statement to the call file of id under the file's lock.
    void Write(int id, unsigned level) const {
        bool shared = id < 0 || (level & FLogCallsShared);
        char path[LogPathSize], name[LogPathSize + 32];
        CopyLogPath(path);
        if (shared)
            LogFormat(name, sizeof name, "%sG_xxxx.log", path);
        else
            LogFormat(name, sizeof name, "%sG_%04d.log", path, id);
        SRWLOCK* lock = shared ? &CallLogCrit : &GridCallLocks[id % GridCallLockCount];
        AcquireSRWLockExclusive(lock);
        TFile* file = FileOpen(name, nullptr, L'a', true);
        if (file) {
            FileWrite(Buffer, 1, Len, file);
            FileClose(file);
        }
        ReleaseSRWLockExclusive(lock);
    }

private:
    char Local[2048];
    char* Buffer = Local;
    std::size_t Cap = sizeof Local;
    std::size_t Len = 0;
};

// The level once per statement: bit 8 decides the file and its lock, and must not
// change between choosing and writing.
bool CallsOn(unsigned& level) {
    level = LogLevelNow();
    return (level & FLogCalls) != 0;
}

}  // namespace

std::size_t CallStringSize(const wchar_t* text) {
    if (!text) return 0;
    std::size_t size = 0;
    int run = 0;
    for (; *text; text++) {
        std::uint32_t c = static_cast<std::uint32_t>(*text);
        if (sizeof(wchar_t) == 2) c &= 0xFFFF;
        if (c >= 0x20 && c <= 0x7E) {
            size += (c == '"' || c == '\\') ? 2 : 1;
            if (++run >= LiteralRun) size += LiteralBreakSize, run = 0;
        } else {
            size += EscapeSize(c);
        }
    }
    return size;
}

char* PutCallString(char* out, const wchar_t* text) {
    if (!text) return out;
    int run = 0;
    for (; *text; text++) {
        std::uint32_t c = static_cast<std::uint32_t>(*text);
        if (sizeof(wchar_t) == 2) c &= 0xFFFF;
        if (c >= 0x20 && c <= 0x7E) {
            if (c == '"' || c == '\\') *out++ = '\\';
            *out++ = static_cast<char>(c);
            if (++run >= LiteralRun) {
                std::memcpy(out, LiteralBreak, LiteralBreakSize);
                out += LiteralBreakSize;
                run = 0;
            }
        } else {
            out = PutEscape(out, c);
        }
    }
    return out;
}

void LogCallCreateGrid(int id, const wchar_t* s1, const wchar_t* s2, const wchar_t* s3, const wchar_t* s4,
                       const wchar_t* s5, const wchar_t* s6) {
    unsigned level;
    if (!CallsOn(level)) return;
    const wchar_t* texts[] = {s1, s2, s3, s4, s5, s6};
    TStatement st;
    if (!st.Reserve("CreateGrid", texts, 6)) return;
    st.Head("G->%s(L\"", "CreateGrid");
    for (int i = 0; i < 6; i++) {
        if (i) st.Piece("\",L\"");
        st.Text(texts[i]);
    }
    st.Piece("\");\r\n");
    st.Write(id, level);
}

void LogCallIntStringInt(int id, const char* name, int i, const wchar_t* s, int j) {
    unsigned level;
    if (!CallsOn(level)) return;
    TStatement st;
    if (!st.Reserve(name, &s, 1)) return;
    st.Head("G->%s(%d,L\"", name, i);
    st.Text(s);
    st.Head("\",%d);\r\n", j);
    st.Write(id, level);
}

void LogCallIntString(int id, const char* name, int i, const wchar_t* s) {
    unsigned level;
    if (!CallsOn(level)) return;
    TStatement st;
    if (!st.Reserve(name, &s, 1)) return;
    st.Head("G->%s(%d,L\"", name, i);
    st.Text(s);
    st.Piece("\");\r\n");
    st.Write(id, level);
}

void LogCallString(const char* name, const wchar_t* s) {
    unsigned level;
    if (!CallsOn(level)) return;
    TStatement st;
    if (!st.Reserve(name, &s, 1)) return;
    st.Head("G->%s(L\"", name);
    st.Text(s);
    st.Piece("\");\r\n");
    st.Write(-1, level);
}

void LogCallInt(int id, const char* name, int i) {
    unsigned level;
    if (!CallsOn(level)) return;
    TStatement st;
    if (!st.Reserve(name, nullptr, 0)) return;
    st.Head("G->%s(%d);\r\n", name, i);
    st.Write(id, level);
}

void LogCallIntInt(int id, const char* name, int i, int j) {
    unsigned level;
    if (!CallsOn(level)) return;
    TStatement st;
    if (!st.Reserve(name, nullptr, 0)) return;
    st.Head("G->%s(%d,%d);\r\n", name, i, j);
    st.Write(id, level);
}

void LogCallVoid(int id, const char* name) {
    unsigned level;
    if (!CallsOn(level)) return;
    TStatement st;
    if (!st.Reserve(name, nullptr, 0)) return;
    st.Head("G->%s();\r\n", name);
    st.Write(id, level);
}
#endif
