/*
 * Turns a base64 avatar into a round picture on a badge near the corner of the view. PrepareAvatar
 * decodes, checks and cuts the picture without touching a node, and gathers its log lines in the
 * result. ShowPreparedAvatar then makes the texture, and ShowPicture hangs the sprites under one
 * base node and calls Layout. ClearAvatarDetails undoes this but keeps the base node for the next
 * picture. Image, texture and sprites are reference counted, so each path has to hand over or
 * release what it holds.
 */
#include "app/hud/AvatarDisplay.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/NativeUI.h"
#include "app/NativeUIRoot.h"
#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "engine/2d/Sprite.h"
#include "engine/base/Base64.h"
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/scene/Node.h"
#include "engine/scene/NodeBounds.h"

using engine2d::Image;
using engine2d::Rect;
using engine2d::Size;
using engine2d::Sprite;
using engine2d::Texture2D;
using engine2d::Vec2;

// Zeroes the four bytes of each pixel outside a circle as high as the picture and centred across
// its width. The buffer must hold width * height * 4 bytes.
void CutCircle(uint8_t* pixels, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0)
        return;
    const float r = static_cast<float>(height / 2);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int i = 0; i < height; ++i) {
        const float d = static_cast<float>(i) - r;
        const float square = r * r - d * d;
        const float h = square > 0.0f ? static_cast<float>(std::sqrt(static_cast<double>(square))) : 0.0f;
        // h is half the circle's width on this row. In a 64 x 64 picture row 16 has h = 27.7, so
        // left is 4, right is 59 and pixels 4 to 58 stay.
        const int left = static_cast<int>(static_cast<double>(width / 2) - static_cast<double>(h));
        const int right = static_cast<int>(2.0f * h + static_cast<float>(left));
        uint8_t* row = pixels + rowBytes * static_cast<size_t>(i);
        // In a picture narrower than it is high, left can be negative and right can lie beyond the
        // row; both tests then skip the clearing.
        if (left > 0)
            std::memset(row, 0, static_cast<size_t>(std::min(left, width)) * 4);
        if (right + 1 <= width && right >= 0)
            std::memset(row + static_cast<size_t>(right) * 4, 0, static_cast<size_t>(width - right) * 4);
    }
}

namespace {

uint32_t BigEndian32(const uint8_t* p)
{
    // Widened to unsigned first: a top byte of 128 or more shifted as an int would reach the sign
    // bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

AvatarCheck CheckSize(uint32_t width, uint32_t height, int* outWidth, int* outHeight)
{
    if (width == 0 || height == 0)
        return AvatarCheck::BadHeader;
    // Compared unsigned, before the casts to int, so a huge width cannot turn negative and slip
    // under the limit.
    if (width > static_cast<uint32_t>(AvatarDisplay::kMaxSide) || height > static_cast<uint32_t>(AvatarDisplay::kMaxSide))
        return AvatarCheck::TooLarge;
    if (outWidth)
        *outWidth = static_cast<int>(width);
    if (outHeight)
        *outHeight = static_cast<int>(height);
    return AvatarCheck::Ok;
}

AvatarCheck CheckJpeg(const uint8_t* data, size_t length, int* width, int* height)
{
    // Starts after the two opening bytes, which the caller has already matched, and walks from
    // marker to marker until one gives the size.
    size_t i = 2;
    while (i + 1 < length) {
        if (data[i] != 0xFF)
            return AvatarCheck::BadHeader;
        const uint8_t marker = data[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        // These markers stand alone, with no length after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || marker == 0xDA)  // the picture's data before its size
            return AvatarCheck::BadHeader;
        if (i + 2 > length)
            return AvatarCheck::BadHeader;
        const uint16_t segment = BigEndian16(data + i);
        // The length counts its own two bytes, so less than 2 is broken, and adding it to i lands
        // on the next marker. The segment must also end inside the data.
        if (segment < 2 || i + segment > length)
            return AvatarCheck::BadHeader;
        // C4, C8 and CC lie in the range of the frame markers but do not start a frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The fields read below end at byte 8: length 2, precision 1, height 2, width 2,
            // components 1.
            if (segment < 8)
                return AvatarCheck::BadHeader;
            const uint16_t h = BigEndian16(data + i + 3);
            const uint16_t w = BigEndian16(data + i + 5);
            const uint8_t components = data[i + 7];
            // One component is grey and three are colour; four, as in CMYK files, is turned away.
            if (components != 1 && components != 3)
                return AvatarCheck::UnsupportedColour;
            return CheckSize(w, h, width, height);
        }
        i += segment;
    }
    return AvatarCheck::BadHeader;
}

}  // namespace

// Reads the dimensions from the encoded bytes alone, so an oversized picture is refused before a
// decoder allocates its pixels. The size is written only when the result is Ok.
AvatarCheck CheckAvatarHeader(const uint8_t* data, size_t length, int* width, int* height)
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!data)
        return AvatarCheck::NotPngOrJpeg;
    if (length >= 8 && std::memcmp(data, kPng, 8) == 0) {
        // The 8-byte signature is followed by a chunk length, the type at 12, the width at 16 and
        // the height at 20, hence at least 24 bytes.
        if (length < 24 || std::memcmp(data + 12, "IHDR", 4) != 0)
            return AvatarCheck::BadHeader;
        return CheckSize(BigEndian32(data + 16), BigEndian32(data + 20), width, height);
    }
    if (length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return CheckJpeg(data, length, width, height);
    return AvatarCheck::NotPngOrJpeg;
}

