#pragma once
// The engine's record of one coder: the coder, the method text it was set up
// from, its encoder description and the connections that receive from it.
// Records live by value in the engine's coder list, guarded by
// "CCGEngineCoderPacketQueue". The frame-assembly fields of the audio and
// video paths join this record with those paths.
#include <list>
#include <memory>
#include <string>

class CCGConnection;
class CCoder;

class CCoderInfo_Base {
public:
    virtual ~CCoderInfo_Base() = default;
};

class CCoderInfo : public CCoderInfo_Base {
public:
    CCoderInfo();
    ~CCoderInfo() override;
    CCoderInfo(CCoderInfo&&) noexcept;
    CCoderInfo& operator=(CCoderInfo&&) = delete;
    CCoderInfo(const CCoderInfo&) = delete;

    // Owned: deleted by the engine's ReleaseCoder.
    std::unique_ptr<CCoder> coder;
    std::string method;
    std::string encoderDescription;
    // Not owned; each is a connection of the engine's list.
    std::list<CCGConnection*> receivers;
};
