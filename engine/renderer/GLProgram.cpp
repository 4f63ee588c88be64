/*
 * Keeps a shader program's inputs as plain records: a name gets its location or index when
 * declared, and a value set at a location is held as raw bytes. The setters pack their arguments,
 * arrays pass updateArray's size check first, and both routes end in updateUniformLocation, which
 * compares the new bytes with the last ones stored there. Lookups return pointers into the
 * program's maps; entries are added but not erased, so those pointers hold for the program's life.
 * A name must be declared before its location can be asked for.
 */
#include "engine/renderer/GLProgram.h"

#include "engine/renderer/GLStateCache.h"

#include <cstdio>
#include <cstring>

namespace engine2d {

namespace {
// The largest uniform array a setter takes: 64 4x4 matrices, as a bone palette would need.
constexpr unsigned kMaxUniformFloats = 64 * 16;
} // namespace

const GLProgram::Uniform* GLProgram::declareUniform(const std::string& uniformName, uint32_t type, int size)
{
    if (uniformName.empty() || size <= 0)
        return nullptr;
    // A second declaration returns the first record untouched, even if its type or size differs,
    // so locations and pointers handed out earlier stay right.
    auto it = userUniforms_.find(uniformName);
    if (it != userUniforms_.end())
        return &it->second;
    Uniform& u = userUniforms_[uniformName];
    // Locations count up from 0 whatever the size: an array of 4 declared first gets 0, and the
    // uniform after it gets 1, not 4.
    u.location = nextLocation_++;
    u.size = size;
    u.type = type;
    u.name = uniformName;
    return &u;
}

const GLProgram::VertexAttrib* GLProgram::declareVertexAttrib(const std::string& attribName, uint32_t type, int size)
{
    // The state cache keeps enabled attributes as 32 flag bits.
    if (attribName.empty() || size <= 0 || vertexAttribs_.size() >= 32)
        return nullptr;
    auto it = vertexAttribs_.find(attribName);
    if (it != vertexAttribs_.end())
        return &it->second;
    VertexAttrib& a = vertexAttribs_[attribName];
    // The entry is already inserted, so the size includes it: the first attribute sees size 1 and
    // gets index 0, the thirty-second gets 31.
    a.index = static_cast<int>(vertexAttribs_.size()) - 1;
    a.size = size;
    a.type = type;
    a.name = attribName;
    return &a;
}

const GLProgram::Uniform* GLProgram::getUniform(const std::string& uniformName) const
{
    auto it = userUniforms_.find(uniformName);
    return it == userUniforms_.end() ? nullptr : &it->second;
}

const GLProgram::VertexAttrib* GLProgram::getVertexAttrib(const std::string& attribName) const
{
    auto it = vertexAttribs_.find(attribName);
    return it == vertexAttribs_.end() ? nullptr : &it->second;
}

void GLProgram::use() { GLStateCache::useProgram(program_); }

int GLProgram::getUniformLocation(const std::string& uniformName) const
{
    const Uniform* u = getUniform(uniformName);
    return u ? u->location : -1;
}

bool GLProgram::updateUniformLocation(int location, const void* data, size_t bytes)
{
    if (location < 0)
        return false;
    // A location used for the first time gets an empty vector here, whose size differs from the
    // incoming byte count, so a first value counts as a change. The comparison is on bits: 0.0
    // after -0.0 is a change, a repeated NaN with the same bits is not.
    std::vector<uint8_t>& cached = uniformCache_[location];
    if (cached.size() == bytes && std::memcmp(cached.data(), data, bytes) == 0)
        return false;
    cached.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    return true;
}

bool GLProgram::updateArray(int location, const float* v, unsigned count, unsigned floatsEach)
{
    // Dividing the limit, rather than multiplying the count, keeps a huge count from overflowing.
    // Of 1024 floats in all, 16 each allows 64 matrices, 9 each allows 113. floatsEach must not be
    // 0.
    if (!v || count == 0 || count > kMaxUniformFloats / floatsEach)
        return false;
    return updateUniformLocation(location, v, sizeof(float) * floatsEach * count);
}

bool GLProgram::setUniformLocationWith1f(int location, float v) { return updateUniformLocation(location, &v, sizeof v); }

bool GLProgram::setUniformLocationWith2f(int location, float a, float b)
{
    const float v[2] = {a, b};
    return updateUniformLocation(location, v, sizeof v);
}

bool GLProgram::setUniformLocationWith3f(int location, float a, float b, float c)
{
    const float v[3] = {a, b, c};
    return updateUniformLocation(location, v, sizeof v);
}

bool GLProgram::setUniformLocationWith4f(int location, float a, float b, float c, float d)
{
    const float v[4] = {a, b, c, d};
    return updateUniformLocation(location, v, sizeof v);
}

bool GLProgram::setUniformLocationWith1i(int location, int v) { return updateUniformLocation(location, &v, sizeof v); }

bool GLProgram::setUniformLocationWith1fv(int location, const float* v, unsigned count)
{
    return updateArray(location, v, count, 1);
}

bool GLProgram::setUniformLocationWith2fv(int location, const float* v, unsigned count)
{
    return updateArray(location, v, count, 2);
}

bool GLProgram::setUniformLocationWith3fv(int location, const float* v, unsigned count)
{
    return updateArray(location, v, count, 3);
}

bool GLProgram::setUniformLocationWith4fv(int location, const float* v, unsigned count)
{
    return updateArray(location, v, count, 4);
}

bool GLProgram::setUniformLocationWithMatrix3fv(int location, const float* m, unsigned count)
{
    return updateArray(location, m, count, 9);
}

bool GLProgram::setUniformLocationWithMatrix4fv(int location, const float* m, unsigned count)
{
    return updateArray(location, m, count, 16);
}

const std::vector<uint8_t>& GLProgram::cachedUniform(int location) const
{
    // Static, so the reference returned for an unset location outlives the call.
    static const std::vector<uint8_t> kNone;
    auto it = uniformCache_.find(location);
    return it == uniformCache_.end() ? kNone : it->second;
}

void GLProgram::reset()
{
    program_ = vertexShader_ = fragmentShader_ = 0;
    for (int& l : builtInUniforms_)
        l = 0;
    // With the cache empty, the next set at a location reports a change even when the value is the
    // one it had before.
    uniformCache_.clear();
}

std::string GLProgram::getDescription() const
{
    char text[128];
    std::snprintf(text, sizeof text, "<GLProgram = %08lX | Program = %i, VertexShader = %i, FragmentShader = %i>",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), static_cast<int>(program_),
                  static_cast<int>(vertexShader_), static_cast<int>(fragmentShader_));
    return text;
}

} // namespace engine2d
