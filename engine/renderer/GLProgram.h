#pragma once
// The object model of an OpenGL engine's shader program, kept for the code
// that names programs and states; nothing here compiles, links or draws (the
// pictures come from DXRenderer's fixed programs). What matters is the name:
// the batched-triangle draw picks its YUV program for a program named "planar".
#include "engine/base/Ref.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine2d {

class GLProgram : public Ref {
public:
    // Bits of builtInUniformFlags; none is ever set here.
    enum BuiltInFlag : uint32_t {
        kTime = 1, kNormalMatrix = 2, kMvp = 4, kMultiViewMvp = 8, kModelView = 0x10, kProjection = 0x20,
        kMultiViewProjection = 0x40, kRandom = 0x80,
    };
    static constexpr int kBuiltInUniformCount = 15;

    GLProgram() = default;

    std::string name; // empty until the application names it

    // Makes this program current through the state cache.
    void use();
    // Built-in uniforms: records only; no flag is set, so nothing is computed.
    void applyBuiltinUniforms() {}
    // -1: programs are never linked, so no uniform has a location.
    int getUniformLocation(const std::string& uniformName) const;
    // Each setter stores the value when the location is valid and the bytes
    // differ from the cached ones; there is no device call behind it.
    bool setUniformLocationWith1f(int location, float v);
    bool setUniformLocationWith1i(int location, int v);
    bool setUniformLocationWith4f(int location, float a, float b, float c, float d);
    bool setUniformLocationWithMatrix4fv(int location, const float* m, unsigned count);
    // Clears the ids, locations and the uniform value cache.
    void reset();
    std::string getDescription() const;

    uint32_t getProgram() const { return program_; }
    uint32_t builtInUniformFlags() const { return builtInUniformFlags_; }

private:
    bool updateUniformLocation(int location, const void* data, size_t bytes);

    uint32_t program_ = 0, vertexShader_ = 0, fragmentShader_ = 0;
    int builtInUniforms_[kBuiltInUniformCount] = {};
    std::unordered_map<std::string, int> userUniforms_;
    std::unordered_map<int, std::vector<uint8_t>> uniformCache_;
    uint32_t builtInUniformFlags_ = 0;
};

} // namespace engine2d
