#pragma once
// The arithmetic of the layout managers and of clipping, on plain values so
// that the containers and their tests share one copy of it.
#include "engine/base/Rect.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"
#include "engine/ui/LinearLayoutParameter.h"
#include "engine/ui/RelativeLayoutParameter.h"

namespace engine2d {
namespace ui {

// A child's edges in its parent's space.
struct Edges {
    float left = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float top = 0.0f;
};

Edges edgesOf(const Vec2& position, const Size& size, const Vec2& anchor);

// One child of a column: its position, with `top` moved down past it and its
// bottom margin for the next one.
Vec2 placeInColumn(const Size& layoutSize, float& top, const Size& size, const Vec2& anchor,
                   LinearLayoutParameter::LinearGravity gravity, const Margin& margin);
// One child of a row: its position, with `left` moved right past it and its
// right margin.
Vec2 placeInRow(const Size& layoutSize, float& left, const Size& size, const Vec2& anchor,
                LinearLayoutParameter::LinearGravity gravity, const Margin& margin);
// A relatively aligned child; `relative` is the sibling's edges, null without
// one. Sibling alignments without a sibling, and unknown alignments, give the
// origin (with the row's margins for the former).
Vec2 placeRelative(RelativeLayoutParameter::RelativeAlign align, const Size& layoutSize, const Size& size,
                   const Vec2& anchor, const Margin& margin, const Edges* relative);

// A layout's world-space clipping rectangle: `size` is its content size
// scaled to the world, `origin` its anchor point in the world; `parentClip`
// is the clipping rectangle of its nearest clipping ancestor, if any. The
// result never has a negative width or height.
Rect clippingRectangle(const Vec2& origin, Size size, const Vec2& anchor, const Rect* parentClip);

}  // namespace ui
}  // namespace engine2d
