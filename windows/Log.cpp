// Diagnostics log of the Windows 64-bit build: the per-thread text log and last error,
// the level file, SetDebug and LastError. The call-replay log is in LogCalls.cpp, the
// checked heap in LogHeap.cpp. Other builds compile none of it.
#if defined(ORVANO_LOG)
#include "windows/Log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/System.h"
#include "store/UTF.h"

namespace {

// All of the log's state is constant-initialised, so that any code that runs at load,
// in whatever order, finds a usable log (level 3, built-in prefix).
std::atomic<unsigned> Level{3};
// Raised by every reset; a record made for an older generation is renewed by its owner.
std::atomic<unsigned> Generation{1};
// Guards adding records, the prefix and the renewal of records.
SRWLOCK ThreadLogCrit = SRWLOCK_INIT;
char LogPath[LogPathSize];  // the prefix; the host's may be empty (the current folder)
bool LogPathMade = false;  // false until the built-in prefix is made or a host's is set
char LoadTime[32];          // "%02d%02d%02d_%02d%02d%02d_" of the first use, UTC
TThreadLog* ThreadLogs[MaxThreadLogs];
std::uint32_t ThreadLogIds[MaxThreadLogs];
// Entries are written before the count that publishes them (release), and read up to
// the count seen (acquire), so a lock-free search never meets a half-written entry.
std::atomic<int> ThreadLogCount{0};

class TLock {
public:
    explicit TLock(SRWLOCK& lock) : Lock(lock) { AcquireSRWLockExclusive(&Lock); }
    ~TLock() { ReleaseSRWLockExclusive(&Lock); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    SRWLOCK& Lock;
};

// Under ThreadLogCrit.
void DefaultPathLocked() {
    if (!LoadTime[0]) {
        SYSTEMTIME t;
        GetSystemTime(&t);
        std::snprintf(LoadTime, sizeof LoadTime, "%02d%02d%02d_%02d%02d%02d_", (t.wYear - 2000) % 100, t.wMonth,
                      t.wDay, t.wHour, t.wMinute, t.wSecond);
    }
    std::snprintf(LogPath, sizeof LogPath, "c:\\orvano\\log_%s", LoadTime);
    LogPathMade = true;
}

// Under ThreadLogCrit: the record as new for the current prefix and generation.
void RenewLocked(TThreadLog* rec) {
    if (!LogPathMade) DefaultPathLocked();
    rec->Error[0] = 0;
    rec->Indent = 0;
    char name[LogPathSize + 32];
    int n = std::snprintf(name, sizeof name, "%sT_%08u.log", LogPath, static_cast<unsigned>(rec->ThreadId));
    // The prefix is bounded so that this never happens; a name that would not fit is
    // not cut into another file's name: the thread then writes no text log.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof rec->FileName)
        rec->FileName[0] = 0;
    else
        std::memcpy(rec->FileName, name, static_cast<std::size_t>(n) + 1);
    rec->Generation = Generation.load(std::memory_order_relaxed);
}

// Released when the library is unloaded, when no host thread calls it any more.
struct TRecordsRelease {
    ~TRecordsRelease() {
        TLock hold(ThreadLogCrit);
        int n = ThreadLogCount.load(std::memory_order_relaxed);
        ThreadLogCount.store(0, std::memory_order_release);
        for (int i = 0; i < n; i++) {
            GlobalFree(ThreadLogs[i]);
            ThreadLogs[i] = nullptr;
        }
    }
} RecordsRelease;

// ---- formatting ------------------------------------------------------------------------

// A bounded output: keeps what fits of cap bytes and notes that the rest was cut.
struct TSink {
    char* Out;
    std::size_t Cap;
    std::size_t Len = 0;
    bool Cut = false;