AvatarDisplay::AvatarDisplay(NativeUIRoot* owner) : m_owner(owner)
{
    m_base = engine2d::Node::createWithName("AvatarBase");
    if (m_base) {
        m_base->retain();
        // Lets a fade of the base node reach the badge and the picture under it.
        m_base->setCascadeOpacityEnabled(true);
        m_base->setOpacity(255);
        m_base->setVisible(false);
    }
}

AvatarDisplay::~AvatarDisplay()
{
    // Comes before the callback is dropped, so the listener still hears that the badge is gone.
    // The base can still have a parent afterwards, because clearing detaches it only when there is
    // a picture.
    ClearAvatarDetails(Size(0, 0));
    if (m_base) {
        if (m_base->getParent())
            m_base->getParent()->removeChild(m_base, true);
        m_base->release();
    }
    m_layoutCallback = nullptr;
}

Size AvatarDisplay::VisibleSize() const { return m_owner ? m_owner->GetVisibleSize() : GetNativeUIVisibleSize(); }

void AvatarDisplay::Show()
{
    if (m_base)
        m_base->setVisible(true);
}

void AvatarDisplay::Hide()
{
    if (m_base)
        m_base->setVisible(false);
}

PreparedAvatar::~PreparedAvatar()
{
    // Still set only if the picture was never shown; ShowPreparedAvatar takes the reference and
    // nulls the pointer.
    if (image)
        image->release();
}

namespace {

// The picture could not be made: the badge goes, then the line says why.
std::shared_ptr<PreparedAvatar> Failed(std::shared_ptr<PreparedAvatar> prepared, Image* image, const char* why)
{
    // Takes over the caller's reference; the pointer is null when the allocation itself failed.
    if (image)
        image->release();
    prepared->clear = true;
    prepared->afterClear.emplace_back(CGLOG_ERROR, why);
    return prepared;
}

}  // namespace

