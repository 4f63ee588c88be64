// The SDL sound device's failure report: a program that plays without a
// sound device tells its user once, with SDL's own reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/audio/AudioDevice.h"

TEST(SdlAudioDevice, AFailedOpenIsReportedOnceWithSdlsReason)
{
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    TakeSdlAudioOpenFailure(nullptr);  // nothing left over from before
    {
        auto device = CreateSdlAudioDevice();
        EXPECT_FALSE(device->Open(48000, 2, [](uint8_t* out, size_t bytes) { std::memset(out, 0, bytes); }));
    }
    std::string reason;
    EXPECT_TRUE(TakeSdlAudioOpenFailure(&reason));
    EXPECT_NE(reason.find("no-such-driver"), std::string::npos) << reason;
    EXPECT_FALSE(TakeSdlAudioOpenFailure(&reason)) << "reported once per failure";
    if (keep)
        setenv("SDL_AUDIODRIVER", keep->c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}
