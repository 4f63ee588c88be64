#pragma once
// A node's view of a program: one shared state per program, from a
// process-wide cache. Its address is part of a triangles command's material,
// and its program's name picks the renderer's YUV program. It holds the
// values of the program's uniforms and vertex attributes; applying it hands
// them to the program and the state cache, which record them (no device
// call: only the mesh and primitive paths apply a state).
#include "engine/base/Mat4.h"
#include "engine/base/Ref.h"
#include "engine/base/Vec2.h"
#include "engine/base/Vec3.h"
#include "engine/renderer/GLProgram.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine2d {

class DeviceTexture;
class Node;

// One uniform's value: bytes (up to 64), a caller's array read when applied,
// or a function that sets the uniform itself. A sampler also holds its unit
// and texture (retained when given as an object).
class UniformValue {
public:
    enum class Kind : uint8_t { Value, Pointer, Callback };
    using Callback = std::function<void(GLProgram*, const GLProgram::Uniform*)>;

    UniformValue(const GLProgram::Uniform* uniform, GLProgram* program) : uniform_(uniform), program_(program) {}
    ~UniformValue();
    UniformValue(const UniformValue&) = delete;
    UniformValue& operator=(const UniformValue&) = delete;

    // Each setter is false, and changes nothing, when the uniform's type does
    // not take the value (or the array is longer than the uniform).
    bool setFloat(float v);
    bool setInt(int v);
    bool setVec2(const Vec2& v);
    bool setVec3(const Vec3& v);
    bool setVec4(float x, float y, float z, float w);
    bool setMat4(const Mat4& m);
    // The array must stay alive while the value can be applied.
    bool setFloatv(int count, const float* v);
    bool setVec2v(int count, const Vec2* v);
    bool setVec3v(int count, const Vec3* v);
    bool setVec4v(int count, const float* v);
    bool setCallback(Callback callback);
    // A sampler's texture unit and the texture's registry name; texture (may
    // be null) is retained until replaced.
    bool setTexture(int unit, uint32_t textureName, DeviceTexture* texture);

    void apply();

    Kind kind() const { return kind_; }
    const GLProgram::Uniform* uniform() const { return uniform_; }
    void setUniform(const GLProgram::Uniform* uniform) { uniform_ = uniform; }
    int textureUnit() const { return textureUnit_; }
    uint32_t textureName() const { return textureName_; }

private:
    bool isType(uint32_t type) const { return uniform_ && uniform_->type == type; }
    void setBytes(const void* data, size_t bytes);
    bool setPointer(uint32_t type, int count, const float* v);
    void releaseTexture();

    const GLProgram::Uniform* uniform_;
    GLProgram* program_;
    Kind kind_ = Kind::Value;
    alignas(float) uint8_t value_[64] = {};
    const float* pointer_ = nullptr;
    int count_ = 0;
    Callback callback_;
    bool hasTexture_ = false;
    int textureUnit_ = 0;
    uint32_t textureName_ = 0;
    DeviceTexture* texture_ = nullptr; // retained
};

// One vertex attribute's value: a pointer description or a function; only
// enabled attributes set a flag.
class VertexAttribValue {
public:
    using Callback = std::function<void(const GLProgram::VertexAttrib*)>;

    explicit VertexAttribValue(const GLProgram::VertexAttrib* attrib) : attrib_(attrib) {}

    void setPointer(int size, uint32_t type, bool normalized, int stride, const void* pointer);
    void setCallback(Callback callback);
    void apply();

    bool enabled() const { return enabled_; }
    const GLProgram::VertexAttrib* attrib() const { return attrib_; }
    int size() const { return size_; }
    int stride() const { return stride_; }
    const void* pointer() const { return pointer_; }

private:
    const GLProgram::VertexAttrib* attrib_;
    bool enabled_ = false;
    bool useCallback_ = false;
    int size_ = 0;
    uint32_t type_ = 0;
    bool normalized_ = false;
    int stride_ = 0;
    const void* pointer_ = nullptr;
    Callback callback_;
};

class GLProgramState : public Ref {
public:
    // Resolves a uniform's automatic binding (a name such as a node's
    // transform) into a value when a node is bound. Resolvers are asked in
    // the order they were made until one takes the binding; each is listed
    // while it lives. Main thread only.
    class AutoBindingResolver {
    public:
        AutoBindingResolver();
        virtual ~AutoBindingResolver();
        AutoBindingResolver(const AutoBindingResolver&) = delete;
        AutoBindingResolver& operator=(const AutoBindingResolver&) = delete;
        virtual bool resolveAutoBinding(GLProgramState* state, Node* node, const std::string& uniformName,
                                        const std::string& autoBinding) = 0;
    };