// There are three outcomes: an image to show, clear set so that the current badge goes, or
// neither, which leaves the current badge alone. Oversized or undecodable base64 is of the last
// kind; blank data and pictures that fail a check are of the second.
std::shared_ptr<PreparedAvatar> PrepareAvatar(const PageValue& avatar)
{
    const std::string& base64 = avatar.Use();
    auto prepared = std::make_shared<PreparedAvatar>();
    if (base64.empty()) {
        prepared->Log(CGLOG_ERROR, "Blank avatar data supplied");
        prepared->clear = true;
        return prepared;
    }
    // Four characters carry three bytes; line breaks and padding add a few.
    if (base64.size() > AvatarDisplay::kMaxDecodedBytes / 3 * 4 + 1024) {
        prepared->Log(CGLOG_ERROR,
                      "UpdateUserDetails: Avatar data too large (" + std::to_string(base64.size()) + " characters)");
        return prepared;
    }
    unsigned char* bytes = nullptr;
    const int length = engine2d::base64Decode(reinterpret_cast<const unsigned char*>(base64.data()),
                                              static_cast<unsigned int>(base64.size()), &bytes);
    if (length <= 0 || !bytes) {
        std::free(bytes);
        prepared->Log(CGLOG_ERROR, "UpdateUserDetails: Could not decode avatar data.");
        return prepared;
    }
    prepared->Log(CGLOG_IMPORTANT, "UpdateUserDetails: Updating user avatar");
    int width = 0, height = 0;
    // The decoded length is tested again, since the 1024 spare characters allowed above could
    // carry up to 768 bytes over the limit.
    const AvatarCheck check = static_cast<size_t>(length) > AvatarDisplay::kMaxDecodedBytes
                                  ? AvatarCheck::TooLarge
                                  : CheckAvatarHeader(bytes, static_cast<size_t>(length), &width, &height);
    if (check != AvatarCheck::Ok) {
        std::free(bytes);
        // Indexed by the value of the check, so the texts must stay in the order of AvatarCheck.
        static const char* const kWhy[] = {"", "not a PNG or JPEG file", "a broken header", "a picture too large",
                                           "an unsupported colour model"};
        prepared->Log(CGLOG_ERROR, std::string("UpdateUserDetails: Unrecognised image data/format (") +
                                       kWhy[static_cast<int>(check)] + ")");
        prepared->clear = true;
        return prepared;
    }
    Image* image = new (std::nothrow) Image();
    const bool decoded = image && image->initWithData(bytes, length);
    std::free(bytes);
    if (!decoded)
        return Failed(prepared, image, "UpdateUserDetails: Unrecognised image data/format");
    const Texture2D::PixelFormat format = image->getRenderFormat();
    // Both formats have four bytes a pixel and CutCircle zeroes all four, so the channel order
    // makes no difference; other formats are converted first.
    if (format != Texture2D::PixelFormat::BGRA8888 && format != Texture2D::PixelFormat::RGBA8888) {
        unsigned char* converted = nullptr;
        ssize_t convertedLength = 0;
        Texture2D::convertDataToFormat(image->getData(), image->getDataLen(), format, Texture2D::PixelFormat::RGBA8888,
                                       &converted, &convertedLength);
        // The converter can hand back the image's own buffer; that counts as failure here and must
        // not be freed as if it were a new one.
        if (!converted || converted == image->getData()) {
            prepared->Log(CGLOG_WARNING,
                          "Cannot create circular image from this avatar because the pixel format is not supported");
            return Failed(prepared, image, "UpdateUserDetails: Could not cut out the image");
        }
        // Read before the image is emptied and refilled in place.
        const int w = image->getWidth(), h = image->getHeight();
        image->releaseData();
        const bool ok = image->initWithRgbaPixels(converted, convertedLength, w, h, 8, false);
        std::free(converted);
        if (!ok)
            return Failed(prepared, image, "UpdateUserDetails: Could not cut out the image");
    }
    // CutCircle trusts the width and height it is given, so the buffer has to be at least that
    // large; the product is made in ssize_t.
    if (image->getDataLen() < static_cast<ssize_t>(image->getWidth()) * image->getHeight() * 4)
        return Failed(prepared, image, "UpdateUserDetails: Could not cut out the image");
    CutCircle(image->getData(), image->getWidth(), image->getHeight());
    // The prepared object now owns the reference.
    prepared->image = image;
    return prepared;
}

std::shared_ptr<PreparedCall> PrepareAvatarCommand(const std::u16string& command)
{
    return PrepareAvatar(PageValue::Parameter(command, u"avatar"));
}

// Prepares and shows in one call. The gathered lines are logged first, so they stand ahead of
// those from clearing or showing.
bool AvatarDisplay::UpdateUserDetails(const PageValue& avatar)
{
    const std::shared_ptr<PreparedAvatar> prepared = PrepareAvatar(avatar);
    prepared->LogLines();
    return ShowPreparedAvatar(*prepared);
}

bool AvatarDisplay::ShowPreparedAvatar(PreparedAvatar& prepared)
{
    if (!prepared.image) {
        if (prepared.clear)
            ClearAvatarDetails(VisibleSize());
        for (const auto& [level, line] : prepared.afterClear)
            CGLog(level, "%s", line.c_str());
        return false;
    }
    // Taken out at once, so the destructor cannot release it a second time and a repeated call
    // finds no image.
    Image* image = prepared.image;
    prepared.image = nullptr;
    Texture2D* texture = new (std::nothrow) Texture2D();
    if (!texture || !texture->initWithImage(image)) {
        image->release();
        if (texture)
            texture->release();
        // The old badge goes as well, so a failed update does not leave the previous picture
        // standing.
        ClearAvatarDetails(VisibleSize());
        CGLog(CGLOG_ERROR, "UpdateUserDetails: Could not create texture from image");
        return false;
    }
    ShowPicture(image, texture);
    return true;
}

