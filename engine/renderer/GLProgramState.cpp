/*
 * Holds the values a program is to be drawn with and replays them into the program and the state
 * cache. A setter finds its value by name or location, and the value checks the type against the
 * declared uniform before storing. apply makes the program current, enables its attributes, then
 * writes the uniforms; the location table and attribute flags behind this are rebuilt lazily when
 * locationsDirty_ is set. States are shared, one per program, through g_states, so a value set by
 * one user of a program is seen by the others. Auto bindings are handed to the registered
 * resolvers once a node is known.
 */
#include "engine/renderer/GLProgramState.h"

#include "engine/base/EngineLog.h"
#include "engine/renderer/DeviceTexture.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace engine2d {

namespace {
// States by program, retained; a handful at most, so a list.
std::vector<GLProgramState*> g_states;
// Resolvers in the order they were made.
std::vector<GLProgramState::AutoBindingResolver*> g_resolvers;
} // namespace

// --- UniformValue -------------------------------------------------------------

UniformValue::~UniformValue() { releaseTexture(); }

// Safe to repeat: the pointer is nulled, so a second call, or the destructor after it, does not
// release the texture twice.
void UniformValue::releaseTexture()
{
    if (texture_)
        texture_->release();
    texture_ = nullptr;
}

// The common way to switch to a plain value: whatever texture, callback or pointer was there
// before is dropped first. bytes must not exceed the size of value_, 64 for a matrix; the callers
// pass fixed sizes.
void UniformValue::setBytes(const void* data, size_t bytes)
{
    releaseTexture();
    hasTexture_ = false;
    callback_ = nullptr;
    pointer_ = nullptr;
    kind_ = Kind::Value;
    // Zeroed first because apply reads the whole array whatever the type: after a 4-byte float,
    // the other 60 bytes are zeros rather than remains of an earlier matrix.
    std::memset(value_, 0, sizeof value_);
    std::memcpy(value_, data, bytes);
}

bool UniformValue::setFloat(float v)
{
    if (!isType(GLType::kFloat))
        return false;
    setBytes(&v, sizeof v);
    return true;
}

bool UniformValue::setInt(int v)
{
    if (!isType(GLType::kInt))
        return false;
    setBytes(&v, sizeof v);
    return true;
}

bool UniformValue::setVec2(const Vec2& v)
{
    if (!isType(GLType::kVec2))
        return false;
    const float f[2] = {v.x, v.y};
    setBytes(f, sizeof f);
    return true;
}

bool UniformValue::setVec3(const Vec3& v)
{
    if (!isType(GLType::kVec3))
        return false;
    const float f[3] = {v.x, v.y, v.z};
    setBytes(f, sizeof f);
    return true;
}

bool UniformValue::setVec4(float x, float y, float z, float w)
{
    if (!isType(GLType::kVec4))
        return false;
    const float f[4] = {x, y, z, w};
    setBytes(f, sizeof f);
    return true;
}

bool UniformValue::setMat4(const Mat4& m)
{
    if (!isType(GLType::kMat4))
        return false;
    static_assert(sizeof m.m == 64, "a 4x4 matrix fills the value");
    setBytes(m.m, sizeof m.m);
    return true;
}

// Stores the address, not the data: the array must stay alive and is read anew at each apply, so
// later edits to it take effect without another call. A uniform declared with size 4 accepts
// counts 1 to 4 and refuses 5, leaving the old value in place.
bool UniformValue::setPointer(uint32_t type, int count, const float* v)
{
    if (!isType(type) || !v || count <= 0 || count > uniform_->size)
        return false;
    releaseTexture();
    callback_ = nullptr;
    kind_ = Kind::Pointer;
    pointer_ = v;
    count_ = count;
    return true;
}

bool UniformValue::setFloatv(int count, const float* v) { return setPointer(GLType::kFloat, count, v); }

bool UniformValue::setVec2v(int count, const Vec2* v)
{
    static_assert(sizeof(Vec2) == 2 * sizeof(float), "Vec2 arrays are float pairs");
    return setPointer(GLType::kVec2, count, reinterpret_cast<const float*>(v));
}

bool UniformValue::setVec3v(int count, const Vec3* v)
{
    static_assert(sizeof(Vec3) == 3 * sizeof(float), "Vec3 arrays are float triples");
    return setPointer(GLType::kVec3, count, reinterpret_cast<const float*>(v));
}

