#pragma once
// The engine's dictionary of build facts and graphics capabilities. No device
// is asked: the capabilities are fixed values describing the Direct3D 11-shaped
// renderer. Main thread only.
#include "engine/base/Ref.h"
#include "engine/base/Value.h"

#include <string>

namespace engine2d {

class Configuration : public Ref {
public:
    // Created on first use with the build facts.
    static Configuration* getInstance();
    static void destroyInstance();

    // The six capability entries and their fields (the director calls it
    // when it gets its view).
    void storeFixedGpuInfo();
    // The stored value, or the default.
    Value getValue(const std::string& key, const Value& defaultValue = Value()) const;
    std::string getInfo() const;

    int getMaxTextureSize() const { return maxTextureSize_; }
    int getMaxTextureUnits() const { return maxTextureUnits_; }
    bool supportsNonPowerOfTwo() const { return supportsNPOT_; }
    bool supportsPVRTC() const { return supportsPVRTC_; }
    bool supportsETC() const { return supportsETC1_; }
    bool supportsS3TC() const { return supportsS3TC_; }
    bool supportsATITC() const { return supportsATITC_; }
    bool supportsBGRA8888() const { return supportsBGRA8888_; }
    bool supportsDiscardFramebuffer() const { return supportsDiscardFramebuffer_; }
    bool supportsShareableVAO() const { return supportsShareableVAO_; }
    // Vertex-array objects are reported unsupported.
    bool supportsVertexArrayObjects() const { return supportsShareableVAO_; }

private:
    Configuration();

    int maxTextureSize_ = 0;
    bool supportsPVRTC_ = false, supportsETC1_ = false, supportsS3TC_ = false, supportsATITC_ = false;
    bool supportsNPOT_ = false, supportsBGRA8888_ = false, supportsDiscardFramebuffer_ = false;
    bool supportsShareableVAO_ = false;
    int maxTextureUnits_ = 0;
    ValueMap valueDict_;
};

} // namespace engine2d
