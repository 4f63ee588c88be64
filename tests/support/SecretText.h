#pragma once
// Whether a log text shows a secret: the secret's own text in it, as written
// or once the text's percent-encoding is undone at any depth, so a secret
// shown encoded ("%53ECRET", "%2553ECRET") counts as shown. The text is
// judged as any reader would decode it, never by the redaction's own parser.
#include <string>
#include <string_view>

#include "core/text/StringUtils.h"

inline bool ShowsSecret(std::string_view text, std::string_view secret)
{
    std::string level(text);
    for (;;) {
        if (level.find(secret) != std::string::npos)
            return true;
        std::string next = URLDecode(level);
        if (next == level)
            return false;  // each level is shorter, so this ends
        level = std::move(next);
    }
}
