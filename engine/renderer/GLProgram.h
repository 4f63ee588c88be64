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

// OpenGL type codes of uniforms and attributes, as a link would report them.
namespace GLType {
constexpr uint32_t kFloat = 5126, kInt = 5124, kUnsignedByte = 5121;
constexpr uint32_t kVec2 = 35664, kVec3 = 35665, kVec4 = 35666, kMat3 = 35675, kMat4 = 35676;
constexpr uint32_t kSampler2D = 35678, kSamplerCube = 35680;
} // namespace GLType

class GLProgram : public Ref {
public:
    // Bits of builtInUniformFlags; none is ever set here.
    enum BuiltInFlag : uint32_t {
        kTime = 1, kNormalMatrix = 2, kMvp = 4, kMultiViewMvp = 8, kModelView = 0x10, kProjection = 0x20,
        kMultiViewProjection = 0x40, kRandom = 0x80,
    };
    static constexpr int kBuiltInUniformCount = 15;

    // A user uniform or vertex attribute as a link reports it: location (or
    // attribute index), element count and type.
    struct Uniform {
        int location = -1;
        int size = 1;
        uint32_t type = 0;
        std::string name;
    };
    struct VertexAttrib {
        int index = -1;
        int size = 1;
        uint32_t type = 0;
        std::string name;
    };

    GLProgram() = default;

    std::string name; // empty until the application names it

    // Programs are never linked, so nothing discovers their uniforms and
    // attributes; the code that gives a program inputs declares them. Each
    // takes the next location or index; a name declared again keeps its own.
    const Uniform* declareUniform(const std::string& uniformName, uint32_t type, int size = 1);
    const VertexAttrib* declareVertexAttrib(const std::string& attribName, uint32_t type, int size);
    const Uniform* getUniform(const std::string& uniformName) const;
    const VertexAttrib* getVertexAttrib(const std::string& attribName) const;
    const std::unordered_map<std::string, Uniform>& getUniforms() const { return userUniforms_; }
    const std::unordered_map<std::string, VertexAttrib>& getVertexAttribs() const { return vertexAttribs_; }

    // Makes this program current through the state cache.
    void use();
    // Built-in uniforms: records only; no flag is set, so nothing is computed.
    void applyBuiltinUniforms() {}
    // -1 for a name never declared.
    int getUniformLocation(const std::string& uniformName) const;
    // Each setter stores the value when the location is valid and the bytes
    // differ from the cached ones (true then); there is no device call behind it.
    bool setUniformLocationWith1f(int location, float v);
    bool setUniformLocationWith2f(int location, float a, float b);
    bool setUniformLocationWith3f(int location, float a, float b, float c);
    bool setUniformLocationWith4f(int location, float a, float b, float c, float d);
    bool setUniformLocationWith1i(int location, int v);
    bool setUniformLocationWith1fv(int location, const float* v, unsigned count);
    bool setUniformLocationWith2fv(int location, const float* v, unsigned count);
    bool setUniformLocationWith3fv(int location, const float* v, unsigned count);
    bool setUniformLocationWith4fv(int location, const float* v, unsigned count);
    bool setUniformLocationWithMatrix3fv(int location, const float* m, unsigned count);
    bool setUniformLocationWithMatrix4fv(int location, const float* m, unsigned count);
    // The bytes last set at a location (empty when none), for whoever checks what was applied.
    const std::vector<uint8_t>& cachedUniform(int location) const;
    // Clears the ids, the built-in locations and the uniform value cache; the
    // declared uniforms and attributes stay.
    void reset();
    std::string getDescription() const;

    uint32_t getProgram() const { return program_; }
    uint32_t builtInUniformFlags() const { return builtInUniformFlags_; }

private:
    bool updateUniformLocation(int location, const void* data, size_t bytes);
    bool updateArray(int location, const float* v, unsigned count, unsigned floatsEach);

    uint32_t program_ = 0, vertexShader_ = 0, fragmentShader_ = 0;
    int builtInUniforms_[kBuiltInUniformCount] = {};
    std::unordered_map<std::string, VertexAttrib> vertexAttribs_;
    std::unordered_map<std::string, Uniform> userUniforms_;
    std::unordered_map<int, std::vector<uint8_t>> uniformCache_;
    int nextLocation_ = 0;
    uint32_t builtInUniformFlags_ = 0;
};

} // namespace engine2d
