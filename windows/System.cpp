// Windows form of the file seam, the returned-text heap and case mapping.
#include "store/System.h"

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <winioctl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "store/Alloc.h"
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

std::uint32_t LowerCodePoint(std::uint32_t c) {
    if (c < 0x10000) return static_cast<std::uint16_t>(LowerChar(static_cast<wchar_t>(c)));
    // The capital letters beyond U+FFFF and the distance to their small letters, as the
    // Linux build's mapping has them (Deseret, Osage, Vithkuqi, Old Hungarian, Warang
    // Citi, Medefaidrin, Adlam).
    static const struct {
        std::uint32_t First, Last, Delta;
    } ranges[] = {
        {0x10400, 0x10427, 40}, {0x104B0, 0x104D3, 40}, {0x10570, 0x1057A, 39}, {0x1057C, 0x1058A, 39},
        {0x1058C, 0x10592, 39}, {0x10594, 0x10595, 39}, {0x10C80, 0x10CB2, 64}, {0x118A0, 0x118BF, 32},
        {0x16E40, 0x16E5F, 32}, {0x1E900, 0x1E921, 34},
    };
    for (const auto& r : ranges)
        if (c >= r.First && c <= r.Last) return c + r.Delta;
    return c;
}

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

// ---- saving a file whole ---------------------------------------------------------------------

struct TFileSave {
    HANDLE File;
    wchar_t* Target;  // the resolved target (OvMalloc)
    wchar_t* Temp;    // the temporary file (OvMalloc); null when the target is written in place
    bool Cut;         // written in place over a file on the disk: cut behind what was written
};