bool UniformValue::setVec4v(int count, const float* v) { return setPointer(GLType::kVec4, count, v); }

// Works for a uniform of whatever type, since the callback does the setting itself when the value
// is applied. An empty callback is refused and the old value kept.
bool UniformValue::setCallback(Callback callback)
{
    if (!uniform_ || !callback)
        return false;
    releaseTexture();
    pointer_ = nullptr;
    kind_ = Kind::Callback;
    callback_ = std::move(callback);
    return true;
}

bool UniformValue::setTexture(int unit, uint32_t textureName, DeviceTexture* texture)
{
    if (!isType(GLType::kSampler2D) && !isType(GLType::kSamplerCube))
        return false;
    if (texture)
        texture->retain(); // before the old one goes: it may be the same
    const int u = unit;
    // setBytes releases the old texture and clears hasTexture_, so the texture fields have to be
    // filled in after it, not before.
    setBytes(&u, sizeof u);
    texture_ = texture;
    hasTexture_ = true;
    textureUnit_ = unit;
    // The name is kept apart from the object, so a texture known by name alone can be used with a
    // null object; nothing is retained then, and its owner must keep it registered.
    textureName_ = textureName;
    return true;
}

void UniformValue::apply()
{
    if (!uniform_)
        return;
    const int location = uniform_->location;
    switch (kind_) {
    case Kind::Callback:
        // The callback replaces the built-in setters entirely; nothing is written to the program
        // unless it does so.
        callback_(program_, uniform_);
        return;
    case Kind::Pointer: {
        const unsigned n = static_cast<unsigned>(count_);
        // Just the four types that setPointer is called with need a case here. A repeated apply
        // with unchanged array contents is filtered by the program's byte cache.
        switch (uniform_->type) {
        case GLType::kFloat: program_->setUniformLocationWith1fv(location, pointer_, n); break;
        case GLType::kVec2: program_->setUniformLocationWith2fv(location, pointer_, n); break;
        case GLType::kVec3: program_->setUniformLocationWith3fv(location, pointer_, n); break;
        case GLType::kVec4: program_->setUniformLocationWith4fv(location, pointer_, n); break;
        default: break;
        }
        return;
    }
    case Kind::Value:
        break;
    }
    // The same bytes are copied out both as floats and as an int; the switch below uses the one
    // that fits the uniform's type.
    float f[16];
    std::memcpy(f, value_, sizeof f);
    int i = 0;
    std::memcpy(&i, value_, sizeof i);
    switch (uniform_->type) {
    case GLType::kSampler2D:
    case GLType::kSamplerCube:
        // A sampler never given a texture has no unit: it must not clobber unit 0's record.
        if (!hasTexture_)
            break;
        // Two records are needed: the texture goes to the unit in the state cache, and the sampler
        // uniform gets the unit number, not the texture name. With texture 7 on unit 2, the
        // uniform's value is 2.
        GLStateCache::bindTexture2DN(textureUnit_, static_cast<int>(textureName_));
        program_->setUniformLocationWith1i(location, textureUnit_);
        break;
    case GLType::kInt: program_->setUniformLocationWith1i(location, i); break;
    case GLType::kFloat: program_->setUniformLocationWith1f(location, f[0]); break;
    case GLType::kVec2: program_->setUniformLocationWith2f(location, f[0], f[1]); break;
    case GLType::kVec3: program_->setUniformLocationWith3f(location, f[0], f[1], f[2]); break;
    case GLType::kVec4: program_->setUniformLocationWith4f(location, f[0], f[1], f[2], f[3]); break;
    case GLType::kMat4: program_->setUniformLocationWithMatrix4fv(location, f, 1); break;
    default: break; // a type no setter takes was never given a value
    }
}

// --- VertexAttribValue ----------------------------------------------------------

void VertexAttribValue::setPointer(int size, uint32_t type, bool normalized, int stride, const void* pointer)
{
    // A pointer and a callback exclude each other: setting the pointer drops the callback, and the
    // last setter called decides what apply does.
    enabled_ = true;
    useCallback_ = false;
    callback_ = nullptr;
    size_ = size;
    type_ = type;
    normalized_ = normalized;
    stride_ = stride;
    pointer_ = pointer;
}

