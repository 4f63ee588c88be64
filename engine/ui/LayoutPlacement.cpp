/*
 * Turns sizes, anchors and margins into positions, without touching any node. Coordinates have
 * their origin at the bottom left with y pointing up, and a position is that of the anchor point,
 * so anchor * size is the distance from the low edge and (1 - anchor) * size the distance to the
 * high one. The column and row functions also advance a cursor held by the caller, who must pass
 * the same variable for each child in order. Relative placement first finds the aligned point and
 * then applies the margins that the alignment uses.
 */
#include "engine/ui/LayoutPlacement.h"

#include <algorithm>

namespace engine2d {
namespace ui {

using Gravity = LinearLayoutParameter::LinearGravity;
using Align = RelativeLayoutParameter::RelativeAlign;

// The inverse of the placement formulas: position 100, width 40 and anchor 0.25 give left 90 and
// right 130.
Edges edgesOf(const Vec2& position, const Size& size, const Vec2& anchor)
{
    Edges e;
    e.left = position.x - size.width * anchor.x;
    e.right = e.left + size.width;
    e.bottom = position.y - size.height * anchor.y;
    e.top = e.bottom + size.height;
    return e;
}

Vec2 placeInColumn(const Size& layoutSize, float& top, const Size& size, const Vec2& anchor, Gravity gravity,
                   const Margin& margin)
{
    // The left side is the default, so a gravity meant for rows ends up here too.
    float x = anchor.x * size.width;
    if (gravity == Gravity::RIGHT) {
        x = layoutSize.width - (1.0f - anchor.x) * size.width;
    } else if (gravity == Gravity::CENTER_HORIZONTAL) {
        // In a layout 200 wide, a child of width 40 with anchor 0 gets 100 - 20 = 80 and spans 80
        // to 120.
        x = layoutSize.width / 2.0f - (0.5f - anchor.x) * size.width;
    }
    const float y = top - (1.0f - anchor.y) * size.height;
    const Vec2 position(x + margin.left, y - margin.top);
    // The edge comes from the final position, so the top margin is already counted. With top 300,
    // height 50, anchor 0.5, top margin 10 and bottom margin 5, y is 265, the bottom edge 240 and
    // the next top 235.
    top = edgesOf(position, size, anchor).bottom - margin.bottom;
    return position;
}

Vec2 placeInRow(const Size& layoutSize, float& left, const Size& size, const Vec2& anchor, Gravity gravity,
                const Margin& margin)
{
    const float x = anchor.x * size.width + left;
    // The top is the default here, for any gravity other than the two tested below.
    float y = layoutSize.height - (1.0f - anchor.y) * size.height;
    if (gravity == Gravity::BOTTOM) {
        y = anchor.y * size.height;
    } else if (gravity == Gravity::CENTER_VERTICAL) {
        y = layoutSize.height / 2.0f - (0.5f - anchor.y) * size.height;
    }
    const Vec2 position(x + margin.left, y - margin.top);
    // Starting at left 0, a child of width 40 with left margin 10 and right margin 5 ends at 50,
    // and the next one starts from 55.
    left = edgesOf(position, size, anchor).right + margin.right;
    return position;
}

namespace {

// Which margins a row of the alignment table applies: +1 adds, -1 subtracts.
struct MarginUse {
    int left;    // x += left
    int right;   // x -= right
    int top;     // y -= top
    int bottom;  // y += bottom
};

// Margins push a child away from the side it is aligned to, so a centred axis uses none. For a
// sibling alignment they open a gap from that sibling and inset the aligned side. A new alignment
// needs a row here as well as its formula in placeRelative.
MarginUse marginsOf(Align align)
{
    switch (align) {
    case Align::NONE:
    case Align::PARENT_TOP_LEFT: return {1, 0, 1, 0};
    case Align::PARENT_TOP_CENTER_HORIZONTAL: return {0, 0, 1, 0};
    case Align::PARENT_TOP_RIGHT: return {0, 1, 1, 0};
    case Align::PARENT_LEFT_CENTER_VERTICAL: return {1, 0, 0, 0};
    case Align::CENTER_IN_PARENT: return {0, 0, 0, 0};
    case Align::PARENT_RIGHT_CENTER_VERTICAL: return {0, 1, 0, 0};
    case Align::PARENT_LEFT_BOTTOM: return {1, 0, 0, 1};
    case Align::PARENT_BOTTOM_CENTER_HORIZONTAL: return {0, 0, 0, 1};
    case Align::PARENT_RIGHT_BOTTOM: return {0, 1, 0, 1};
    case Align::LOCATION_ABOVE_LEFTALIGN: return {1, 0, 0, 1};
    case Align::LOCATION_ABOVE_CENTER: return {0, 0, 0, 1};
    case Align::LOCATION_ABOVE_RIGHTALIGN: return {0, 1, 0, 1};
    case Align::LOCATION_LEFT_OF_TOPALIGN: return {0, 1, 1, 0};
    case Align::LOCATION_LEFT_OF_CENTER: return {0, 1, 0, 0};
    case Align::LOCATION_LEFT_OF_BOTTOMALIGN: return {0, 1, 0, 1};
    case Align::LOCATION_RIGHT_OF_TOPALIGN: return {1, 0, 1, 0};
    case Align::LOCATION_RIGHT_OF_CENTER: return {1, 0, 0, 0};
    case Align::LOCATION_RIGHT_OF_BOTTOMALIGN: return {1, 0, 0, 1};
    case Align::LOCATION_BELOW_LEFTALIGN: return {1, 0, 1, 0};
    case Align::LOCATION_BELOW_CENTER: return {0, 0, 1, 0};
    case Align::LOCATION_BELOW_RIGHTALIGN: return {0, 1, 1, 0};
    }
    return {0, 0, 0, 0};
}

// Relies on LOCATION_BELOW_RIGHTALIGN being the last enumerator; one added after it would be
// treated as unknown.
bool knownAlign(Align align)
{
    const int value = static_cast<int>(align);
    return value >= 0 && value <= static_cast<int>(Align::LOCATION_BELOW_RIGHTALIGN);
}

// Relies on the enum listing the sibling alignments after all the parent ones, starting with
// LOCATION_ABOVE_LEFTALIGN.
bool needsSibling(Align align)
{
    return static_cast<int>(align) >= static_cast<int>(Align::LOCATION_ABOVE_LEFTALIGN);
}

}  // namespace

Vec2 placeRelative(Align align, const Size& layoutSize, const Size& size, const Vec2& anchor, const Margin& margin,
                   const Edges* relative)
{
    if (!knownAlign(align)) {
        return Vec2::ZERO;
    }
    const float W = layoutSize.width;
    const float H = layoutSize.height;
    const float w = size.width;
    const float h = size.height;
    const float ax = anchor.x;
    const float ay = anchor.y;
    float x = 0.0f;
    float y = 0.0f;
    if (needsSibling(align) && !relative) {
        // Left at the origin, with the margins of its row still applied.
    } else if (!needsSibling(align)) {
        // The parent alignments are numbered from 1 as a three by three grid, row by row from the
        // top left. Value 6 gives column 5 % 3 = 2 and row 5 / 3 = 1, the right side at mid
        // height. NONE is treated as the top left cell.
        const int column = align == Align::NONE ? 0 : (static_cast<int>(align) - 1) % 3;
        const int row = align == Align::NONE ? 0 : (static_cast<int>(align) - 1) / 3;
        x = column == 0 ? ax * w : column == 1 ? W / 2.0f - (0.5f - ax) * w : W - (1.0f - ax) * w;
        y = row == 0 ? H - (1.0f - ay) * h : row == 1 ? H / 2.0f - (0.5f - ay) * h : ay * h;
    } else {
        const Edges& r = *relative;
        // Taken from the edges, as the sibling's size is not passed in; the centred cases need it.
        const float wr = r.right - r.left;
        const float hr = r.top - r.bottom;
        switch (align) {
        case Align::LOCATION_ABOVE_LEFTALIGN: x = ax * w + r.left; y = ay * h + r.top; break;
        // With a sibling from 100 to 200 and a child of width 40 and anchor 0.5, x is 20 + 100 +
        // 50 - 20 = 150, the sibling's middle. The child's bottom edge rests on the sibling's top.
        case Align::LOCATION_ABOVE_CENTER: x = ax * w + r.left + wr / 2.0f - w / 2.0f; y = ay * h + r.top; break;
        case Align::LOCATION_ABOVE_RIGHTALIGN: x = r.right - (1.0f - ax) * w; y = ay * h + r.top; break;
        case Align::LOCATION_LEFT_OF_TOPALIGN: x = r.left - (1.0f - ax) * w; y = r.top - (1.0f - ay) * h; break;
        case Align::LOCATION_LEFT_OF_CENTER:
            x = r.left - (1.0f - ax) * w;
            y = ay * h + r.bottom + hr / 2.0f - h / 2.0f;
            break;
        case Align::LOCATION_LEFT_OF_BOTTOMALIGN: x = r.left - (1.0f - ax) * w; y = ay * h + r.bottom; break;
        case Align::LOCATION_RIGHT_OF_TOPALIGN: x = ax * w + r.right; y = r.top - (1.0f - ay) * h; break;
        case Align::LOCATION_RIGHT_OF_CENTER:
            x = ax * w + r.right;
            y = ay * h + r.bottom + hr / 2.0f - h / 2.0f;
            break;
        case Align::LOCATION_RIGHT_OF_BOTTOMALIGN: x = ax * w + r.right; y = ay * h + r.bottom; break;
        case Align::LOCATION_BELOW_LEFTALIGN: x = ax * w + r.left; y = r.bottom - (1.0f - ay) * h; break;
        case Align::LOCATION_BELOW_CENTER:
            x = ax * w + r.left + wr / 2.0f - w / 2.0f;
            y = r.bottom - (1.0f - ay) * h;
            break;
        case Align::LOCATION_BELOW_RIGHTALIGN: x = r.right - (1.0f - ax) * w; y = r.bottom - (1.0f - ay) * h; break;
        default: break;
        }
    }
    // Applied in one place for parent and sibling alignments alike. A top right child with right
    // margin 10 and top margin 5 moves 10 left and 5 down.
    const MarginUse use = marginsOf(align);
    x += use.left * margin.left - use.right * margin.right;
    y += use.bottom * margin.bottom - use.top * margin.top;
    return Vec2(x, y);
}

Rect clippingRectangle(const Vec2& origin, Size size, const Vec2& anchor, const Rect* parentClip)
{
    float x = origin.x - size.width * anchor.x;
    float y = origin.y - size.height * anchor.y;
    float right = x + size.width;
    float top = y + size.height;
    if (parentClip) {
        // Cut each side against the parent's from the rectangle's own edges,
        // so a rectangle wider than its parent on both sides ends at both of
        // the parent's edges.
        x = std::max(x, parentClip->getMinX());
        y = std::max(y, parentClip->getMinY());
        right = std::min(right, parentClip->getMaxX());
        top = std::min(top, parentClip->getMaxY());
    }
    // Without an overlap the cut sides cross: 150 to 200 against a parent of 0 to 100 leaves x 150
    // and right 100, and the width of -50 becomes 0.
    return Rect(x, y, std::max(0.0f, right - x), std::max(0.0f, top - y));
}

}  // namespace ui
}  // namespace engine2d
