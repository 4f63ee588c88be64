#pragma once
// The abstract audio target, as far as the engine client's connection
// handling needs it: being told that the stream has ended. The audio output
// adds playback, muting and the format handling.
//
// Threading: StreamEnded is called on the engine thread while the client
// holds its "ClientAudioTarget" lock shared.
class CCGAudioBase {
public:
    CCGAudioBase() = default;
    virtual ~CCGAudioBase() = default;
    CCGAudioBase(const CCGAudioBase&) = delete;
    CCGAudioBase& operator=(const CCGAudioBase&) = delete;

    // The connection ended: no more audio will arrive.
    virtual void StreamEnded() {}
};