// Takes over one reference to the image and one to the texture. The badge and the sprite are made
// on first use and kept until ClearAvatarDetails; later pictures only swap the texture.
void AvatarDisplay::ShowPicture(Image* image, Texture2D* texture)
{
    if (!m_background) {
        m_background = CreateNativeSprite("avatarBackground.png");
        if (m_background) {
            m_background->retain();
            m_background->setName("AvatarBackground");
            if (m_base)
                m_base->addChild(m_background, -100);
        }
    }
    if (m_avatarSprite) {
        if (m_image)
            m_image->release();
        if (m_texture)
            m_texture->release();
        m_image = nullptr;
        m_texture = nullptr;
        m_avatarSprite->setTexture(texture);
        // Back to the whole picture, since Layout may have left the rectangle cut for the previous
        // one.
        m_avatarSprite->setTextureRect(Rect(Vec2(0, 0), texture->getContentSize()));
    } else {
        m_avatarSprite = CreateNativeSpriteWithTexture(texture);
        if (m_avatarSprite) {
            m_avatarSprite->retain();
            if (m_base)
                m_base->addChild(m_avatarSprite);
        }
    }
    // Also after a scene of its own went away with the picture still held.
    if (m_avatarSprite && m_base && m_owner && !m_base->getParent())
        m_owner->AddChildLayer(m_base, 5, "");
    // The display owns one reference of each (the caller's).
    m_image = image;
    m_texture = texture;
    Layout(VisibleSize(), 1.0f);
}

void AvatarDisplay::Layout(const Size& visible, float uiScale)
{
    // Without a badge and a picture there is nothing to measure, and the layout callback is not
    // called either.
    if (!m_avatarSprite || !m_background || !m_base)
        return;
    m_base->setScale(uiScale);
    const Size badge = m_background->getContentSize();
    // Zero or less means not chosen yet. The first picture sets the scale by its height: a badge
    // 100 high, a fraction of 0.8 and a picture 160 high give 0.5. ClearAvatarDetails resets it.
    if (m_pictureScale <= 0.0f && m_avatarSprite->getContentSize().height > 0.0f)
        m_pictureScale = m_backgroundFraction * badge.height / m_avatarSprite->getContentSize().height;
    m_avatarSprite->setScale(m_pictureScale);
    // A later, larger picture keeps the first one's scale: it is cut to the
    // badge's share rather than drawn beyond the badge.
    if (m_texture && m_pictureScale > 0.0f) {
        const Size full = m_texture->getContentSize();
        // The badge's share in the picture's own pixels: with the numbers above 100 * 0.8 / 0.5 =
        // 160, so a later 300 x 300 picture shows its middle 160 x 160, starting at 70.
        const float maxWidth = badge.width * m_backgroundFraction / m_pictureScale;
        const float maxHeight = badge.height * m_backgroundFraction / m_pictureScale;
        const float w = std::min(full.width, std::floor(maxWidth + 0.5f));
        const float h = std::min(full.height, std::floor(maxHeight + 0.5f));
        m_avatarSprite->setTextureRect(Rect((full.width - w) / 2, (full.height - h) / 2, w, h));
    }
    const Rect box = engine2d::EngineUtils::boundingBoxWithChildren(m_background);
    const float u = static_cast<float>(GetNativeUIUnit(visible));
    // Leaves two units free at the side and one at the top, measured to the centre of the box:
    // 1000 x 600 with a unit of 10 and a box of 100 x 80 gives (930, 550).
    const Vec2 position(visible.width - 2 * u - box.size.width * 0.5f, visible.height - u - box.size.height * 0.5f);
    m_base->setPosition(position);
    if (m_layoutCallback)
        m_layoutCallback(box.size, position, visible);
}

void AvatarDisplay::ClearAvatarDetails(const Size& visible)
{
    // Has to run while m_avatarSprite is still set, because the test depends on it. A base added
    // through the owner is also removed through it.
    if (m_avatarSprite && m_base && m_base->getParent()) {
        if (m_owner)
            m_owner->RemoveChildLayer(m_base, true);
        else
            m_base->getParent()->removeChild(m_base, true);
    }
    if (m_base) {
        if (m_avatarSprite)
            m_base->removeChild(m_avatarSprite, true);
        if (m_background)
            m_base->removeChild(m_background, true);
    }
    // Nulling the pointer after the release makes a second clear harmless and tells ShowPicture to
    // build the sprites anew.
    auto drop = [](auto*& object) {
        if (object)
            object->release();
        object = nullptr;
    };
    drop(m_avatarSprite);
    drop(m_texture);
    drop(m_image);
    drop(m_background);
    CGLog(CGLOG_IMPORTANT, "ClearAvatarDetails: User avatar cleared");
    m_pictureScale = -1.0f;
    // A zero size tells the listener that no badge takes up room; this is sent even if nothing was
    // shown.
    if (m_layoutCallback)
        m_layoutCallback(Size(0, 0), Vec2(0, 0), visible);
}
