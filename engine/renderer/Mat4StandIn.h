#pragma once
// TEMPORARY stand-in for the kernel's engine2d::Mat4 (engine/base/Mat4.h),
// used only while that header is not on this branch; DXRenderer.h picks the
// real one as soon as it exists. Delete this file once the kernel is merged.
namespace engine2d {

class Mat4 {
public:
    float m[16];
    Mat4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
};

} // namespace engine2d