void VertexAttribValue::setCallback(Callback callback)
{
    // An empty callback switches the attribute off, even one that had a pointer before. The test
    // comes before the move, which would leave the argument in an unspecified state.
    enabled_ = static_cast<bool>(callback);
    useCallback_ = enabled_;
    callback_ = std::move(callback);
}

void VertexAttribValue::apply()
{
    if (!enabled_)
        return;
    if (useCallback_)
        callback_(attrib_);
    // A pointer would go to glVertexAttribPointer, which has no device behind it.
}

// --- GLProgramState ---------------------------------------------------------------

GLProgramState::AutoBindingResolver::AutoBindingResolver() { g_resolvers.push_back(this); }

// Taking itself off the list is what lets resolveAutoBinding notice a resolver destroyed while it
// walks its copy.
GLProgramState::AutoBindingResolver::~AutoBindingResolver()
{
    g_resolvers.erase(std::remove(g_resolvers.begin(), g_resolvers.end(), this), g_resolvers.end());
}

// Makes one value for each input declared so far; later declarations are picked up when first
// asked for. The values point at records inside the program's maps, so the program is retained for
// as long as they exist. program must not be null.
GLProgramState::GLProgramState(GLProgram* program) : program_(program)
{
    program_->retain();
    for (const auto& [name, attrib] : program_->getVertexAttribs())
        attributes_.try_emplace(name, &attrib);
    for (const auto& [name, uniform] : program_->getUniforms())
        uniforms_.try_emplace(name, &uniform, program_);
}

GLProgramState::~GLProgramState()
{
    // This table holds pointers into uniforms_, so it is emptied first.
    uniformsByLocation_.clear();
    uniforms_.clear(); // releases sampler textures while the program lives
    program_->release();
}

GLProgramState* GLProgramState::getOrCreateWithGLProgram(GLProgram* program)
{
    if (!program)
        return nullptr;
    // Matching by address is sound because a listed state retains its program: the address cannot
    // be reused by a new program while the entry stands.
    for (GLProgramState* s : g_states)
        if (s->program_ == program)
            return s;
    auto* state = new GLProgramState(program);
    g_states.push_back(state); // the cache keeps the creation reference
    return state;
}

GLProgramState* GLProgramState::getOrCreateForProgramName(const std::string& key)
{
    GLProgramCache* cache = GLProgramCache::getInstance();
    // A missing cache and an unknown key both end in null; the second passes through as a null
    // program.
    return cache ? getOrCreateWithGLProgram(cache->getGLProgram(key)) : nullptr;
}

// Picks the variant for a texture that has a separate alpha texture. Three keys have one; others,
// such as "ShaderPositionTexture", come back unchanged. The gray key without a matrix suffix maps
// to the "_noMVP" variant, unlike the pattern of the first two.
std::string GLProgramState::keyForTexture(const std::string& key, bool textureHasAlphaTexture)
{
    if (!textureHasAlphaTexture)
        return key;
    if (key == "ShaderPositionTextureColor")
        return "#ShaderETC1ASPositionTextureColor";
    if (key == "ShaderPositionTextureColor_noMVP")
        return "#ShaderETC1ASPositionTextureColor_noMVP";
    if (key == "ShaderUIGrayScale")
        return "#ShaderETC1ASPositionTextureGray_noMVP";
    return key;
}

GLProgramState* GLProgramState::getOrCreateForProgramNameAndTexture(const std::string& key, bool textureHasAlphaTexture)
{
    return getOrCreateForProgramName(keyForTexture(key, textureHasAlphaTexture));
}

GLProgramState* GLProgramState::getOrCreateForProgramNameAndTexture(const std::string& key,
                                                                    const DeviceTexture* texture)
{
    // A null texture counts as one without alpha, so the plain key is used.
    return getOrCreateForProgramNameAndTexture(key, texture && texture->getAlphaTextureName() != 0);
}

void GLProgramState::destroyCache()
{
    // The list is emptied before the releases, so code run by a state's destruction sees no
    // half-dead states and cannot disturb this loop. A state someone else retained lives on, but a
    // later lookup for its program makes a new one.
    std::vector<GLProgramState*> states;
    states.swap(g_states);
    for (GLProgramState* s : states)
        s->release();
}

