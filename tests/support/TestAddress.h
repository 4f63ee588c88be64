#pragma once
// A test's address as the client's transfers read it (libcurl's parse). A
// text libcurl refuses fails the test where it is written and gives the empty
// address, which every transfer refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/net/TransferAddress.h"

inline TransferAddress Address(const std::string& text)
{
    std::optional<TransferAddress> parsed = TransferAddress::Parse(text);
    if (!parsed) {
        ADD_FAILURE() << "libcurl refuses the test's address " << text.substr(0, 200);
        return TransferAddress();
    }
    return std::move(*parsed);
}
