#include "engine/renderer/GLProgram.h"

#include "engine/renderer/GLStateCache.h"

#include <cstdio>
#include <cstring>

namespace engine2d {

void GLProgram::use() { GLStateCache::useProgram(program_); }

int GLProgram::getUniformLocation(const std::string& uniformName) const
{
    auto it = userUniforms_.find(uniformName);
    return it == userUniforms_.end() ? -1 : it->second;
}

bool GLProgram::updateUniformLocation(int location, const void* data, size_t bytes)
{
    if (location < 0)
        return false;
    std::vector<uint8_t>& cached = uniformCache_[location];
    if (cached.size() == bytes && std::memcmp(cached.data(), data, bytes) == 0)
        return false;
    cached.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    return true;
}

bool GLProgram::setUniformLocationWith1f(int location, float v) { return updateUniformLocation(location, &v, sizeof v); }

bool GLProgram::setUniformLocationWith1i(int location, int v) { return updateUniformLocation(location, &v, sizeof v); }

bool GLProgram::setUniformLocationWith4f(int location, float a, float b, float c, float d)
{
    const float v[4] = {a, b, c, d};
    return updateUniformLocation(location, v, sizeof v);
}

bool GLProgram::setUniformLocationWithMatrix4fv(int location, const float* m, unsigned count)
{
    if (!m || count == 0 || count > 64)
        return false;
    return updateUniformLocation(location, m, sizeof(float) * 16 * count);
}

void GLProgram::reset()
{
    program_ = vertexShader_ = fragmentShader_ = 0;
    for (int& l : builtInUniforms_)
        l = 0;
    userUniforms_.clear();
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
