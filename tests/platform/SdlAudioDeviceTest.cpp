// The SDL sound device's failure report: a program that plays without a
// sound device tells its user once, with SDL's own reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/audio/AudioDevice.h"
#include "support/ScopedEnvironment.h"

TEST(SdlAudioDevice, AFailedOpenIsReportedOnceWithSdlsReason)
{
    ScopedEnvironment environment;
    environment.Set("SDL_AUDIODRIVER", "no-such-driver");
    TakeSdlAudioOpenFailure(nullptr);  // nothing left over from before
    {
        auto device = CreateSdlAudioDevice();
        EXPECT_FALSE(device->Open(48000, 2, [](uint8_t* out, size_t bytes) { std::memset(out, 0, bytes); }));
    }
    std::string reason;
    EXPECT_TRUE(TakeSdlAudioOpenFailure(&reason));
    EXPECT_NE(reason.find("no-such-driver"), std::string::npos) << reason;
    EXPECT_FALSE(TakeSdlAudioOpenFailure(&reason)) << "reported once per failure";
}