    // The existing state of the program, or a new one kept by the cache; none for none.
    static GLProgramState* getOrCreateWithGLProgram(GLProgram* program);
    // By the program cache's key; none when no program has that key.
    static GLProgramState* getOrCreateForProgramName(const std::string& key);
    // With a texture that carries a split alpha texture (ETC1), three keys
    // name their ETC1 variants instead.
    static GLProgramState* getOrCreateForProgramNameAndTexture(const std::string& key, bool textureHasAlphaTexture);
    static GLProgramState* getOrCreateForProgramNameAndTexture(const std::string& key, const DeviceTexture* texture);
    static std::string keyForTexture(const std::string& key, bool textureHasAlphaTexture);
    // Releases every cached state (the director's reset).
    static void destroyCache();

    ~GLProgramState() override;

    GLProgram* getGLProgram() const { return program_; }

    // Makes the program current, sets its built-in uniforms, then the
    // attributes and the uniform values.
    void apply(const Mat4& modelView);
    void applyGLProgram(const Mat4& modelView);
    void applyAttributes();
    void applyUniforms();

    // Binds the node whose values the automatic bindings take, and resolves them.
    void setNodeBinding(Node* node);
    Node* getNodeBinding() const { return node_; }
    // Records the binding and resolves it at once when a node is bound.
    void setParameterAutoBinding(const std::string& uniformName, const std::string& autoBinding);
    const std::unordered_map<std::string, std::string>& getAutoBindings() const { return autoBindings_; }

    uint32_t getVertexAttribsFlags();
    int getVertexAttribsCount() const { return static_cast<int>(attributes_.size()); }
    int getUniformCount() const { return static_cast<int>(uniforms_.size()); }

    // None when the program has no such uniform or attribute.
    UniformValue* getUniformValue(const std::string& uniformName);
    UniformValue* getUniformValue(int location);
    VertexAttribValue* getVertexAttribValue(const std::string& attribName);

    // Typed setters by name or location: false (and a log line) when the
    // program has no such uniform, false when the type does not match.
    bool setUniformInt(const std::string& uniformName, int value);
    bool setUniformInt(int location, int value);
    bool setUniformFloat(const std::string& uniformName, float value);
    bool setUniformFloat(int location, float value);
    bool setUniformVec2(const std::string& uniformName, const Vec2& value);
    bool setUniformVec2(int location, const Vec2& value);
    bool setUniformVec3(const std::string& uniformName, const Vec3& value);
    bool setUniformVec3(int location, const Vec3& value);
    bool setUniformVec4(const std::string& uniformName, float x, float y, float z, float w);
    bool setUniformVec4(int location, float x, float y, float z, float w);
    bool setUniformMat4(const std::string& uniformName, const Mat4& value);
    bool setUniformMat4(int location, const Mat4& value);
    bool setUniformFloatv(const std::string& uniformName, int count, const float* values);
    bool setUniformFloatv(int location, int count, const float* values);
    bool setUniformVec2v(const std::string& uniformName, int count, const Vec2* values);
    bool setUniformVec2v(int location, int count, const Vec2* values);
    bool setUniformVec3v(const std::string& uniformName, int count, const Vec3* values);
    bool setUniformVec3v(int location, int count, const Vec3* values);
    bool setUniformVec4v(const std::string& uniformName, int count, const float* values);
    bool setUniformVec4v(int location, int count, const float* values);
    bool setUniformCallback(const std::string& uniformName, UniformValue::Callback callback);
    bool setUniformCallback(int location, UniformValue::Callback callback);
    // A sampler takes the unit its name had before, else the next free one
    // from 4 up (false once all 16 units are taken).
    bool setUniformTexture(const std::string& uniformName, DeviceTexture* texture);
    bool setUniformTexture(int location, DeviceTexture* texture);
    bool setUniformTexture(const std::string& uniformName, uint32_t textureName);
    bool setUniformTexture(int location, uint32_t textureName);

    // The pointer must stay alive while the state can be applied.
    bool setVertexAttribPointer(const std::string& attribName, int size, uint32_t type, bool normalized, int stride,
                                const void* pointer);
    bool setVertexAttribCallback(const std::string& attribName, VertexAttribValue::Callback callback);

private:
    explicit GLProgramState(GLProgram* program);

    void updateUniformsAndAttributes();
    void resolveAutoBinding(const std::string& uniformName, const std::string& autoBinding);
    bool setTexture(UniformValue* value, uint32_t textureName, DeviceTexture* texture);
    template <class Key, class Set>
    bool withUniform(const Key& key, Set set);

    bool locationsDirty_ = true;
    std::unordered_map<std::string, UniformValue> uniforms_;
    std::unordered_map<int, UniformValue*> uniformsByLocation_;
    std::unordered_map<std::string, VertexAttribValue> attributes_;
    std::unordered_map<std::string, int> textureUnits_;
    int nextTextureUnit_ = 4; // units below 4 are left to the engine's own draws
    uint32_t vertexAttribFlags_ = 0;
    GLProgram* program_ = nullptr; // retained
    Node* node_ = nullptr;
    std::unordered_map<std::string, std::string> autoBindings_;
};

} // namespace engine2d
