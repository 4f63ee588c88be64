/*
 * Shows a warning picture while the connection rating is 0 or 1 and no picture for 2 to 4. The
 * constructor makes a root node and loads one sprite per level file, and Update swaps the sprite
 * that hangs under the root. Layout scales and places the root with the offset last given to
 * SetOffset, so a new offset is seen after the next Layout. Root and sprites are retained here
 * until the destructor, whatever the node tree does with them.
 */
#include "app/hud/ConnectionStrengthIndicator.h"

#include <iterator>

#include "app/NativeUI.h"
#include "core/log/CGLog.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/Node.h"

using engine2d::Size;
using engine2d::Vec2;

namespace {
const char* const kLevelFiles[] = {"signal00.png", "signal01.png"};
}

ConnectionStrengthIndicator::ConnectionStrengthIndicator(engine2d::Node* parent, int zOrder, int initialHealth,
                                                         int refHeight, OSATimeProvider* timeProvider,
                                                         uint32_t holdMs)
    : m_parent(parent), m_refHeight(refHeight), m_holdMs(holdMs), m_timeProvider(timeProvider)
{
    m_root = engine2d::Node::createWithName("ConnectStrengthBackground");
    if (m_root) {
        if (m_parent)
            m_parent->addChild(m_root, zOrder);
        m_root->retain();
    }
    for (const char* file : kLevelFiles) {
        engine2d::Sprite* sprite = CreateNativeSprite(file);
        // A level without its picture keeps its slot (shown as nothing), so
        // the later levels still find theirs.
        m_levelImages.push_back(sprite);
        if (!sprite)
            continue;
        sprite->setName("SignalLevelIndicator");
        if (sprite->getContentSize().equals(Size(0, 0)))
            CGLog(CGLOG_ERROR, "ConnectionStrengthIndicator : Could not find sprite : '%s' (not fatal)", file);
        // Half the picture's size puts a centre-anchored sprite's lower left corner on the root's
        // origin, the point that Layout positions.
        const Size size = sprite->getContentSize();
        sprite->setPosition(Vec2(size.width / 2, size.height / 2));
        // This reference keeps the sprite alive while Update has it out of the tree.
        sprite->retain();
    }
    Update(initialHealth);
}

ConnectionStrengthIndicator::~ConnectionStrengthIndicator()
{
    if (m_root) {
        if (m_root->getParent())
            m_root->getParent()->removeChild(m_root, true);
        m_root->release();
    }
    for (engine2d::Sprite* sprite : m_levelImages)
        if (sprite)
            sprite->release();
}

engine2d::Sprite* ConnectionStrengthIndicator::GetShownImage() const
{
    if (!m_root)
        return nullptr;
    for (engine2d::Sprite* sprite : m_levelImages)
        if (sprite && sprite->getParent() == m_root)
            return sprite;
    return nullptr;
}

void ConnectionStrengthIndicator::Update(int health)
{
    // A rating above 4 changes nothing. A negative one passes and counts as poor, but has no
    // picture to show.
    if (health > 4) {
        CGLog(CGLOG_ERROR, "Invalid Health value (%d) passed to connection strength indicator", health);
        return;
    }
    const uint32_t now = static_cast<uint32_t>(m_timeProvider.GetTimeMs());
    const bool poor = health < static_cast<int>(std::size(kLevelFiles));
    // Another poor rating restarts the wait even if the level stays the same. With a hold of 1000
    // and a poor rating at 5000, a good one is ignored at 5600 and taken at 6000.
    if (poor) {
        CGLog(CGLOG_NONE, "Connection: Timeout reset because of bad signal");
        m_lastBadSignal = now;
        m_hadBadSignal = true;
    } else if (m_hadBadSignal && now - m_lastBadSignal < m_holdMs) {
        // A difference, not a sum: stays right when the clock wraps.
        CGLog(CGLOG_NONE, "Connection: Unchanged due to timeout not expired");
        return;
    }
    if (health == m_level) {
        CGLog(CGLOG_NONE, "Connection: Unchanged at %d vs %d", m_level, health);
        return;
    }
    if (m_root) {
        m_root->removeAllChildrenWithCleanup(true);
        if (engine2d::Sprite* image = health >= 0 ? GetLevelImage(static_cast<size_t>(health)) : nullptr)
            m_root->addChild(image, 0, image->getName());
    }
    CGLog(CGLOG_NONE, "Connection: Updated from %d to %d", m_level, health);
    m_level = health;
}

void ConnectionStrengthIndicator::Layout(const Size& visible)
{
    // Sized by the first level that has a picture.
    engine2d::Sprite* first = nullptr;
    for (engine2d::Sprite* sprite : m_levelImages)
        if (sprite && !first)
            first = sprite;
    if (!m_root || !first)
        return;
    const Size imageSize = first->getContentSize();
    // Computed at the first layout that has a picture and then kept, so a later change of the
    // visible size moves the icon without rescaling it.
    if (m_scale <= 0.0f)
        m_scale = ComputeNativeUIScale(visible, imageSize.height, static_cast<float>(m_refHeight / 4), 11.0f);
    m_root->setScale(m_scale);
    const Size s(imageSize.width * m_scale, imageSize.height * m_scale);
    const float u = static_cast<float>(GetNativeUIUnit(visible));
    // With a visible size of 1000 x 600, a scaled picture of 40 x 40 and a unit of 10, no offset
    // gives (950, 550) and an offset of (60, 80) gives (910, 450).
    if (static_cast<int>(m_offset.x) == 0)
        m_root->setPosition(Vec2(visible.width - s.width - u, visible.height - s.height - u));
    else
        m_root->setPosition(Vec2(visible.width - m_offset.x - s.width / 2 - u,
                                 visible.height - m_offset.y - 1.5f * s.height - u));
}
