// Linux form of the file seam, the returned-text heap and case mapping.
#include "store/System.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <locale.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <wctype.h>

#include "store/Alloc.h"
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

std::uint32_t LowerCodePoint(std::uint32_t c) { return static_cast<std::uint32_t>(LowerChar(static_cast<wchar_t>(c))); }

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
    // A folder opens for reading but holds no bytes: seeking to its end reports sizes
    // up to 2^63-1, which a reader would then try to take.
    struct stat st {};
    if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(f);
        return nullptr;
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

// ---- saving a file whole ---------------------------------------------------------------------

struct TFileSave {
    FILE* File;
    char* Target;  // the resolved target (OvMalloc)
    char* Temp;    // the temporary file (OvMalloc); null when the target is written in place
    bool Cut;      // written in place over a regular file: cut behind what was written
};

namespace {

// Links followed before a chain counts as a loop: the kernel's own limit.
constexpr int MaxLinkHops = 40;
// Temporary files are named TempPrefix and TempLetters letters drawn from 32, beside
// the target: 80 bits that nobody can guess ahead of the save.
const char TempPrefix[] = ".ovsave-";
constexpr std::size_t TempLetters = 16;
// The largest list of attribute names and the largest attribute value the system keeps.
constexpr std::size_t MaxAttributeBytes = 65536;
// The piece in which a finished temporary file is copied into a target written in place.
constexpr std::size_t CopyChunk = 65536;

char* CopyText(const char* text, std::size_t length) {
    char* copy = static_cast<char*>(OvMalloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Length of the folder part of path: up to and with its last '/', 0 when it has none.
std::size_t FolderLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

// The text of the link at path, or null. A link's size as lstat gives it may be 0 (some
// file systems) or stale, so the buffer grows until the text fits.
char* ReadLink(const char* path, std::size_t hint) {
    std::size_t size = hint < 255 ? 256 : hint + 1;
    for (;;) {
        char* text = static_cast<char*>(OvMalloc(size));
        if (!text) return nullptr;
        ssize_t n = readlink(path, text, size);
        if (n >= 0 && static_cast<std::size_t>(n) < size) {
            text[n] = 0;
            return text;
        }
        OvFree(text);
        if (n < 0 || size >= (std::size_t(1) << 20)) return nullptr;
        size *= 2;
    }
}

// Random bytes from the system; should it have none to give, a mix of clock, process,
// address and a counter, which still differs from save to save.
void RandomBytes(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, GRND_NONBLOCK);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got == n) return;
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(getpid()) << 16) ^ reinterpret_cast<std::uintptr_t>(out) ^
                      (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    for (; got < n; got++) {
        x += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        out[got] = static_cast<unsigned char>(z ^ (z >> 31));
    }
}

// Creates the temporary file beside target: only a name where nothing is (not even a
// dangling link) is taken. Returns its descriptor and sets temp, or -1.
int MakeTemp(const char* target, mode_t mode, char*& temp) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz234567";
    const std::size_t folder = FolderLength(target);
    const std::size_t prefix = sizeof(TempPrefix) - 1;
    temp = static_cast<char*>(OvMalloc(folder + prefix + TempLetters + 1));
    if (!temp) return -1;
    std::memcpy(temp, target, folder);
    std::memcpy(temp + folder, TempPrefix, prefix);
    char* tail = temp + folder + prefix;
    tail[TempLetters] = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[TempLetters];
        RandomBytes(random, TempLetters);
        for (std::size_t i = 0; i < TempLetters; i++) tail[i] = letters[random[i] & 31];
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    OvFree(temp);
    temp = nullptr;
    return -1;
}

// The names of the extended attributes (access lists among them) of the file at path
// (fd < 0) or of fd, each ending in a zero byte, in names; their bytes in length. A
// file system without them has none. False when they cannot be read.
bool AttributeNames(const char* path, int fd, char*& names, std::size_t& length) {
    names = static_cast<char*>(OvMalloc(MaxAttributeBytes));
    if (!names) return false;
    const ssize_t n = fd < 0 ? listxattr(path, names, MaxAttributeBytes) : flistxattr(fd, names, MaxAttributeBytes);
    if (n < 0 && errno != ENOTSUP) return false;
    length = n < 0 ? 0 : static_cast<std::size_t>(n);
    return true;
}

bool HasName(const char* names, std::size_t length, const char* name) {
    for (const char* at = names; at < names + length; at += std::strlen(at) + 1)
        if (std::strcmp(at, name) == 0) return true;
    return false;
}