    TSink(char* out, std::size_t cap) : Out(out), Cap(cap) {}
    void Put(const char* s, std::size_t n) {
        if (Cut) return;
        if (n > Cap - Len) {
            n = Cap - Len;
            Cut = true;
        }
        std::memcpy(Out + Len, s, n);
        Len += n;
    }
    void Fill(char c, std::size_t n) {
        if (Cut) return;
        if (n > Cap - Len) {
            n = Cap - Len;
            Cut = true;
        }
        std::memset(Out + Len, c, n);
        Len += n;
    }
    // After a cut: drops a multi-byte character whose end was cut off.
    void TrimPartial() {
        if (!Cut || !Len) return;
        std::size_t at = Len, back = 0;
        while (at > 0 && back < 4 && (static_cast<unsigned char>(Out[at - 1]) & 0xC0) == 0x80) at--, back++;
        if (at == 0) return;
        unsigned char lead = static_cast<unsigned char>(Out[at - 1]);
        std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > 1 && back + 1 < need) Len = at - 1;
    }
};

// Reads one character of a wide text (a surrogate pair as one in the 16-bit form).
std::uint32_t NextChar(const wchar_t*& p) {
    std::uint32_t c = static_cast<std::uint32_t>(p[0]);
    if (sizeof(wchar_t) == 2) {
        c &= 0xFFFF;
        if (c >= 0xD800 && c < 0xDC00) {
            std::uint32_t d = static_cast<std::uint32_t>(p[1]) & 0xFFFF;
            if (d >= 0xDC00 && d < 0xE000) {
                p += 2;
                return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            }
        }
    } else if (c > 0x10FFFF) {
        c = 0xFFFD;
    }
    p++;
    return c;
}

// Writes at most maxChars characters (and at most maxBytes bytes, whole characters
// only) of text as UTF-8; returns the bytes written.
std::size_t PutWide(TSink& sink, const wchar_t* text, std::size_t maxChars, std::size_t maxBytes) {
    std::size_t bytes = 0;
    for (std::size_t n = 0; *text && n < maxChars; n++) {
        char seq[4];
        std::size_t k = static_cast<std::size_t>(PutUTF8Sequence(seq, NextChar(text), false) - seq);
        if (bytes + k > maxBytes) break;
        sink.Put(seq, k);
        bytes += k;
        if (sink.Cut) break;
    }
    return bytes;
}

std::size_t WideBytes(const wchar_t* text, std::size_t maxBytes) {
    std::size_t bytes = 0;
    while (*text) {
        char seq[4];
        std::size_t k = static_cast<std::size_t>(PutUTF8Sequence(seq, NextChar(text), false) - seq);
        if (bytes + k > maxBytes) break;
        bytes += k;
    }
    return bytes;
}

constexpr int MaxField = 400;  // widths and precisions beyond are taken as this

void PutPadded(TSink& sink, const char* s, std::size_t n, int width, bool left) {
    std::size_t pad = width > 0 && static_cast<std::size_t>(width) > n ? width - n : 0;
    if (!left) sink.Fill(' ', pad);
    sink.Put(s, n);
    if (left) sink.Fill(' ', pad);
}

void FormatInto(TSink& sink, const char* f, std::va_list args) {
    while (*f) {
        if (*f != '%') {
            const char* run = f;
            while (*f && *f != '%') f++;
            sink.Put(run, static_cast<std::size_t>(f - run));
            continue;
        }
        const char* start = f++;
        char flags[8];
        int nflags = 0;
        bool left = false;
        while (*f && std::strchr("-+ #0", *f)) {
            if (*f == '-') left = true;
            if (nflags < 7) flags[nflags++] = *f;
            f++;
        }
        flags[nflags] = 0;
        int width = -1;
        if (*f == '*') {
            width = va_arg(args, int);
            if (width < 0) left = true, width = -width;
            f++;
        } else if (*f >= '0' && *f <= '9') {
            width = 0;
            while (*f >= '0' && *f <= '9') width = width < MaxField ? width * 10 + (*f++ - '0') : (f++, width);
        }
        if (width > MaxField) width = MaxField;
        int precision = -1;
        if (*f == '.') {
            f++;
            precision = 0;
            if (*f == '*') {
                precision = va_arg(args, int);
                f++;
            } else {
                while (*f >= '0' && *f <= '9')
                    precision = precision < 100000 ? precision * 10 + (*f++ - '0') : (f++, precision);
            }
        }
        // Length: 0 int, 1 long, 2 long long, 3 size, 4 short/char (promoted), 5 long double.
        int length = 0;
        bool wide = false;
        for (;;) {
            if (*f == 'h') {
                length = 4, f++;
            } else if (*f == 'l') {
                wide = true;
                length = length == 1 ? 2 : 1;
                f++;
            } else if (*f == 'z' || *f == 't' || *f == 'j') {
                length = 3, f++;
            } else if (*f == 'L') {
                length = 5, f++;
            } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
                length = 2, f += 3;
            } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
                length = 0, f += 3;
            } else if (*f == 'I') {
                length = 3, f++;
            } else {
                break;
            }
        }
        char conv = *f;
        if (!conv) {
            sink.Put(start, static_cast<std::size_t>(f - start));
            break;
        }
        f++;
        char spec[32], tmp[MaxField + 64];
        switch (conv) {
        case '%':
            sink.Put("%", 1);
            break;
        case 'd':
        case 'i': {
            long long v = length == 2 ? va_arg(args, long long)
                          : length == 1 ? va_arg(args, long)
                          : length == 3 ? static_cast<long long>(va_arg(args, std::ptrdiff_t))
                                        : va_arg(args, int);
            if (length == 4) v = static_cast<short>(v);
            if (precision > MaxField) precision = MaxField;
            if (precision >= 0)
                std::snprintf(spec, sizeof spec, "%%%s%d.%dlld", flags, width < 0 ? 0 : width, precision);
            else
                std::snprintf(spec, sizeof spec, "%%%s%dlld", flags, width < 0 ? 0 : width);
            int n = std::snprintf(tmp, sizeof tmp, spec, v);
            if (n > 0) sink.Put(tmp, static_cast<std::size_t>(n) < sizeof tmp ? n : sizeof tmp - 1);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v = length == 2   ? va_arg(args, unsigned long long)
                                   : length == 1 ? va_arg(args, unsigned long)
                                   : length == 3 ? static_cast<unsigned long long>(va_arg(args, std::size_t))
                                                 : va_arg(args, unsigned);
            if (length == 4) v = static_cast<unsigned short>(v);
            if (precision > MaxField) precision = MaxField;
            if (precision >= 0)
                std::snprintf(spec, sizeof spec, "%%%s%d.%dll%c", flags, width < 0 ? 0 : width, precision, conv);
            else
                std::snprintf(spec, sizeof spec, "%%%s%dll%c", flags, width < 0 ? 0 : width, conv);
            int n = std::snprintf(tmp, sizeof tmp, spec, v);
            if (n > 0) sink.Put(tmp, static_cast<std::size_t>(n) < sizeof tmp ? n : sizeof tmp - 1);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            double v = length == 5 ? static_cast<double>(va_arg(args, long double)) : va_arg(args, double);
            if (precision > MaxField) precision = MaxField;
            if (precision >= 0)
                std::snprintf(spec, sizeof spec, "%%%s%d.%d%c", flags, width < 0 ? 0 : width, precision, conv);
            else
                std::snprintf(spec, sizeof spec, "%%%s%d%c", flags, width < 0 ? 0 : width, conv);
            int n = std::snprintf(tmp, sizeof tmp, spec, v);
            if (n > 0) sink.Put(tmp, static_cast<std::size_t>(n) < sizeof tmp ? n : sizeof tmp - 1);
            break;
        }
        case 'p': {
            // As the Windows run-time writes it: every hexadecimal digit, upper case.
            std::uintptr_t v = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
            int digits = static_cast<int>(sizeof(void*) * 2);
            for (int i = 0; i < digits; i++) tmp[i] = "0123456789ABCDEF"[(v >> (4 * (digits - 1 - i))) & 15];
            PutPadded(sink, tmp, static_cast<std::size_t>(digits), width, left);
            break;
        }
        case 'c':
        case 'C': {
            if (wide || conv == 'C') {
                wchar_t w[2] = {static_cast<wchar_t>(va_arg(args, int)), 0};
                const wchar_t* p = w;
                char* end = PutUTF8Sequence(tmp, w[0] ? NextChar(p) : 0, false);
                PutPadded(sink, tmp, static_cast<std::size_t>(end - tmp), width, left);
            } else {
                tmp[0] = static_cast<char>(va_arg(args, int));
                PutPadded(sink, tmp, 1, width, left);
            }
            break;
        }
        case 's':
        case 'S': {
            std::size_t limit = precision >= 0 ? static_cast<std::size_t>(precision) : static_cast<std::size_t>(-1);
            if (wide || conv == 'S') {
                const wchar_t* s = va_arg(args, const wchar_t*);
                if (!s) s = L"(null)";
                std::size_t n = WideBytes(s, limit);
                std::size_t pad = width > 0 && static_cast<std::size_t>(width) > n ? width - n : 0;
                if (!left) sink.Fill(' ', pad);
                PutWide(sink, s, static_cast<std::size_t>(-1), n);
                if (left) sink.Fill(' ', pad);
            } else {
                const char* s = va_arg(args, const char*);
                if (!s) s = "(null)";
                std::size_t n = 0;
                while (n < limit && s[n]) n++;
                PutPadded(sink, s, n, width, left);
            }
            break;
        }
        case 'n':
            // Never written through: a format must not store anywhere.
            (void)va_arg(args, void*);
            break;
        default:
            sink.Put(start, static_cast<std::size_t>(f - start));
            break;
        }
    }
}

