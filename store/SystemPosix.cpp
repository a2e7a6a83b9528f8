// Linux form of the file seam, the returned-text heap and case mapping.
#include "store/System.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <locale.h>
#include <wctype.h>

#include "store/Log.h"
#include "store/UTF.h"

// ---- returned-text heap -----------------------------------------------------------------

void* TextAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* TextRealloc(void* block, std::size_t bytes) { return std::realloc(block, bytes ? bytes : 1); }
void TextFree(void* block) { std::free(block); }

// ---- case mapping ------------------------------------------------------------------------

namespace {

// A character-class locale of the library's own, so that case mapping neither follows
// nor disturbs the process locale that hosts and the registry switch.
locale_t CaseLocale() {
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
            if (l) return l;
        }
        return newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

}  // namespace

wchar_t LowerChar(wchar_t c) {
    locale_t loc = CaseLocale();
    return loc ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

wchar_t UpperChar(wchar_t c) {
    locale_t loc = CaseLocale();
    return loc ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

// ---- files ---------------------------------------------------------------------------------

namespace {

FILE* Stream(TFile* file) { return reinterpret_cast<FILE*>(file); }

// A wide name is valid Unicode when it holds no surrogate unit and nothing above
// U+10FFFF; only such a name has UTF-8 bytes that name the file the caller meant.
bool IsValidName(const wchar_t* name) {
    for (; *name; name++) {
        std::uint32_t c = static_cast<std::uint32_t>(*name);
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    }
    return true;
}

}  // namespace

TFile* FileOpen(const char* name8, const wchar_t* wname, wchar_t letter, bool plus) {
    const char* mode;
    switch (letter) {
    case L'r': mode = plus ? "r+be" : "rbe"; break;
    case L'w': mode = plus ? "w+be" : "wbe"; break;
    case L'a': mode = plus ? "a+be" : "abe"; break;
    default: return nullptr;
    }
    FILE* f;
    if (name8) {
        f = std::fopen(name8, mode);
    } else {
        if (!wname || !IsValidName(wname)) return nullptr;
        char* name = ToUTF8(wname);
        if (!name) return nullptr;
        f = std::fopen(name, mode);
        TextFree(name);
    }
    // The C library leaves "a+" at the start for reading; the position starts at the
    // end on every build, as the Windows layer moves it.
    if (f && letter == L'a') fseeko(f, 0, SEEK_END);
    return reinterpret_cast<TFile*>(f);
}

std::size_t FileRead(void* buffer, std::size_t size, std::size_t count, TFile* file) {
    if (!file || !buffer || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
    return std::fread(buffer, size, count, Stream(file));
}

std::size_t FileWrite(const void* buffer, std::size_t size, std::size_t count, TFile* file) {
    if (!file || !buffer || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
    return std::fwrite(buffer, size, count, Stream(file));
}

int FileSeek(TFile* file, std::int64_t offset, int origin) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!file || origin < 0 || origin > 2) return -1;
    return fseeko(Stream(file), static_cast<off_t>(offset), whence[origin]) == 0 ? 0 : -1;
}

std::int64_t FileTell(TFile* file) {
    if (!file) return -1;
    return static_cast<std::int64_t>(ftello(Stream(file)));
}

bool FileClose(TFile* file) {
    return !file || std::fclose(Stream(file)) == 0;
}

// Wide names become their UTF-8 bytes, as FileOpen opens them.
bool FileReplace(const wchar_t* from, const wchar_t* to) {
    char* a = ToUTF8(from);
    char* b = ToUTF8(to);
    const bool ok = a && b && std::rename(a, b) == 0;
    TextFree(a);
    TextFree(b);
    return ok;
}

void FileRemove(const wchar_t* name) {
    char* a = ToUTF8(name);
    if (a) std::remove(a);
    TextFree(a);
}
