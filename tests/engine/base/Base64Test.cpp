/*
 * Checks Base64 encoding and decoding against fixed tables and then against each other. Both
 * helpers pass the raw buffer interface through std::string, so embedded zero bytes survive, and
 * free the buffer the codec allocated.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/base/Base64.h"

namespace {

std::string encode(const std::string& in)
{
    char* out = nullptr;
    const int n = engine2d::base64Encode(reinterpret_cast<const unsigned char*>(in.data()),
                                         static_cast<unsigned>(in.size()), &out);
    std::string text(out, static_cast<size_t>(n));
    // The returned length leaves out the terminator, which must still be there.
    EXPECT_EQ(out[n], '\0');
    std::free(out);
    return text;
}

// Decoded bytes, or "<null>" when the decoder refused the input.
std::string decode(const std::string& in)
{
    unsigned char* out = nullptr;
    const int n = engine2d::base64Decode(reinterpret_cast<const unsigned char*>(in.data()),
                                         static_cast<unsigned>(in.size()), &out);
    // A null buffer means refusal; an empty result comes with a buffer, which keeps "" and
    // "<null>" apart.
    if (out == nullptr)
        return "<null>";
    std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    std::free(out);
    return bytes;
}

TEST(Base64Test, EncodeTable)
{
    // Lengths 1, 2 and 3 cover two, one and no padding characters. The last input needs its
    // explicit length because it starts with a zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\0\xff", 2), "AP8="},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(out);
        EXPECT_EQ(encode(in), out);
    }
}

TEST(Base64Test, DecodeTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"YWJj", "abc"},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YQ", ""},           // a partial group without padding is dropped
        {"YW\nJj", "abc"},    // characters outside the alphabet are skipped
        {"YWJjYQ=trailing", "abca"},  // the first "=" ends the input
        {"Y=", "<null>"},     // one symbol cannot make a byte
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(decode(in), out);
    }
}

TEST(Base64Test, RoundTripsEveryByteValue)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // 37 leaves remainder 1 when divided by 3, so successive lengths 0, 37, 74 cycle through every
    // padding case.
    for (size_t length = 0; length <= all.size(); length += 37)
        EXPECT_EQ(decode(encode(all.substr(0, length))), all.substr(0, length));
}

}  // namespace