// The calling thread's record, when the level has bit `bit`.
TThreadLog* RecordFor(unsigned bit) {
    if (!(Level.load(std::memory_order_relaxed) & bit)) return nullptr;
    return GetThreadLog();
}

void AppendToFile(const char* name, const void* bytes, std::size_t n) {
    if (!name[0]) return;
    TFile* file = FileOpen(name, nullptr, L'a', true);
    if (!file) return;
    FileWrite(bytes, 1, n, file);
    FileClose(file);
}

// One text log line: indentation, the formatted text (cut to fit), CR LF.
void WriteLine(TThreadLog* rec, const char* format, std::va_list args) {
    char local[4096];
    char* buffer = local;
    std::size_t cap = sizeof local;
    char* heap = nullptr;
    for (;;) {
        std::size_t indent = rec->Indent > 0 ? 2 * static_cast<std::size_t>(rec->Indent) : 0;
        if (indent > cap / 2) indent = cap / 2;
        std::memset(buffer, ' ', indent);
        TSink sink(buffer + indent, cap - indent - 2);
        std::va_list copy;
        va_copy(copy, args);
        FormatInto(sink, format, copy);
        va_end(copy);
        // A long line is formatted again in a buffer of the longest line. It is taken
        // from the system heap, not the checked heap, whose reports come through here.
        if (sink.Cut && !heap && cap < MaxLogLine) {
            heap = static_cast<char*>(std::malloc(MaxLogLine));
            if (heap) {
                buffer = heap;
                cap = MaxLogLine;
                continue;
            }
        }
        sink.TrimPartial();
        std::size_t n = indent + sink.Len;
        buffer[n++] = '\r';
        buffer[n++] = '\n';
        AppendToFile(rec->FileName, buffer, n);
        break;
    }
    std::free(heap);
}