// Gives the temporary file at fd every extended attribute of the file at path, with
// the same value, and no other. False when one of them cannot be made the same.
bool KeepAttributes(int fd, const char* path) {
    char *old = nullptr, *made = nullptr;
    std::size_t oldLength = 0, madeLength = 0;
    char* value = static_cast<char*>(OvMalloc(2 * MaxAttributeBytes));
    bool ok = value && AttributeNames(path, -1, old, oldLength) && AttributeNames(nullptr, fd, made, madeLength);
    for (const char* name = old; ok && name < old + oldLength; name += std::strlen(name) + 1) {
        const ssize_t n = getxattr(path, name, value, MaxAttributeBytes);
        if (n < 0) {
            ok = errno == ENODATA;  // removed meanwhile
            continue;
        }
        // Only what differs is set: a label the system gave the new file already (a
        // security context) need not be set again, which the process may not be allowed.
        const ssize_t has = fgetxattr(fd, name, value + MaxAttributeBytes, MaxAttributeBytes);
        if (has == n && std::memcmp(value, value + MaxAttributeBytes, static_cast<std::size_t>(n)) == 0) continue;
        ok = fsetxattr(fd, name, value, static_cast<std::size_t>(n), 0) == 0;
    }
    // What the folder gave the new file (an inherited access list) the old one lacks.
    for (const char* name = made; ok && name < made + madeLength; name += std::strlen(name) + 1)
        if (!HasName(old, oldLength, name)) ok = fremovexattr(fd, name) == 0 || errno == ENODATA;
    OvFree(value);
    OvFree(old);
    OvFree(made);
    return ok;
}

// Makes the temporary file at fd the same as the old file at path in all a plain write
// keeps: owner, group, extended attributes and mode. False when any of them differs:
// the old file is then written in place.
bool KeepIdentity(int fd, const char* path, const struct stat& old) {
    struct stat made {};
    if (fstat(fd, &made) != 0) return false;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (!KeepAttributes(fd, path)) return false;
    // After the owner (a change of owner drops the set-id bits) and the access list
    // (which carries the mode's bits too).
    if (fchmod(fd, old.st_mode & 07777) != 0 || fstat(fd, &made) != 0) return false;
    return made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
           (made.st_mode & 07777) == (old.st_mode & 07777);
}

// Opens the existing target for writing in place, without emptying it and without
// waiting: a pipe without a reader is refused at once, as nothing could take the text;
// writes then wait as usual. Regular says whether it is a regular file. -1 when it
// cannot be opened, or when it is a folder or no longer the object that was looked at
// (same set when expect is not null).
int OpenInPlace(const char* path, const struct stat* expect, bool& regular) {
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat opened {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode) ||
        (expect && (opened.st_dev != expect->st_dev || opened.st_ino != expect->st_ino)) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    regular = S_ISREG(opened.st_mode);
    return fd;
}

// Cuts a regular file written in place behind what was written.
bool CutBehind(int fd) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && ftruncate(fd, at) == 0;
}

// Writes the finished temporary file into the target in place, for a target that
// cannot be renamed over (a file mounted on its own, a folder that refuses the rename).
bool CopyInPlace(const char* temp, const char* target) {
    bool regular = false;
    const int from = open(temp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int to = from < 0 ? -1 : OpenInPlace(target, nullptr, regular);
    char* buffer = to < 0 ? nullptr : static_cast<char*>(OvMalloc(CopyChunk));
    bool ok = buffer != nullptr;
    for (ssize_t n; ok && (n = read(from, buffer, CopyChunk)) != 0;) {
        ok = n > 0;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t put = write(to, buffer + done, static_cast<std::size_t>(n - done));
            ok = put > 0;
            done += put;
        }
    }
    if (regular && !CutBehind(to)) ok = false;
    if (to >= 0 && close(to) != 0) ok = false;
    if (from >= 0) close(from);
    OvFree(buffer);
    return ok;
}

TFileSave* FailSave(char* target, int fd) {
    if (fd >= 0) close(fd);
    OvFree(target);
    return nullptr;
}

}  // namespace

