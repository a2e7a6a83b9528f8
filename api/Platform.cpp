// Both forms of the api layer's platform seam (see api/Platform.h).
#include "api/Platform.h"

#include "store/Alloc.h"
#include "store/UTF.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>

bool SecureRandom(void* buffer, std::size_t bytes) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(bytes),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

void* PinLibrary(const char* path) {
    // Through the wide name, so that a path beyond the ANSI code page opens exactly the
    // file it names, whatever its length.
    std::size_t n = 0;
    while (path[n]) n++;
    wchar_t* wide = static_cast<wchar_t*>(OvMalloc((n + 1) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    ToUnicode(path, wide);
    for (wchar_t* p = wide; *p; p++)
        if (*p == L'/') *p = L'\\';
    HMODULE module = LoadLibraryW(wide);
    OvFree(wide);
    return reinterpret_cast<void*>(module);
}

bool UnpinLibrary(void* handle) { return FreeLibrary(reinterpret_cast<HMODULE>(handle)) != 0; }

#else
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

bool SecureRandom(void* buffer, std::size_t bytes) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = getrandom(out + done, bytes - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (done == bytes) return true;
    // Kernels without getrandom: the same source through its device.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < bytes) {
        ssize_t n = read(fd, out + done, bytes - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    close(fd);
    return done == bytes;
}

void* PinLibrary(const char* path) { return dlopen(path, RTLD_LAZY); }

bool UnpinLibrary(void* handle) { return dlclose(handle) == 0; }
#endif
