// Pages ask for local files by address: whatever the address, a path that is
// accepted never leaves the folder it is read from.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/FileSchemeHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string url = u"ms-appx-web:///";
    if (size > 0 && data[0] & 1)
        url.clear();   // the prefix too comes from the input
    for (size_t i = 1; i + 1 < size; i += 2)
        url.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const LocalAddress address = MapLocalAddress(url);
    if (address.result != LocalAddress::kPath) {
        if (!address.path.empty())
            std::abort();
        return 0;
    }
    const std::string& path = address.path;
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos ||
        path.find('%') != std::string::npos || path.find('\0') != std::string::npos ||
        path.find('?') != std::string::npos)
        std::abort();
    if (path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        std::abort();
    LocalMimeType(path);
    return 0;
}