const char* const DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// ---- records ------------------------------------------------------------------------------

TThreadLog* GetThreadLog() {
    std::uint32_t id = GetCurrentThreadId();
    int n = ThreadLogCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; i++) {
        if (ThreadLogIds[i] == id) {
            TThreadLog* rec = ThreadLogs[i];
            if (rec->Generation != Generation.load(std::memory_order_acquire)) {
                TLock hold(ThreadLogCrit);
                RenewLocked(rec);
            }
            return rec;
        }
    }
    TLock hold(ThreadLogCrit);
    n = ThreadLogCount.load(std::memory_order_relaxed);
    if (n >= MaxThreadLogs) return nullptr;
    TThreadLog* rec = static_cast<TThreadLog*>(GlobalAlloc(GMEM_FIXED, sizeof(TThreadLog)));
    if (!rec) return nullptr;
    rec->ThreadId = id;
    RenewLocked(rec);
    ThreadLogs[n] = rec;
    ThreadLogIds[n] = id;
    ThreadLogCount.store(n + 1, std::memory_order_release);
    return rec;
}

void CopyLogPath(char* out) {
    TLock hold(ThreadLogCrit);
    if (!LogPathMade) DefaultPathLocked();
    std::memcpy(out, LogPath, LogPathSize);
}

unsigned LogLevelNow() { return Level.load(std::memory_order_relaxed); }

