#pragma once
// Under the emulator a Windows file is a Linux file, whose mode shows what its access list grants
// and which may be a Linux link the Windows side cannot see. These reach that file through the
// emulator's name translation and the kernel itself. Elsewhere (on Windows itself, or in the
// 32-bit build, as the kernel is called the way x86-64 calls it) they do nothing: UnixName() is
// null, the others give false or -1. Windows builds only.
#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace wine_host {

using TUnixName = char*(__cdecl*)(const wchar_t*);
#if defined(__x86_64__)
inline TUnixName UnixName() {
    return reinterpret_cast<TUnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}
inline long long Kernel(long long number, long long a, long long b, long long c = 0) {
    long long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}
#else
inline TUnixName UnixName() { return nullptr; }
inline long long Kernel(long long, long long, long long, long long = 0) { return -1; }
#endif

// The Linux name of a full Windows name; empty text where there is none.
inline std::string HostName(const std::wstring& name) {
    TUnixName unix = UnixName();
    char* path = unix ? unix(name.c_str()) : nullptr;
    const std::string result = path ? path : "";
    if (path) HeapFree(GetProcessHeap(), 0, path);
    return result;
}

inline bool SetUnixMode(const std::wstring& name, unsigned mode) {
    const std::string path = HostName(name);
    return !path.empty() && Kernel(90, reinterpret_cast<std::intptr_t>(path.c_str()), mode) == 0;  // chmod
}

// What the kernel's x86-64 stat (lstat: the link itself) tells of a file; false when it fails.
struct THostStat {
    std::uint32_t Mode = 0;   // type and permission bits
    std::uint64_t Inode = 0;  // with the device: the file's identity
};
inline bool HostStat(const std::wstring& name, THostStat& facts, bool link = false) {
    const std::string path = HostName(name);
    unsigned char st[256] = {};
    if (path.empty() || Kernel(link ? 6 : 4, reinterpret_cast<std::intptr_t>(path.c_str()),
                               reinterpret_cast<std::intptr_t>(st)) != 0)
        return false;
    std::memcpy(&facts.Inode, st + 8, sizeof facts.Inode);
    std::memcpy(&facts.Mode, st + 24, sizeof facts.Mode);
    return true;
}

inline int UnixMode(const std::wstring& name) {
    THostStat facts;
    return HostStat(name, facts) ? static_cast<int>(facts.Mode & 07777) : -1;
}

// Makes a Linux symbolic link at name that holds the text target.
inline bool MakeHostLink(const std::string& target, const std::wstring& name) {
    const std::string path = HostName(name);
    return !path.empty() &&
           Kernel(88, reinterpret_cast<std::intptr_t>(target.c_str()), reinterpret_cast<std::intptr_t>(path.c_str())) == 0;
}

}  // namespace wine_host
#endif