// Must run before the location table or the flags are read; its callers do so each time, which
// costs one test when nothing has changed.
void GLProgramState::updateUniformsAndAttributes()
{
    if (!locationsDirty_)
        return;
    uniformsByLocation_.clear();
    for (auto& [name, value] : uniforms_) {
        value.setUniform(program_->getUniform(name));
        if (value.uniform())
            uniformsByLocation_[value.uniform()->location] = &value;
    }
    vertexAttribFlags_ = 0;
    // One bit per enabled attribute: indices 0 and 2 give 1 + 4 = 5. The range test also guards
    // the shift, which is undefined for 32 and above.
    for (auto& [name, value] : attributes_)
        if (value.enabled() && value.attrib()->index >= 0 && value.attrib()->index < 32)
            vertexAttribFlags_ |= 1u << value.attrib()->index;
    locationsDirty_ = false;
}

void GLProgramState::apply(const Mat4& modelView)
{
    // The program is made current first, so callbacks run by the next two steps find it in place.
    applyGLProgram(modelView);
    applyAttributes();
    applyUniforms();
}

// The matrix goes unused, as the built-in uniforms are not computed.
void GLProgramState::applyGLProgram(const Mat4&)
{
    updateUniformsAndAttributes();
    program_->use();
    program_->applyBuiltinUniforms();
}

void GLProgramState::applyAttributes()
{
    updateUniformsAndAttributes();
    // The whole set of flags is passed at once, before the attribute callbacks run.
    GLStateCache::enableVertexAttributes(vertexAttribFlags_);
    for (auto& [name, value] : attributes_)
        value.apply();
}

void GLProgramState::applyUniforms()
{
    updateUniformsAndAttributes();
    for (auto& [name, value] : uniforms_)
        value.apply();
}

uint32_t GLProgramState::getVertexAttribsFlags()
{
    updateUniformsAndAttributes();
    return vertexAttribFlags_;
}

UniformValue* GLProgramState::getUniformValue(const std::string& uniformName)
{
    auto it = uniforms_.find(uniformName);
    if (it != uniforms_.end())
        return &it->second;
    // Declared on the program after this state was made.
    const GLProgram::Uniform* u = program_->getUniform(uniformName);
    if (!u)
        return nullptr;
    // The new value is not in the location table yet; the mark makes the next update add it, so a
    // lookup by location finds it as well.
    locationsDirty_ = true;
    return &uniforms_.try_emplace(uniformName, u, program_).first->second;
}

UniformValue* GLProgramState::getUniformValue(int location)
{
    // Turns away the -1 that getUniformLocation gives for an unknown name.
    if (location < 0)
        return nullptr;
    // Catches a uniform declared after this state was made and so far never asked for by name. The
    // by-name lookup adds its value and marks the table stale, which the update below then
    // repairs. The loop walks the program's map while the insertion goes into this state's, so its
    // iterator is not disturbed.
    for (const auto& [name, uniform] : program_->getUniforms())
        if (uniform.location == location && !uniforms_.count(name))
            getUniformValue(name);
    updateUniformsAndAttributes();
    auto it = uniformsByLocation_.find(location);
    return it == uniformsByLocation_.end() ? nullptr : it->second;
}

VertexAttribValue* GLProgramState::getVertexAttribValue(const std::string& attribName)
{
    auto it = attributes_.find(attribName);
    if (it != attributes_.end())
        return &it->second;
    const GLProgram::VertexAttrib* a = program_->getVertexAttrib(attribName);
    if (!a)
        return nullptr;
    // The flags are not marked stale here; setVertexAttribPointer and setVertexAttribCallback do
    // that once they have changed the value.
    return &attributes_.try_emplace(attribName, a).first->second;
}

namespace {
// Overloaded on the key type so that withUniform can report a name or a location with the same
// call.
void logMissing(const std::string& name) { log("warning: Uniform not found: %s", name.c_str()); }
void logMissing(int location) { log("warning: Uniform at location %d not found", location); }
} // namespace

// The shared path of the setters below. False has two causes: an unknown key, which is logged, and
// a value that refuses the type or count, which is not. set runs at most once, so a setter may
// move its argument into it.
template <class Key, class Set>
bool GLProgramState::withUniform(const Key& key, Set set)
{
    UniformValue* v = getUniformValue(key);
    if (!v) {
        logMissing(key);
        return false;
    }
    return set(*v);
}

