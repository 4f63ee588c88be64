#pragma once
// The player's avatar at the top right of the game view: a picture sent by
// the front end as Base64 of a PNG or JPEG file, cut to a circle and drawn
// on a badge. Main thread only, but for the picture's preparation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/PreparedCalls.h"
#include "core/text/PageValue.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"

class NativeUIRoot;
namespace engine2d {
class Image;
class Node;
class Sprite;
class Texture2D;
}  // namespace engine2d

// Makes the pixels outside the circle of radius height / 2 around the
// picture's centre transparent black; rows of exactly 4 x width bytes.
void CutCircle(uint8_t* pixels, int width, int height);

// An avatar read as far as it can be off the main thread: its picture
// decoded and cut to a circle, or why not. The picture's texture is made on
// the main thread, which alone draws.
struct PreparedAvatar : PreparedCall {
    ~PreparedAvatar() override;
    engine2d::Image* image = nullptr;  // owned (one reference) until shown
    bool clear = false;                // no picture: the badge goes
    std::vector<std::pair<int, std::string>> afterClear;  // lines after the badge went
};
// Any thread: the Base64 text read into a picture (PrepareAvatar) or
// "updateUserDetails"'s whole text, its "avatar" parameter read so
// (PrepareAvatarCommand, the command's preparer).
std::shared_ptr<PreparedAvatar> PrepareAvatar(const PageValue& avatar);
std::shared_ptr<PreparedCall> PrepareAvatarCommand(const std::u16string& command);

// What the header of an avatar file says, before anything is decoded.
enum class AvatarCheck { Ok, NotPngOrJpeg, BadHeader, TooLarge, UnsupportedColour };
AvatarCheck CheckAvatarHeader(const uint8_t* data, size_t length, int* width, int* height);

class AvatarDisplay {
public:
    // The Base64 text and the decoded picture are capped before decoding.
    static constexpr size_t kMaxDecodedBytes = 2u << 20;
    static constexpr int kMaxSide = 1024;

    using LayoutCallback =
        std::function<void(const engine2d::Size& size, const engine2d::Vec2& position, const engine2d::Size& visible)>;

    explicit AvatarDisplay(NativeUIRoot* owner);
    ~AvatarDisplay();
    AvatarDisplay(const AvatarDisplay&) = delete;
    AvatarDisplay& operator=(const AvatarDisplay&) = delete;

    void SetOwner(NativeUIRoot* owner) { m_owner = owner; }
    void SetLayoutCallback(LayoutCallback callback) { m_layoutCallback = std::move(callback); }
    // Prepares and shows the picture here (tests, and a text that came whole).
    bool UpdateUserDetails(const PageValue& avatar);
    // Shows a prepared picture, or clears the badge as its preparation says;
    // its own lines were logged. True when a picture is shown.
    bool ShowPreparedAvatar(PreparedAvatar& prepared);
    void ClearAvatarDetails(const engine2d::Size& visible);
    void Layout(const engine2d::Size& visible, float uiScale);
    void Show();
    void Hide();

    engine2d::Node* GetBase() const { return m_base; }
    engine2d::Sprite* GetAvatarSprite() const { return m_avatarSprite; }
    engine2d::Sprite* GetBackground() const { return m_background; }
    engine2d::Image* GetImage() const { return m_image; }
    float GetPictureScale() const { return m_pictureScale; }

private:
    void ShowPicture(engine2d::Image* image, engine2d::Texture2D* texture);
    engine2d::Size VisibleSize() const;

    NativeUIRoot* m_owner;
    LayoutCallback m_layoutCallback;
    engine2d::Image* m_image = nullptr;
    engine2d::Texture2D* m_texture = nullptr;
    engine2d::Sprite* m_avatarSprite = nullptr;
    engine2d::Sprite* m_background = nullptr;
    engine2d::Node* m_base = nullptr;
    float m_backgroundFraction = 0.85f;
    float m_pictureScale = -1.0f;
};