namespace {

// Links followed before a chain counts as a loop (the system's own limit is 63).
constexpr int MaxLinkHops = 63;
// Temporary files are named TempPrefix and TempLetters letters drawn from 32, beside
// the target: 80 bits that nobody can guess ahead of the save.
const wchar_t TempPrefix[] = L".ovsave-";
constexpr std::size_t TempLetters = 16;
// The attributes a replacement takes over from the file it replaces; read-only files
// are refused before, and compression or encryption follow the folder.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                 FILE_ATTRIBUTE_TEMPORARY;

// The symbolic-link form of the system's reparse data (offsets and lengths in bytes,
// from PathBuffer).
struct TLinkData {
    DWORD Tag;
    WORD DataLength;
    WORD Reserved;
    WORD SubstituteOffset;
    WORD SubstituteLength;
    WORD PrintOffset;
    WORD PrintLength;
    DWORD Flags;
    wchar_t PathBuffer[1];
};

std::size_t Length(const wchar_t* text) {
    std::size_t n = 0;
    while (text[n]) n++;
    return n;
}

wchar_t* CopyText(const wchar_t* text, std::size_t length) {
    wchar_t* copy = static_cast<wchar_t*>(OvMalloc((length + 1) * sizeof(wchar_t)));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length * sizeof(wchar_t));
    copy[length] = 0;
    return copy;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Length of the folder part of path: up to and with its last separator, or its drive
// ("c:"), 0 when it has neither.
std::size_t FolderLength(const wchar_t* path) {
    std::size_t folder = 0;
    for (std::size_t i = 0; path[i]; i++)
        if (IsSeparator(path[i]) || (i == 1 && path[1] == L':')) folder = i + 1;
    return folder;
}

// A name in the device space (\\.\pipe\x, \\.\COM1, \\?\ before something that is no
// drive and no share) is written in place without being looked at first: opening a
// pipe only to look at it would take one of its instances.
bool IsDeviceSpace(const wchar_t* path) {
    if (!IsSeparator(path[0]) || !IsSeparator(path[1]) || !path[2] || !IsSeparator(path[3])) return false;
    if (path[2] == L'.') return true;
    if (path[2] != L'?') return false;
    const wchar_t* rest = path + 4;
    const bool drive = rest[0] && rest[1] == L':';
    const bool share = (rest[0] == L'U' || rest[0] == L'u') && (rest[1] == L'N' || rest[1] == L'n') &&
                       (rest[2] == L'C' || rest[2] == L'c') && IsSeparator(rest[3]);
    return !drive && !share;
}

// True when the last part of path is one of the system's old device names (CON, PRN,
// AUX, NUL, COM0-COM9, LPT0-LPT9 with the superscript digits 1-3, CONIN$, CONOUT$),
// whatever its case, extension or trailing blanks and whatever folder is before it:
// "C:\t\com1.xml" names the port COM1. Such a name is written in place; a device that
// is not there gives no file, never a file made under its name.
bool IsDeviceName(const wchar_t* path) {
    const wchar_t* name = path + FolderLength(path);
    std::size_t length = 0;
    while (name[length] && name[length] != L'.' && name[length] != L':') length++;
    while (length && name[length - 1] == L' ') length--;
    auto upper = [&](std::size_t i) { return name[i] >= L'a' && name[i] <= L'z' ? name[i] - 32 : name[i]; };
    auto is = [&](const char* word) {
        std::size_t i = 0;
        for (; word[i]; i++)
            if (i >= length || upper(i) != static_cast<wchar_t>(word[i])) return false;
        return i == length;
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$")) return true;
    if (length == 4) {
        const bool port = (upper(0) == L'C' && upper(1) == L'O' && upper(2) == L'M') ||
                          (upper(0) == L'L' && upper(1) == L'P' && upper(2) == L'T');
        const wchar_t digit = name[3];
        return port && ((digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3);
    }
    return false;
}

// The next hop of the symbolic link open as link at path, or null (not a symbolic link,
// or no memory). A relative link is read from the link's folder; the system's own
// prefix \??\ becomes \\?\.
wchar_t* LinkTarget(HANDLE link, const wchar_t* path, bool& isLink) {
    isLink = false;
    unsigned char* buffer = static_cast<unsigned char*>(OvMalloc(MAXIMUM_REPARSE_DATA_BUFFER_SIZE));
    if (!buffer) return nullptr;
    DWORD got = 0;
    wchar_t* next = nullptr;
    const TLinkData* data = reinterpret_cast<const TLinkData*>(buffer);
    if (DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &got,
                        nullptr) &&
        got >= offsetof(TLinkData, PathBuffer) && data->Tag == IO_REPARSE_TAG_SYMLINK) {
        isLink = true;
        const std::size_t start = offsetof(TLinkData, PathBuffer) + data->SubstituteOffset;
        const std::size_t length = data->SubstituteLength / sizeof(wchar_t);
        const std::size_t folder = (data->Flags & SYMLINK_FLAG_RELATIVE) ? FolderLength(path) : 0;
        if (length && start + data->SubstituteLength <= got)
            next = static_cast<wchar_t*>(OvMalloc((folder + length + 1) * sizeof(wchar_t)));
        if (next) {
            std::memcpy(next, path, folder * sizeof(wchar_t));
            std::memcpy(next + folder, buffer + start, length * sizeof(wchar_t));
            next[folder + length] = 0;
            if (!folder && length >= 4 && next[0] == L'\\' && next[1] == L'?' && next[2] == L'?' && next[3] == L'\\')
                next[1] = L'\\';
        }
    }
    OvFree(buffer);
    return next;
}

void RandomBytes(unsigned char* out, std::size_t n) {
    if (BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0) return;
    // No generator: a mix of clock, process, address and a counter, which still
    // differs from save to save.
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                      reinterpret_cast<std::uintptr_t>(out) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    for (std::size_t i = 0; i < n; i++) {
        x += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        out[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
}

// Creates the temporary file beside target: only a name where nothing is (not even a
// link) is taken. Returns its handle and sets temp, or INVALID_HANDLE_VALUE.
HANDLE MakeTemp(const wchar_t* target, wchar_t*& temp) {
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz234567";
    const std::size_t folder = FolderLength(target);
    const std::size_t prefix = sizeof(TempPrefix) / sizeof(wchar_t) - 1;
    temp = static_cast<wchar_t*>(OvMalloc((folder + prefix + TempLetters + 1) * sizeof(wchar_t)));
    if (!temp) return INVALID_HANDLE_VALUE;
    std::memcpy(temp, target, folder * sizeof(wchar_t));
    std::memcpy(temp + folder, TempPrefix, prefix * sizeof(wchar_t));
    wchar_t* tail = temp + folder + prefix;
    tail[TempLetters] = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[TempLetters];
        RandomBytes(random, TempLetters);
        for (std::size_t i = 0; i < TempLetters; i++) tail[i] = letters[random[i] & 31];
        HANDLE h = CreateFileW(temp, GENERIC_WRITE | READ_CONTROL, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    OvFree(temp);
    temp = nullptr;
    return INVALID_HANDLE_VALUE;
}

// The owner and access list of an open file, as one self-relative descriptor from
// GetSecurityInfo (LocalFree), or null.
PSECURITY_DESCRIPTOR Security(HANDLE file, PSID& owner, PACL& dacl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    owner = nullptr;
    dacl = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return nullptr;
    return sd;
}

// True when two access lists grant the same: both absent, or the same entries in the
// same order.
bool SameAccess(PACL a, PACL b) {
    if (!a || !b) return a == b;
    ACL_SIZE_INFORMATION sa{}, sb{};
    if (!GetAclInformation(a, &sa, sizeof sa, AclSizeInformation) ||
        !GetAclInformation(b, &sb, sizeof sb, AclSizeInformation) || sa.AceCount != sb.AceCount)
        return false;
    for (DWORD i = 0; i < sa.AceCount; i++) {
        void* ea = nullptr;
        void* eb = nullptr;
        if (!GetAce(a, i, &ea) || !GetAce(b, i, &eb)) return false;
        const ACE_HEADER* ha = static_cast<const ACE_HEADER*>(ea);
        const ACE_HEADER* hb = static_cast<const ACE_HEADER*>(eb);
        if (ha->AceSize != hb->AceSize || std::memcmp(ea, eb, ha->AceSize) != 0) return false;
    }
    return true;
}

// Gives the temporary file the attributes of the file at path, which it replaces, and
// tells whether the temporary file already has that file's owner and access list, as
// it does where the old file's list is the one the folder gives every new file. No
// list is copied: a copied list comes back with its inherited part made anew, and an
// emulator maps it onto other rights than the old file had, both of which may grant
// more. False (the old file is then written in place) when anything differs.
bool KeepAttributesAndAccess(HANDLE temp, const wchar_t* path, DWORD attributes) {
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);  // zero times stay as they are
    basic.FileAttributes = (attributes & KeptAttributes) ? (attributes & KeptAttributes) : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(temp, FileBasicInfo, &basic, sizeof basic)) return false;
    HANDLE old = CreateFileW(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) return false;
    PSID oldOwner = nullptr, madeOwner = nullptr;
    PACL oldDacl = nullptr, madeDacl = nullptr;
    PSECURITY_DESCRIPTOR oldSd = Security(old, oldOwner, oldDacl);
    CloseHandle(old);
    PSECURITY_DESCRIPTOR madeSd = oldSd ? Security(temp, madeOwner, madeDacl) : nullptr;
    SECURITY_DESCRIPTOR_CONTROL oldControl = 0, madeControl = 0;
    DWORD revision = 0;
    const bool same = madeSd && GetSecurityDescriptorControl(oldSd, &oldControl, &revision) &&
                      GetSecurityDescriptorControl(madeSd, &madeControl, &revision) &&
                      (oldControl & SE_DACL_PROTECTED) == (madeControl & SE_DACL_PROTECTED) && oldOwner &&
                      madeOwner && EqualSid(oldOwner, madeOwner) && SameAccess(oldDacl, madeDacl);
    if (madeSd) LocalFree(madeSd);
    if (oldSd) LocalFree(oldSd);
    return same;
}

// Writes the finished temporary file into the target in place, for a target that
// cannot be renamed over.
bool CopyInPlace(const wchar_t* temp, const wchar_t* target) {
    HANDLE from = CreateFileW(temp, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (from == INVALID_HANDLE_VALUE) return false;
    HANDLE to = CreateFileW(target, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = to != INVALID_HANDLE_VALUE && GetFileType(to) == FILE_TYPE_DISK;
    constexpr DWORD Chunk = 65536;
    char* buffer = ok ? static_cast<char*>(OvMalloc(Chunk)) : nullptr;
    ok = buffer != nullptr;
    while (ok) {
        DWORD got = 0, put = 0;
        if (!ReadFile(from, buffer, Chunk, &got, nullptr)) ok = false;
        else if (got == 0) break;
        else ok = WriteFile(to, buffer, got, &put, nullptr) && put == got;
    }
    if (ok && !SetEndOfFile(to)) ok = false;
    if (to != INVALID_HANDLE_VALUE && !CloseHandle(to)) ok = false;
    CloseHandle(from);
    OvFree(buffer);
    return ok;
}

// True when the process may write the existing file at path: opening it for writing,
// without emptying it, succeeds. A file held by another that shares no writing is
// refused too, as a plain open would be.
bool MayWrite(const wchar_t* path) {
    HANDLE h = CreateFileW(path, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

TFileSave* FailSave(wchar_t* target, HANDLE probe) {
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    OvFree(target);
    return nullptr;
}

}  // namespace

TFileSave* FileSaveBegin(const wchar_t* name) {
    if (!name || !name[0]) return nullptr;
    wchar_t* path = CopyText(name, Length(name));
    if (!path) return nullptr;

    // Look at what the name holds without following it; a symbolic link is followed by
    // hand, one hop at a time, so that a dangling one names the file that the save
    // then creates.
    bool exists = false, inPlace = IsDeviceSpace(path);
    DWORD attributes = 0, links = 0;
    HANDLE probe = INVALID_HANDLE_VALUE, file = INVALID_HANDLE_VALUE;
    for (int hops = 0; !inPlace; hops++) {
        if (IsDeviceName(path)) {
            // Opened as it is: a port that is not there opens nothing, and nothing is
            // made under its name. A system that takes the name for a file on the disk
            // has it looked at as any file.
            file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return FailSave(path, probe);
            if (GetFileType(file) != FILE_TYPE_DISK) {
                inPlace = true;
                break;
            }
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
        }
        probe = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                                            FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_NOT_FOUND) return FailSave(path, probe);
            break;
        }
        if (GetFileType(probe) != FILE_TYPE_DISK) {
            // A device by a name of another form.
            CloseHandle(probe);
            probe = INVALID_HANDLE_VALUE;
            inPlace = true;
            break;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(probe, &info)) return FailSave(path, probe);
        attributes = info.dwFileAttributes;
        links = info.nNumberOfLinks;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            bool isLink = false;
            wchar_t* next = LinkTarget(probe, path, isLink);
            if (isLink) {
                CloseHandle(probe);
                probe = INVALID_HANDLE_VALUE;
                if (!next || hops == MaxLinkHops) {
                    OvFree(next);
                    return FailSave(path, probe);
                }
                OvFree(path);
                path = next;
                continue;
            }
            // Any other reparse point (a mount point, a file kept by a service) stands
            // for what its attributes say.
        }
        exists = true;
        break;
    }

    wchar_t* temp = nullptr;
    bool cut = false;
    if (inPlace) {
        // The device is opened as it is; a device that is not there, or a file on the
        // disk under the name, is nothing to write.
        if (file == INVALID_HANDLE_VALUE)
            file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return FailSave(path, probe);
        if (GetFileType(file) == FILE_TYPE_DISK) return FailSave(path, file);
    } else {
        // A folder is never a file to write; what the process may not write (read-only),
        // it may not replace either; a name ending in a separator names a folder.
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
        probe = INVALID_HANDLE_VALUE;
        if (exists && ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) || !MayWrite(path)))
            return FailSave(path, probe);
        const std::size_t length = Length(path);
        if (!exists && IsSeparator(path[length - 1])) return FailSave(path, probe);
        // An existing file is replaced whole only when it has one name and the
        // replacement takes its attributes, owner and access list exactly; otherwise it
        // is written in place, as a plain write does.
        if (!exists || links == 1) {
            file = MakeTemp(path, temp);
            if (file != INVALID_HANDLE_VALUE && exists && !KeepAttributesAndAccess(file, path, attributes)) {
                CloseHandle(file);
                file = INVALID_HANDLE_VALUE;
                DeleteFileW(temp);
                OvFree(temp);
                temp = nullptr;
            }
        }
        if (file == INVALID_HANDLE_VALUE) {
            if (!exists) return FailSave(path, probe);
            file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return FailSave(path, probe);
            if (GetFileType(file) != FILE_TYPE_DISK) return FailSave(path, file);
            cut = true;
        }
    }
    TFileSave* save = static_cast<TFileSave*>(OvMalloc(sizeof(TFileSave)));
    if (!save) {
        CloseHandle(file);
        if (temp) DeleteFileW(temp);
        OvFree(temp);
        return FailSave(path, probe);
    }
    save->File = file;
    save->Target = path;
    save->Temp = temp;
    save->Cut = cut;
    return save;
}

TFile* FileSaveFile(TFileSave* save) { return save ? reinterpret_cast<TFile*>(save->File) : nullptr; }

bool FileSaveInPlace(TFileSave* save) { return save && !save->Temp; }

bool FileSaveEnd(TFileSave* save, bool commit) {
    if (!save) return false;
    bool ok = commit;
    if (save->Temp) {
        // On the disk before the rename: after a crash the name holds the old file or
        // the whole new one.
        if (ok && !FlushFileBuffers(save->File)) ok = false;
        if (!CloseHandle(save->File)) ok = false;
        if (ok && !MoveFileExW(save->Temp, save->Target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // A target the system will not rename over (another volume, a folder that
            // refuses it) is written in place instead.
            const DWORD error = GetLastError();
            ok = (error == ERROR_ACCESS_DENIED || error == ERROR_NOT_SAME_DEVICE) && CopyInPlace(save->Temp, save->Target);
            DeleteFileW(save->Temp);
        } else if (!ok) {
            DeleteFileW(save->Temp);
        }
    } else {
        // A file written in place holds what was written and nothing of its old tail;
        // one that nothing was written to keeps every byte.
        LARGE_INTEGER zero, at;
        zero.QuadPart = 0;
        if (save->Cut && SetFilePointerEx(save->File, zero, &at, FILE_CURRENT) && (commit || at.QuadPart > 0) &&
            !SetEndOfFile(save->File))
            ok = false;
        if (!CloseHandle(save->File)) ok = false;
    }
    OvFree(save->Temp);
    OvFree(save->Target);
    OvFree(save);
    return ok;
}