void LogInit() {
    TLock hold(ThreadLogCrit);
    DefaultPathLocked();
    Level.store(3, std::memory_order_relaxed);
    Generation.fetch_add(1, std::memory_order_release);
}

void LogReset() { LogInit(); }

// ---- formatting -----------------------------------------------------------------------------

std::size_t LogFormatV(char* out, std::size_t size, const char* format, std::va_list args, bool* cut) {
    if (!size) return 0;
    TSink sink(out, size - 1);
    std::va_list copy;
    va_copy(copy, args);
    FormatInto(sink, format ? format : "", copy);
    va_end(copy);
    sink.TrimPartial();
    out[sink.Len] = 0;
    if (cut) *cut = sink.Cut;
    return sink.Len;
}

std::size_t LogFormat(char* out, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::size_t n = LogFormatV(out, size, format, args);
    va_end(args);
    return n;
}

// ---- text log and last error ------------------------------------------------------------------

void LogLine(const char* format, ...) {
    TThreadLog* rec = RecordFor(FLogText);
    if (!rec) return;
    std::va_list args;
    va_start(args, format);
    WriteLine(rec, format ? format : "", args);
    va_end(args);
}

void LogRawW(const wchar_t* text) {
    TThreadLog* rec = RecordFor(FLogText);
    if (!rec || !text || !*text || !rec->FileName[0]) return;
    TFile* file = FileOpen(rec->FileName, nullptr, L'a', true);
    if (!file) return;
    if (sizeof(wchar_t) == 2) {
        std::size_t n = 0;
        while (text[n]) n++;
        FileWrite(text, 2, n, file);
    } else {
        // 32-bit units: written as the UTF-16 the file holds on every build.
        std::uint16_t chunk[2048];
        std::size_t n = 0;
        for (const wchar_t* p = text; *p;) {
            std::uint32_t c = NextChar(p);
            if (c >= 0x10000) {
                chunk[n++] = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                chunk[n++] = static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                chunk[n++] = static_cast<std::uint16_t>(c);
            }
            if (n >= 2046) FileWrite(chunk, 2, n, file), n = 0;
        }
        if (n) FileWrite(chunk, 2, n, file);
    }
    FileClose(file);
}

void SetError(const char* format, ...) {
    TThreadLog* rec = RecordFor(FLogError);
    if (!rec) return;
    std::va_list args;
    va_start(args, format);
    LogFormatV(rec->Error, sizeof rec->Error, format ? format : "", args);
    va_end(args);
}

void SetErrorW(const char* prefix, const wchar_t* text) {
    TThreadLog* rec = RecordFor(FLogError);
    if (!rec) return;
    constexpr std::size_t MaxChars = 512;
    TSink sink(rec->Error, sizeof rec->Error - 1);
    if (prefix) sink.Put(prefix, std::strlen(prefix));
    if (text)
        PutWide(sink, text, MaxChars, static_cast<std::size_t>(-1));
    else
        sink.Put("[empty]", 7);
    sink.TrimPartial();
    rec->Error[sink.Len] = 0;
}

void LogIndent(int delta) {
    TThreadLog* rec = RecordFor(FLogText);
    if (!rec) return;
    // A reset in the middle of a call renews the record with no nesting; the call's way
    // out must not take it below 0.
    long long indent = static_cast<long long>(rec->Indent) + delta;
    rec->Indent = indent < 0 ? 0 : indent > 100000 ? 100000 : static_cast<int>(indent);
}

void LogClearError() {
    TThreadLog* rec = RecordFor(FLogError);
    if (rec) rec->Error[0] = 0;
}