TFileSave* FileSaveBegin(const wchar_t* name) {
    if (!name || !name[0] || !IsValidName(name)) return nullptr;
    char* converted = ToUTF8(name);
    if (!converted) return nullptr;
    char* path = CopyText(converted, std::strlen(converted));
    TextFree(converted);
    if (!path) return nullptr;

    // Follow the links at the name, one hop at a time, to what they name: a dangling
    // link names the file that the save then creates.
    struct stat st {};
    bool exists = false;
    for (int hops = 0;; hops++) {
        if (lstat(path, &st) != 0) {
            if (errno != ENOENT) return FailSave(path, -1);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            break;
        }
        if (hops == MaxLinkHops) return FailSave(path, -1);
        char* link = ReadLink(path, static_cast<std::size_t>(st.st_size));
        if (!link || !link[0]) {
            OvFree(link);
            return FailSave(path, -1);
        }
        char* next = link;
        if (link[0] != '/') {
            const std::size_t folder = FolderLength(path), length = std::strlen(link);
            next = static_cast<char*>(OvMalloc(folder + length + 1));
            if (next) {
                std::memcpy(next, path, folder);
                std::memcpy(next + folder, link, length + 1);
            }
            OvFree(link);
            if (!next) return FailSave(path, -1);
        }
        OvFree(path);
        path = next;
    }

    int fd = -1;
    char* temp = nullptr;
    bool regular = false;
    if (exists && S_ISDIR(st.st_mode)) return FailSave(path, -1);
    if (!exists) {
        // A name ending in '/' names a folder, never a file to make. A new file gets the
        // mode a plain open would give it.
        if (!path[0] || path[std::strlen(path) - 1] == '/') return FailSave(path, -1);
        fd = MakeTemp(path, 0666, temp);
        if (fd < 0) return FailSave(path, -1);
    } else if (S_ISREG(st.st_mode)) {
        // What the process may not write, it may not replace either.
        if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return FailSave(path, -1);
        // Replaced whole only where the replacement is the old file in all but its
        // bytes: one name (a second link would keep the old bytes), a temporary file in
        // the folder, the same owner, group, mode and extended attributes. Elsewhere the
        // file is written in place as a plain write does.
        if (st.st_nlink == 1) {
            // The replacement starts private and takes the old file's identity before
            // anything is written.
            fd = MakeTemp(path, 0600, temp);
            if (fd >= 0 && !KeepIdentity(fd, path, st)) {
                close(fd);
                fd = -1;
                unlink(temp);
                OvFree(temp);
                temp = nullptr;
            }
        }
    }
    // A device, pipe or socket, or a regular file that cannot be replaced whole.
    if (fd < 0 && (fd = OpenInPlace(path, &st, regular)) < 0) return FailSave(path, -1);
    TFileSave* save = nullptr;
    FILE* file = fdopen(fd, "wb");
    if (file) save = static_cast<TFileSave*>(OvMalloc(sizeof(TFileSave)));
    if (!save) {
        if (file) std::fclose(file);
        else close(fd);
        if (temp) unlink(temp);
        OvFree(temp);
        OvFree(path);
        return nullptr;
    }
    save->File = file;
    save->Target = path;
    save->Temp = temp;
    save->Cut = regular;
    return save;
}

TFile* FileSaveFile(TFileSave* save) { return save ? reinterpret_cast<TFile*>(save->File) : nullptr; }

bool FileSaveInPlace(TFileSave* save) { return save && !save->Temp; }

bool FileSaveEnd(TFileSave* save, bool commit) {
    if (!save) return false;
    bool ok = commit;
    if (save->Temp) {
        // On the disk before the rename: after a crash the name holds the old file or
        // the whole new one. (The folder is not synced: a rename lost in a crash leaves
        // the old file, which is whole.)
        if (ok && std::fflush(save->File) != 0) ok = false;
        if (ok && fsync(fileno(save->File)) != 0) ok = false;
        if (std::fclose(save->File) != 0) ok = false;
        if (ok && std::rename(save->Temp, save->Target) != 0) {
            // A file mounted on its own (EBUSY, EXDEV) or a folder that refuses the
            // rename (EPERM, EACCES: a sticky folder) is written in place instead.
            const int error = errno;
            ok = (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES) &&
                 CopyInPlace(save->Temp, save->Target);
            unlink(save->Temp);
        } else if (!ok) {
            unlink(save->Temp);
        }
    } else {
        // A regular file written in place holds what was written and nothing of its old
        // tail; one that nothing was written to keeps every byte.
        if (std::fflush(save->File) != 0) ok = false;
        if (save->Cut && (commit || ftello(save->File) > 0) && !CutBehind(fileno(save->File))) ok = false;
        if (std::fclose(save->File) != 0) ok = false;
    }
    OvFree(save->Temp);
    OvFree(save->Target);
    OvFree(save);
    return ok;
}
