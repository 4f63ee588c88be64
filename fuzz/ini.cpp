// The engine's INI reader on arbitrary file content. The reader opens files by
// name, so each input is written to an in-memory file and loaded through its
// /proc path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/text/CIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("ini-fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0)
        std::abort();
    size_t written = 0;
    while (written < size) {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0)
            std::abort();
        written += static_cast<size_t>(n);
    }

    CIniFile ini;
    ini.Load(path);
    for (const char* section : {"", "Engine", "AdaptiveBandwidth", "CoderStats"})
        for (const char* key : {"TransmitBufferMax", "K", "a"})
            ini.GetValue(section, key, "default");
    return 0;
}