bool GLProgramState::setUniformInt(const std::string& n, int value)
{
    return withUniform(n, [&](UniformValue& v) { return v.setInt(value); });
}
bool GLProgramState::setUniformInt(int l, int value)
{
    return withUniform(l, [&](UniformValue& v) { return v.setInt(value); });
}
bool GLProgramState::setUniformFloat(const std::string& n, float value)
{
    return withUniform(n, [&](UniformValue& v) { return v.setFloat(value); });
}
bool GLProgramState::setUniformFloat(int l, float value)
{
    return withUniform(l, [&](UniformValue& v) { return v.setFloat(value); });
}
bool GLProgramState::setUniformVec2(const std::string& n, const Vec2& value)
{
    return withUniform(n, [&](UniformValue& v) { return v.setVec2(value); });
}
bool GLProgramState::setUniformVec2(int l, const Vec2& value)
{
    return withUniform(l, [&](UniformValue& v) { return v.setVec2(value); });
}
bool GLProgramState::setUniformVec3(const std::string& n, const Vec3& value)
{
    return withUniform(n, [&](UniformValue& v) { return v.setVec3(value); });
}
bool GLProgramState::setUniformVec3(int l, const Vec3& value)
{
    return withUniform(l, [&](UniformValue& v) { return v.setVec3(value); });
}
bool GLProgramState::setUniformVec4(const std::string& n, float x, float y, float z, float w)
{
    return withUniform(n, [&](UniformValue& v) { return v.setVec4(x, y, z, w); });
}
bool GLProgramState::setUniformVec4(int l, float x, float y, float z, float w)
{
    return withUniform(l, [&](UniformValue& v) { return v.setVec4(x, y, z, w); });
}
bool GLProgramState::setUniformMat4(const std::string& n, const Mat4& value)
{
    return withUniform(n, [&](UniformValue& v) { return v.setMat4(value); });
}
bool GLProgramState::setUniformMat4(int l, const Mat4& value)
{
    return withUniform(l, [&](UniformValue& v) { return v.setMat4(value); });
}
// For this and the other array setters the caller's array is kept by address until the value is
// replaced, so a local array must not go out of scope before the last apply.
bool GLProgramState::setUniformFloatv(const std::string& n, int count, const float* values)
{
    return withUniform(n, [&](UniformValue& v) { return v.setFloatv(count, values); });
}
bool GLProgramState::setUniformFloatv(int l, int count, const float* values)
{
    return withUniform(l, [&](UniformValue& v) { return v.setFloatv(count, values); });
}
bool GLProgramState::setUniformVec2v(const std::string& n, int count, const Vec2* values)
{
    return withUniform(n, [&](UniformValue& v) { return v.setVec2v(count, values); });
}
bool GLProgramState::setUniformVec2v(int l, int count, const Vec2* values)
{
    return withUniform(l, [&](UniformValue& v) { return v.setVec2v(count, values); });
}
bool GLProgramState::setUniformVec3v(const std::string& n, int count, const Vec3* values)
{
    return withUniform(n, [&](UniformValue& v) { return v.setVec3v(count, values); });
}
bool GLProgramState::setUniformVec3v(int l, int count, const Vec3* values)
{
    return withUniform(l, [&](UniformValue& v) { return v.setVec3v(count, values); });
}
bool GLProgramState::setUniformVec4v(const std::string& n, int count, const float* values)
{
    return withUniform(n, [&](UniformValue& v) { return v.setVec4v(count, values); });
}
bool GLProgramState::setUniformVec4v(int l, int count, const float* values)
{
    return withUniform(l, [&](UniformValue& v) { return v.setVec4v(count, values); });
}
bool GLProgramState::setUniformCallback(const std::string& n, UniformValue::Callback callback)
{
    return withUniform(n, [&](UniformValue& v) { return v.setCallback(std::move(callback)); });
}
bool GLProgramState::setUniformCallback(int l, UniformValue::Callback callback)
{
    return withUniform(l, [&](UniformValue& v) { return v.setCallback(std::move(callback)); });
}