void LogBannerKeep(const char* name) {
    LogLine("\r\n++++++++++++++++++");
    LogLine("+++ %s +++", name ? name : "");
}

void LogBanner(const char* name) {
    LogClearError();
    LogBannerKeep(name);
}

void LogBannerId(const char* name, int id) {
    LogClearError();
    LogLine("\r\n++++++++++++++++++");
    LogLine("+++ %s %d +++", name ? name : "", id);
}

void LogBannerKeepF(const char* format, ...) {
    if (!(Level.load(std::memory_order_relaxed) & FLogText)) return;
    char name[4096];
    std::va_list args;
    va_start(args, format);
    LogFormatV(name, sizeof name, format ? format : "", args);
    va_end(args);
    LogBannerKeep(name);
}

// ---- exports ------------------------------------------------------------------------------------

int LogSetDebugA(int level, const char* prefix) {
    Level.store(static_cast<unsigned>(level), std::memory_order_relaxed);
    if (!prefix) return 0;
    std::size_t n = std::strlen(prefix);
    if (n > MaxLogPrefix) return -2;
    char name[LogPathSize];
    std::memcpy(name, prefix, n);
    std::memcpy(name + n, "L.log", 6);
    SYSTEMTIME t;
    GetLocalTime(&t);
    char entry[128];
    // The run-time's ctime form: "Wed Jun 30 21:49:08 1993\n".
    int len = std::snprintf(entry, sizeof entry, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n Log level set to %d\r\n",
                            DayNames[t.wDayOfWeek % 7], MonthNames[(t.wMonth + 11) % 12], t.wDay, t.wHour,
                            t.wMinute, t.wSecond, t.wYear, level);
    TFile* file = FileOpen(name, nullptr, L'a', true);
    if (!file) return -2;
    bool whole = FileWrite(entry, 1, static_cast<std::size_t>(len), file) == static_cast<std::size_t>(len);
    whole = FileClose(file) && whole;
    if (!whole) return -2;
    TLock hold(ThreadLogCrit);
    // An empty prefix is the host's too: every file then goes to the current folder,
    // as its level file did.
    std::memcpy(LogPath, prefix, n + 1);
    LogPathMade = true;
    Generation.fetch_add(1, std::memory_order_release);
    Level.store(static_cast<unsigned>(level), std::memory_order_relaxed);
    return 0;
}

int LogSetDebug(int level, const wchar_t* prefix) {
    if (!prefix) return LogSetDebugA(level, nullptr);
    // The code page that CreateFileA reads names in. A character without a form there
    // would name another file: refused, never replaced or cut.
    char narrow[LogPathSize];
    UINT page = GetACP();
    BOOL lossy = FALSE;
    int n = page == CP_UTF8 ? WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, prefix, -1, narrow, sizeof narrow, nullptr, nullptr)
                            : WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, prefix, -1, narrow, sizeof narrow,
                                                  nullptr, &lossy);
    if (n <= 0 || lossy) {
        Level.store(static_cast<unsigned>(level), std::memory_order_relaxed);
        return -2;
    }
    return LogSetDebugA(level, narrow);
}

wchar_t* LogLastError(std::size_t* length) {
    if (length) *length = 0;
    TThreadLog* rec = GetThreadLog();
    if (!rec || !rec->Error[0]) return nullptr;
    std::size_t bytes = std::strlen(rec->Error);
    wchar_t* text = static_cast<wchar_t*>(TextAlloc((bytes + 1) * sizeof(wchar_t)));
    if (!text) return nullptr;
    wchar_t* end = ToUnicode(rec->Error, text);
    if (length) *length = static_cast<std::size_t>(end - text);
    return text;
}

char* LogLastErrorA() {
    TThreadLog* rec = GetThreadLog();
    if (!rec || !rec->Error[0]) return nullptr;
    std::size_t bytes = std::strlen(rec->Error);
    char* text = static_cast<char*>(TextAlloc(bytes + 1));
    if (text) std::memcpy(text, rec->Error, bytes + 1);
    return text;
}
#endif
