#pragma once
// Where each reader an address goes to finds its authority, written apart
// from the client's parser (core/text/UrlText.cpp), so that tests and fuzz
// targets judge what the client shows of an address by its readers, not by
// its own reading. libcurl takes the authority after "scheme:" and its "/"
// or "\" (with none there it guesses a scheme and reads the text from its
// start) up to the first "/", "?" or "#"; a browser reads "\" as "/", skips
// any number of them after a special scheme's ":" (none too) and ends the
// authority at "\" as well; in any other scheme a browser reads a host only
// after "//". Each takes user information up to the authority's last "@".
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

struct ReaderAuthority {
    size_t start;
    size_t end;
};

inline std::vector<ReaderAuthority> AuthorityUnderEachReader(std::string_view text)
{
    size_t scheme = 0;
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])))
        while (scheme < text.size() && (std::isalnum(static_cast<unsigned char>(text[scheme])) ||
                                        text[scheme] == '+' || text[scheme] == '-' || text[scheme] == '.'))
            ++scheme;
    const bool hasScheme = scheme > 0 && scheme < text.size() && text[scheme] == ':';
    const size_t after = hasScheme ? scheme + 1 : 0;
    size_t slashes = after;
    while (slashes < text.size() && (text[slashes] == '/' || text[slashes] == '\\'))
        ++slashes;
    auto ending = [&](size_t start, const char* marks) {
        return ReaderAuthority{start, std::min(text.size(), text.find_first_of(marks, start))};
    };
    std::vector<ReaderAuthority> readings = {ending(slashes > after ? slashes : 0, "/?#")};
    std::string lower(text.substr(0, hasScheme ? scheme : 0));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool special = !hasScheme || lower == "http" || lower == "https" || lower == "ws" || lower == "wss" ||
                         lower == "ftp" || lower == "file";
    if (special)
        readings.push_back(ending(slashes, "/\\?#"));
    else if (text.substr(after, 2) == "//")
        readings.push_back(ending(after + 2, "/?#"));
    return readings;
}

// The user information each reader finds; readers that find none add nothing.
inline std::vector<std::string> UserInformationUnderEachReader(std::string_view text)
{
    std::vector<std::string> found;
    for (const ReaderAuthority& reading : AuthorityUnderEachReader(text)) {
        const std::string_view authority = text.substr(reading.start, reading.end - reading.start);
        const size_t sign = authority.rfind('@');
        if (sign != std::string_view::npos && sign > 0)
            found.emplace_back(authority.substr(0, sign));
    }
    return found;
}