// Gives each sampler name a unit of its own and keeps it there: with nextTextureUnit_ at 3, a new
// sampler takes 3 and the counter moves to 4, while setting that sampler again reuses 3.
bool GLProgramState::setTexture(UniformValue* value, uint32_t textureName, DeviceTexture* texture)
{
    const std::string& name = value->uniform()->name;
    auto it = textureUnits_.find(name);
    int unit = 0;
    if (it != textureUnits_.end()) {
        unit = it->second;
    } else {
        // The state cache tracks 16 units; a sampler past them has nowhere to go.
        if (nextTextureUnit_ >= GLStateCache::kMaxTextureUnits)
            return false;
        unit = nextTextureUnit_;
    }
    // A uniform that is not a sampler is refused here, before the unit is recorded, so a failed
    // call uses up none of the units.
    if (!value->setTexture(unit, textureName, texture))
        return false;
    if (it == textureUnits_.end()) {
        textureUnits_[name] = unit;
        ++nextTextureUnit_;
    }
    return true;
}

// A null texture is stored as name 0 and still claims a unit; applying it then binds 0 there.
bool GLProgramState::setUniformTexture(const std::string& n, DeviceTexture* texture)
{
    return withUniform(n, [&](UniformValue& v) { return setTexture(&v, texture ? texture->getName() : 0, texture); });
}
bool GLProgramState::setUniformTexture(int l, DeviceTexture* texture)
{
    return withUniform(l, [&](UniformValue& v) { return setTexture(&v, texture ? texture->getName() : 0, texture); });
}
// With a bare name no reference is held, so the texture has to be kept alive elsewhere while this
// state may be applied.
bool GLProgramState::setUniformTexture(const std::string& n, uint32_t textureName)
{
    return withUniform(n, [&](UniformValue& v) { return setTexture(&v, textureName, nullptr); });
}
bool GLProgramState::setUniformTexture(int l, uint32_t textureName)
{
    return withUniform(l, [&](UniformValue& v) { return setTexture(&v, textureName, nullptr); });
}

bool GLProgramState::setVertexAttribPointer(const std::string& attribName, int size, uint32_t type,
                                            bool normalized, int stride, const void* pointer)
{
    VertexAttribValue* v = getVertexAttribValue(attribName);
    if (!v)
        return false;
    v->setPointer(size, type, normalized, stride, pointer);
    // The call may have enabled the attribute, so its bit has to be worked out again before the
    // next apply.
    locationsDirty_ = true;
    return true;
}

bool GLProgramState::setVertexAttribCallback(const std::string& attribName, VertexAttribValue::Callback callback)
{
    VertexAttribValue* v = getVertexAttribValue(attribName);
    if (!v)
        return false;
    v->setCallback(std::move(callback));
    // An empty callback disables the attribute, and the rebuilt flags then lose its bit.
    locationsDirty_ = true;
    return true;
}

void GLProgramState::resolveAutoBinding(const std::string& uniformName, const std::string& autoBinding)
{
    // A resolver may make or drop resolvers: ask a copy of the list.
    const std::vector<AutoBindingResolver*> resolvers = g_resolvers;
    // Resolvers are asked in creation order and the first to return true ends the search. The
    // second lookup skips those destroyed since the copy was taken. If none accepts, the uniform
    // keeps its present value.
    for (AutoBindingResolver* r : resolvers)
        if (std::find(g_resolvers.begin(), g_resolvers.end(), r) != g_resolvers.end() &&
            r->resolveAutoBinding(this, node_, uniformName, autoBinding))
            return;
}

void GLProgramState::setNodeBinding(Node* node)
{
    // The node is held as a plain pointer without a reference. Passing null detaches it but keeps
    // the bindings, which are resolved again when another node is set.
    node_ = node;
    if (!node_)
        return;
    // Resolving may add bindings: walk a copy.
    const auto bindings = autoBindings_;
    for (const auto& [uniform, binding] : bindings)
        resolveAutoBinding(uniform, binding);
}

void GLProgramState::setParameterAutoBinding(const std::string& uniformName, const std::string& autoBinding)
{
    // Recorded even without a node, so bindings and node may arrive in either order:
    // setNodeBinding resolves what was stored earlier. A second binding for the same uniform
    // replaces the first.
    autoBindings_[uniformName] = autoBinding;
    if (node_)
        resolveAutoBinding(uniformName, autoBinding);
}

} // namespace engine2d
