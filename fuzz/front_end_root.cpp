// The front end's address from the command line: whatever the text, an
// accepted address is an https origin or a local page that stays beside the
// executable, and choosing one never keeps anything but the default or it.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ClientOptions.h"
#include "app/FrontEndRoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string address(reinterpret_cast<const char*>(data), size);
    if (IsAcceptableFrontEndRoot(address)) {
        // The scheme is read in any case; the rest of the prefix is exact.
        std::string prefix = address.substr(0, 15);
        std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool https = prefix.rfind("https://", 0) == 0;
        const bool local = prefix.rfind("ms-appx-web:///", 0) == 0;
        if (!https && !local)
            std::abort();
        if (address.size() > kMaxFrontEndRootLength || address.find('\0') != std::string::npos ||
            address.find('#') != std::string::npos)
            std::abort();
        if (local) {
            // No path segment climbs out of the executable's folder.
            const std::string path = "/" + address.substr(15, address.find('?') - 15) + "/";
            if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
                path.find("//") != std::string::npos)
                std::abort();
        }
        if (https && address.find_first_of("?@", 8) != std::string::npos)
            std::abort();
    }
    // A command-line argument ends at its first NUL.
    const std::string argument = address.substr(0, address.find('\0'));
    const std::string option = "--front-end=" + argument;
    const char* argv[] = {"quorvella", option.c_str()};
    const ClientOptions options = ParseClientOptions(2, argv);
    if (options.error.empty() != IsAcceptableFrontEndRoot(argument) ||
        (options.error.empty() && options.frontEnd.text != argument))
        std::abort();
    return 0;
}
