// Windows form of the file seam, the returned-text heap and case mapping.
#include "store/System.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "store/Log.h"

// ---- returned-text heap -----------------------------------------------------------------
// Texts handed to the host come from GlobalAlloc, so that FreeString releases them with
// GlobalFree.

void* TextAlloc(std::size_t bytes) { return GlobalAlloc(GMEM_FIXED, bytes ? bytes : 1); }

void* TextRealloc(void* block, std::size_t bytes) {
    if (!block) return TextAlloc(bytes);
    return GlobalReAlloc(block, bytes ? bytes : 1, GMEM_MOVEABLE);
}

void TextFree(void* block) {
    if (block) GlobalFree(block);
}

// ---- case mapping ------------------------------------------------------------------------

namespace {

// Lower and upper case of every 16-bit unit by the invariant locale, made once: the
// mapping follows neither the process locale nor the user's settings.
struct TCaseTables {
    wchar_t Lower[0x10000];
    wchar_t Upper[0x10000];
    TCaseTables() {
        for (unsigned i = 0; i < 0x10000; i++) Lower[i] = Upper[i] = static_cast<wchar_t>(i);
        // Surrogates keep their values; the two runs around them are mapped in bulk.
        Map(1, 0xD7FF);
        Map(0xE000, 0xFFFF);
    }
    void Map(unsigned first, unsigned last) {
        int n = static_cast<int>(last - first + 1);
        std::vector<wchar_t> source(static_cast<std::size_t>(n));
        for (int i = 0; i < n; i++) source[i] = static_cast<wchar_t>(first + i);
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, source.data(), n, Lower + first, n) != n)
            for (int i = 0; i < n; i++) Lower[first + i] = source[i];
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, source.data(), n, Upper + first, n) != n)
            for (int i = 0; i < n; i++) Upper[first + i] = source[i];
    }
};

const TCaseTables& CaseTables() {
    static const TCaseTables* tables = new TCaseTables;
    return *tables;
}

}  // namespace

wchar_t LowerChar(wchar_t c) { return CaseTables().Lower[static_cast<std::uint16_t>(c)]; }
wchar_t UpperChar(wchar_t c) { return CaseTables().Upper[static_cast<std::uint16_t>(c)]; }

// ---- files ---------------------------------------------------------------------------------
// A file is the Windows handle itself; an invalid handle becomes null.

namespace {

HANDLE Handle(TFile* file) { return reinterpret_cast<HANDLE>(file); }

// The largest transfer of one ReadFile or WriteFile call.
constexpr std::size_t MaxChunk = 1u << 30;

}  // namespace

TFile* FileOpen(const char* name8, const wchar_t* wname, wchar_t letter, bool plus) {
    DWORD access, share, creation;
    switch (letter) {
    case L'r':
        access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        share = FILE_SHARE_READ;
        creation = OPEN_EXISTING;
        break;
    case L'w':
        access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
        share = 0;
        creation = CREATE_ALWAYS;
        break;
    case L'a':
        access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
        share = 0;
        creation = OPEN_ALWAYS;
        break;
    default:
        return nullptr;
    }
    HANDLE h;
    if (name8)
        h = CreateFileA(name8, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    else if (wname)
        h = CreateFileW(wname, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    else
        return nullptr;
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (letter == L'a') {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        SetFilePointerEx(h, zero, nullptr, FILE_END);
    }
    return reinterpret_cast<TFile*>(h);
}

std::size_t FileRead(void* buffer, std::size_t size, std::size_t count, TFile* file) {
    if (!file || !buffer || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
    std::size_t total = size * count, done = 0;
    char* at = static_cast<char*>(buffer);
    while (done < total) {
        DWORD want = static_cast<DWORD>(total - done < MaxChunk ? total - done : MaxChunk), got = 0;
        if (!ReadFile(Handle(file), at + done, want, &got, nullptr)) break;
        done += got;
        if (got < want) break;  // the end of the file
    }
    return done / size;
}

std::size_t FileWrite(const void* buffer, std::size_t size, std::size_t count, TFile* file) {
    if (!file || !buffer || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
    std::size_t total = size * count, done = 0;
    const char* at = static_cast<const char*>(buffer);
    while (done < total) {
        DWORD want = static_cast<DWORD>(total - done < MaxChunk ? total - done : MaxChunk), put = 0;
        if (!WriteFile(Handle(file), at + done, want, &put, nullptr)) break;
        done += put;
        if (put < want) break;
    }
    return done / size;
}

int FileSeek(TFile* file, std::int64_t offset, int origin) {
    static const DWORD method[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (!file || origin < 0 || origin > 2) return -1;
    LARGE_INTEGER move;
    move.QuadPart = offset;
    return SetFilePointerEx(Handle(file), move, nullptr, method[origin]) ? 0 : -1;
}

std::int64_t FileTell(TFile* file) {
    if (!file) return -1;
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(Handle(file), zero, &at, FILE_CURRENT)) return -1;
    return at.QuadPart;
}

bool FileClose(TFile* file) {
    return !file || CloseHandle(Handle(file)) != 0;
}

bool FileReplace(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void FileRemove(const wchar_t* name) { DeleteFileW(name); }
