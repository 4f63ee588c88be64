// Game session creation and the game view: the session URL's keys, the
// session object, the queued build of the view (texture, sprite, overlays,
// test card), its layout and the vertical-sync switch. Main thread only.
#include "app/GameView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "app/CommandDispatcher.h"
#include "app/GameViewOverlays.h"
#include "app/NativeUI.h"
#include "app/SaveState.h"
#include "app/QuorvellaScene.h"
#include "core/log/CGLog.h"
#include "core/net/CGLogEventHubDestination.h"
#include "core/net/Diagnostics.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"
#include "engine/2d/Sprite.h"
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/GLProgram.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Text.h"
#include "app/SceneOverlays.h"
#include "app/touch/TouchControls.h"
#include "session/facade/NativeAC.h"

using engine2d::Size;
using engine2d::Texture2D;

namespace {

// A replacement for the client's overlays; null means use the client's own. It is only borrowed,
// so whoever sets it must keep it alive until it is set back.
GameViewOverlays* g_overlays = nullptr;

// The client's own overlays, made at first use and kept for the run (the
// nodes they make belong to the scene and go with each teardown).
GameViewOverlays& ClientOverlays()
{
    static SceneOverlays overlays(MakeHudOverlays(), MakeTouchOverlays(), MakeDebugOverlays());
    return overlays;
}

// Holds the replacement for MakeRealSession. While it is empty, CreateGameView makes a real
// session.
QuorvellaScene::SessionFactory& SessionFactoryHook()
{
    static QuorvellaScene::SessionFactory factory;
    return factory;
}

std::unique_ptr<SceneSession> MakeRealSession(const QuorvellaScene::SessionRequest& r)
{
    // The nothrow form returns null when there is no memory for the object; CreateGameView turns
    // that null into the start error N01.
    auto native = std::unique_ptr<QuorvellaConnection::NativeAC>(new (std::nothrow) QuorvellaConnection::NativeAC(
        r.url.UseWide(), r.control.UseWide(), r.challengeStyle, r.controller, r.refreshRate, r.metricsEvent));
    if (!native)
        return nullptr;
    return std::make_unique<NativeACSession>(std::move(native));
}

// Tests only that the value is not empty, so "waitForStart=false" counts as present. IsTrue below
// demands exactly "true".
bool Present(const PageValue& url, const char16_t* key) { return !url.Part(key).Empty(); }
bool IsTrue(const PageValue& url, const char16_t* key) { return url.Part(key).Use() == "true"; }

constexpr const char16_t* kScheme = u"quorvella://";
constexpr const char* kControlEditFont = "fonts/SourceSansPro-Regular.ttf";
constexpr const char* kControlEditBackground = "orb.png";
// Above the game picture (0), below the touch controls (3).
constexpr int kControlEditZOrder = 2;
constexpr const char* kTestcardFile = "testcard.png";

}  // namespace

GameViewOverlays& GetGameViewOverlays() { return g_overlays ? *g_overlays : ClientOverlays(); }
void SetGameViewOverlays(GameViewOverlays* overlays) { g_overlays = overlays; }

void QuorvellaScene::SetSessionFactory(SessionFactory factory) { SessionFactoryHook() = std::move(factory); }

// A planar texture has one byte per pixel and four times the rows, so it takes the same space as a
// four-byte one. For 1280 x 720 that is 2880 rows of 1280 bytes, or 3686400 bytes either way.
int GameTextureRows(int height, bool planar) { return planar ? 4 * height : height; }

size_t GameFrameBytes(const VideoFrameInfo& info, bool planar)
{
    // Zero stands for "no picture". The test also keeps a negative size from turning into a huge
    // one in the casts below.
    if (info.width <= 0 || info.height <= 0)
        return 0;
    const size_t bytesPerPixel = planar ? 1 : 4;
    return static_cast<size_t>(info.width) * static_cast<size_t>(GameTextureRows(info.height, planar)) *
           bytesPerPixel;
}

// Returns a texture whose reference the caller must release, or null on failure.
Texture2D* CreateGameTexture(const std::vector<uint8_t>& pixels, const VideoFrameInfo& info, bool planar)
{
    const size_t need = GameFrameBytes(info, planar);
    if (need == 0) {
        CGLog(CGLOG_ERROR, "CreateGameTexture: no picture of %d x %d", info.width, info.height);
        return nullptr;
    }
    // A buffer that does not hold the whole frame (the first frame of a
    // session, or a short one) gives a black picture rather than a read
    // past its end.
    std::vector<uint8_t> blank;
    // Points into `pixels` or into `blank`. The latter is declared outside the branch so that it
    // still exists when the texture is filled.
    const uint8_t* data = pixels.data();
    if (pixels.size() < need) {
        // An empty buffer is expected before the first frame and passes silently; only one that is
        // partly filled is logged.
        if (!pixels.empty())
            CGLog(CGLOG_ERROR, "CreateGameTexture: %zu bytes for a %d x %d frame that needs %zu", pixels.size(),
                  info.width, info.height, need);
        blank.assign(need, 0);
        data = blank.data();
    }
    auto* texture = new (std::nothrow) Texture2D();
    if (!texture)
        return nullptr;
    const auto format = planar ? Texture2D::PixelFormat::I8 : Texture2D::PixelFormat::RGBA8888;
    // The texture's height is in rows of data, but the content size stays that of the picture, so
    // a sprite made from a planar texture is not four times too tall.
    if (!texture->initWithData(data, static_cast<ssize_t>(need), format, info.width,
                               GameTextureRows(info.height, planar),
                               Size(static_cast<float>(info.width), static_cast<float>(info.height)),
                               planar ? 1 : 0)) {
        CGLog(CGLOG_ERROR, "CreateGameTexture: the texture of %d x %d could not be made", info.width, info.height);
        texture->release();
        return nullptr;
    }
    texture->setAliasTexParameters();
    return texture;
}

// Converts the decoded image to four bytes per pixel in the order blue, green, red, alpha. The
// outputs are written only after every check has passed, so a false return leaves them as they
// were.
bool TestcardPixelsFromImage(engine2d::Image& image, std::vector<uint8_t>* bgra, int* width, int* height)
{
    const int w = image.getWidth();
    const int h = image.getHeight();
    const unsigned char* data = image.getData();
    if (w <= 0 || h <= 0 || !data)
        return false;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Stays 0 for a pixel format not listed, which the check below treats as unusable.
    size_t bytesPerPixel = 0;
    switch (image.getRenderFormat()) {
    case Texture2D::PixelFormat::RGBA8888: bytesPerPixel = 4; break;
    case Texture2D::PixelFormat::RGB888: bytesPerPixel = 3; break;
    case Texture2D::PixelFormat::I8: bytesPerPixel = 1; break;
    case Texture2D::PixelFormat::AI88: bytesPerPixel = 2; break;
    default: break;
    }
    // The loop reads exactly count * bytesPerPixel bytes, so a shorter buffer must be refused
    // here; a longer one does no harm.
    if (bytesPerPixel == 0 || static_cast<size_t>(image.getDataLen()) < count * bytesPerPixel) {
        CGLog(CGLOG_ERROR, "Test card image of %d x %d in pixel format %d is not usable", w, h,
              static_cast<int>(image.getRenderFormat()));
        return false;
    }
    bgra->resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = data + i * bytesPerPixel;
        uint8_t r, g, b, a;
        // Colour formats swap red and blue: RGB 10, 20, 30 becomes 30, 20, 10, 255. Grey ones
        // repeat the first byte: 200 with alpha 128 becomes 200, 200, 200, 128. Formats without
        // alpha are opaque.
        if (bytesPerPixel >= 3) {
            r = p[0], g = p[1], b = p[2];
            a = bytesPerPixel == 4 ? p[3] : 255;
        } else {
            r = g = b = p[0];
            a = bytesPerPixel == 2 ? p[1] : 255;
        }
        uint8_t* out = bgra->data() + i * 4;
        out[0] = b, out[1] = g, out[2] = r, out[3] = a;
    }
    *width = w;
    *height = h;
    return true;
}

// What the queued build holds: the session object lives here, and only here,
// until the build stores it; a build that never runs deletes it.
struct QuorvellaScene::GameViewCapture {
    std::unique_ptr<SceneSession> session;
    PageValue url;
    PageValue control;
    Size visible;
    PageValue gameProfile;
    ~GameViewCapture()
    {
        // Once the build has moved the session out, the pointer is null and nothing happens.
        // Otherwise the session is shut down here, before the member's own destructor deletes it.
        if (session)
            session->Shutdown();
    }
};

void QuorvellaScene::InstallGameViewCommands()
{
    SetCommandHandler("createGameView", [](const std::u16string& command) {
        if (QuorvellaScene* scene = GetInstance())
            scene->CreateGameView(command);
    });
    SetCommandHandler("saveState", [](const std::u16string& command) {
        if (QuorvellaScene* scene = GetInstance())
            scene->SaveState(command);
    });
    // Asks whichever overlays are set at this moment; a replacement set later does not get its
    // commands installed by this call.
    GetGameViewOverlays().InstallCommands();
    InstallTouchCommands();
}

// Starts a session in two steps. This call refuses or accepts the request, reads the URL's keys
// into the scene and creates the session at once; the view is built later by a queued operation
// that calls BuildGameView. Every failure before the queueing leaves no session behind.
void QuorvellaScene::CreateGameView(const std::u16string& url)
{
    const PageValue page(url);
    const PageValue requestId = page.Part(u"requestId");
    // State 0 means no session is running or starting. A second request is counted as failed, and
    // the error reported for it ends the running one too.
    if (m_clientState != 0) {
        CGLog(CGLOG_ERROR,
              "Request to connect to a session - but we are already running/waiting for one: %d / '%s'. This "
              "request will be ignored. ('%s')",
              m_clientState, RedactCommandForLog(m_sessionUrl.Use()).c_str(), RedactCommandForLog(WideToUTF8(url)).c_str());
        // A double click shows here: both requests by their ids.
        CGLog(CGLOG_WARNING, "CreateGameView: request '%s' arrived while request '%s' runs; the running one ends",
              requestId.ForLog().c_str(), m_sessionRequestId.ForLog().c_str());
        ReportStartError(u"N13");
        m_sessionRequestStats.RequestFailed(requestId);
        return;
    }
    {
        // State 0 alone is not enough, since the state can be back at 0 while a build or teardown
        // is still queued. The lock is held only for this check, not while the new session is
        // made. Unlike the refusal above, this one reports no error and counts no failure.
        CReadLock lock(m_nativeLock);
        // A session still stored, still being built or still to be torn
        // down: the queued teardown would end the new one too.
        if (m_nativeAC || m_buildsPending > 0 || m_teardownsPending > 0) {
            CGLog(CGLOG_WARNING, "CreateGameView: request '%s' ignored while the last session is being cleared",
                  requestId.ForLog().c_str());
            return;
        }
    }
    m_startStallWatch.GameStarting();
    std::u16string_view withoutScheme = url;
    if (withoutScheme.compare(0, std::char_traits<char16_t>::length(kScheme), kScheme) == 0)
        withoutScheme.remove_prefix(std::char_traits<char16_t>::length(kScheme));
    m_sessionUrl = PageValue(withoutScheme);
    const Size visible = GetVisibleSize();
    m_waitForStart = false;
    m_mouseCaptured = false;
    m_mouseCaptureEngaged = false;
    m_mouseCaptureAllowed = true;

    const PageValue control = page.Part(u"control");
    const PageValue gameProfile = page.Part(u"gameProfile");
    const PageValue metricsFormat = page.Part(u"metricsFormat");
    // Without the key the format set earlier stays in force. The lock covers only the assignment.
    if (!metricsFormat.Empty()) {
        CCritSectLock lock(m_metricsLock);
        m_metricsFormat = ParseMetricsFormat(metricsFormat.Use());
    }
    m_pauseChangeTime = Now32();

    const PageValue styleValue = page.Part(u"challengeStyle");
    const std::string& style = styleValue.Use();
    // Set to 0 first, so an unknown or missing style never inherits that of the session before. An
    // unknown one is logged but does not stop the request.
    m_challengeStyle = 0;
    if (style == "intro") {
        m_challengeStyle = 1;
    } else if (style == "challenge") {
        CGLog(CGLOG_ERROR, "CreateGameView: non-compliant challengeStyle parameter 'challenge' should be 'intro'");
        m_challengeStyle = 1;
    } else if (style == "tournament") {
        m_challengeStyle = 2;
    } else if (style == "test") {
        m_challengeStyle = 3;
        m_testInputSequence.reset();
    } else if (!style.empty()) {
        CGLog(CGLOG_ERROR, "CreateGameView: invalid challengeStyle parameter (%s)",
              styleValue.ForLog().c_str());
    }
    m_role = 0;
    const PageValue role = page.Part(u"role");
    if (role.Use() == "giant")
        m_role = 1;
    else if (role.Use() == "slayer")
        m_role = 2;

    // A test session runs without sound.
    const PageValue sessionUrl = m_challengeStyle == 3 ? PageValue(page.Use() + "&noaudio=true") : page;
    m_waitForStart = Present(page, u"waitForStart");
    m_platformController.LogControllers();

    SessionRequest request;
    request.url = sessionUrl;
    request.control = control;
    request.challengeStyle = m_challengeStyle;
    // The session gets pointers to this scene's controller and wake event, so it must not be used
    // after the scene has gone.
    request.controller = &m_platformController;
    engine2d::Director* director = engine2d::Director::getInstance();
    engine2d::GLView* view = director ? director->getOpenGLView() : nullptr;
    // The rate comes from the hook if one is set, then from the view, and is 60 if there is
    // neither.
    request.refreshRate = m_refreshRate ? m_refreshRate() : (view ? view->getRefreshRate() : 60.0f);
    request.metricsEvent = &m_metricsWakeEvent;
    std::unique_ptr<SceneSession> session =
        SessionFactoryHook() ? SessionFactoryHook()(request) : MakeRealSession(request);
    m_lastMouseTime = Now32();
    // Creation can fail in two ways: a null session is reported as N01, while one that exists but
    // has an error supplies its own code and text. Both are copied out before the session is
    // deleted below.
    if (!session || session->HasError()) {
        const std::u16string code = session ? session->GetErrorCode() : u"N01";
        const std::u16string message = session ? session->GetErrorMessage() : u"Out of memory";
        CGLog(CGLOG_ERROR, "Error %s creating NativeAC: %s (%s)", WideToUTF8(code).c_str(),
              WideToUTF8(message).c_str(), RedactCommandForLog(WideToUTF8(url)).c_str());
        // Gone before the front end hears of it: its threads must not outlive the request.
        session.reset();
        ReportStartError(code);
        m_sessionRequestStats.RequestFailed(requestId);
        return;
    }
    m_sessionRequestId = requestId;
    // Must run before the event hub lines, which read the members it fills, and before the session
    // is moved into the capture.
    session->GetSessionIdentifiers(&m_server, &m_sessionId, &m_gameId, &m_userId, &m_requestId);
    if (m_eventHubDestination) {
        m_eventHubDestination->SetSessionDetails(m_gameId.Use(), m_requestId.Use(), m_sessionId.Use());
        m_eventHubDestination->SetUserID(m_userId.Use());
    }
    m_frameInvalidTimerRunning = false;
    // Set before the build is queued, because BuildGameView takes any state but 1 to mean that the
    // request failed in the meantime.
    SetClientState(1);
    const PageValue noVblank = page.Part(u"noVblank");
    // The interval is 1 only when the key is present with a value other than "true".
    // "noVblank=false" gives 1; "noVblank=true" and a missing or empty key give 0.
    SetSwapInterval(!noVblank.Empty() && noVblank.Use() != "true" ? 1 : 0);

    // Shared because the session inside can only be moved, while a lambda holding a shared_ptr can
    // still be copied. When the last copy goes without the operation having run, the capture's
    // destructor ends the session.
    auto capture = std::make_shared<GameViewCapture>();
    capture->session = std::move(session);
    capture->url = m_sessionUrl;
    capture->control = control;
    capture->visible = visible;
    capture->gameProfile = gameProfile;
    ++m_buildsPending;
    QueueSceneOperation("QuorvellaScene::CreateGameView", [capture] {
        QuorvellaScene* scene = GetInstance();
        if (!scene)
            return;  // the capture deletes the session
        // Lowered before the build rather than after it, so each early return in BuildGameView
        // leaves the count right. A count left above zero would make CreateGameView refuse every
        // later request.
        --scene->m_buildsPending;
        scene->BuildGameView(*capture);
    });
}

// Builds the view from the capture: first picture, sprite, layout, control boxes, overlays and
// test card. The session moves into m_nativeAC only near the end, and its frame callback is set
// after that, so no frame arrives at a half-built view.
void QuorvellaScene::BuildGameView(GameViewCapture& capture)
{
    if (m_clientState != 1) {
        // The request failed while its build waited (a second request, an
        // error): its teardown is queued behind this build. The session is
        // stored for it to delete, so the page hears "gameFinished", and no
        // view is made that would hide the page again.
        CWriteLock lock(m_nativeLock);
        // If another session is stored already, this one stays in the capture, whose destructor
        // shuts it down.
        if (!m_nativeAC)
            m_nativeAC = std::move(capture.session);
        return;
    }
    SceneSession& session = *capture.session;
    GameViewOverlays& overlays = GetGameViewOverlays();
    if (session.HasEngineClient())
        session.SetSaveResultCallback(&SaveStateResultCallback);
    bool planar = false;
    // Gives the size and aspect that the view is laid out with. If the buffer is empty,
    // CreateGameTexture makes a black picture of that size.
    const VideoFrameInfo info = session.WaitForVideoFrame(&m_frameBuffer, &planar, kGameFrameFormat);
    m_framePlanar = false;
    CGLog(CGLOG_IMPORTANT, "Video bitmap created");
    Texture2D* texture = CreateGameTexture(m_frameBuffer, info, false);
    m_lastFrameNumber = 0;
    CGLog(CGLOG_IMPORTANT, "Creating splash screen");
    engine2d::Sprite* sprite = texture ? CreateNativeSpriteWithTexture(texture) : nullptr;
    if (!sprite) {
        // Without a picture there is no game view: the session goes, and the
        // front end hears why.
        if (texture)
            texture->release();
        capture.session.reset();
        ReportStartError(u"N02");
        return;
    }
    // The scene holds one reference to its texture, taken over from CreateGameTexture; the one for
    // the previous session is given back first.
    if (m_gameTexture)
        m_gameTexture->release();
    m_gameTexture = texture;
    m_gameSprite = sprite;
    m_gameSprite->setName("GameTexture");
    if (m_gameProgram)
        m_gameProgram->release();
    m_gameProgram = m_gameSprite->getGLProgram();
    if (m_gameProgram) {
        // The sprite supplies the program, so the scene takes a reference of its own. The release
        // above gives it back at the next build.
        m_gameProgram->retain();
        // The renderer picks its planar shader for "planar" only.
        m_gameProgram->name = "pass";
    }
    m_frameWidth = 0;
    m_frameHeight = 0;
    // Kept for LayoutGameView without arguments, which lays the view out again when there is no
    // new frame.
    m_frameInfo = info;
    // Needs m_gameSprite to be set, since PlaceGamePicture does nothing without it. It also works
    // out m_uiScale, which the overlay context below passes on.
    LayoutGameView(info, session.GetDataDisplay());
    AddChildLayer(m_gameSprite, 0, "");

    CGLog(CGLOG_IMPORTANT, "Enabling controls");
    if (!m_waitForStart)
        hideWebview();

    const PageValue& url = capture.url;
    if (IsTrue(url, u"controlEdit"))
        BuildControlEdit(capture.control, capture.visible);
    session.SetRumble(IsTrue(url, u"rumble"));
    // A new session's sound starts at full volume once its first sound makes
    // the voices; before that there is nothing to set, and asking only logs
    // so. Another volume is asked for all the same.
    if (m_volume != 100)
        session.SetVolume(m_volume);
    m_showLagGraph = IsTrue(url, u"showLagGraph");
    // No real width truncates to -1, so the next LayoutGameView is sure to take its full path and
    // lay out the overlays, even if the window has not changed.
    if (m_showLagGraph)
        m_lastLayoutSize.width = -1.0f;
    m_showControllerDebug = IsTrue(url, u"showControllerDebug");
    // The layout above ran before these boxes existed, so they are placed now. Without controlEdit
    // this returns at once.
    LayoutControlEdit(capture.visible);

    GameViewOverlays::BuildContext context;
    context.root = this;
    context.visible = capture.visible;
    context.uiScale = m_uiScale;
    context.challengeStyle = m_challengeStyle;
    context.role = m_role;
    context.url = url;
    context.gameProfile = capture.gameProfile;
    context.controlEdit = IsTrue(url, u"controlEdit");
    context.showLagGraph = m_showLagGraph;
    context.showControllerDebug = m_showControllerDebug;
    context.gameUsesKeyboard = session.GameUsesKeyboard();
    // Looks the scene up at each event instead of capturing `this`, so a button event that comes
    // after the scene has gone does nothing.
    context.startButton = [](int event) {
        if (QuorvellaScene* scene = GetInstance())
            scene->OnStartControl(event);
    };
    overlays.Build(context);

    // The test card is optional: a missing file, a failed decode or an unusable format skips it
    // and the view is built without one. The order of the tests matters, as the pixels may be read
    // only after the file has been decoded.
    engine2d::Image* image = new (std::nothrow) engine2d::Image();
    if (image) {
        const std::string path = engine2d::FileUtils::getInstance()->fullPathFor(kTestcardFile);
        std::vector<uint8_t> bgra;
        int width = 0, height = 0;
        if (!path.empty() && engine2d::FileUtils::getInstance()->fileExists(path) && image->initWithFile(path) &&
            TestcardPixelsFromImage(*image, &bgra, &width, &height))
            session.SetTestcardImage(bgra.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        image->release();
    }

    // A refused session is moved out here so that its Shutdown runs after the write lock has been
    // released, not while other users of m_nativeLock wait for it.
    std::unique_ptr<SceneSession> leftOver;
    {
        CWriteLock lock(m_nativeLock);
        if (m_nativeAC) {
            CGLog(CGLOG_CRITICAL,
                  "CreateGameView: A session has sprung into life while I was making one. This will make a "
                  "tremendous mess and should never happen, but aborting new session and leaving old session alone");
            leftOver = std::move(capture.session);
        } else {
            m_nativeAC = std::move(capture.session);
        }
    }
    if (leftOver) {
        leftOver->Shutdown();
        return;
    }
    CReadLock lock(m_nativeLock);
    // Tested again because the write lock was given up before the read lock was taken, and the
    // pointer could have changed in between.
    if (m_nativeAC) {
        // Last: only now may the engine thread reach the scene.
        m_nativeAC->SetVideoFrameCallback(&QuorvellaScene::newFrameAvailable, 0);
        CGLog(CGLOG_V_IMPORTANT, "CreateGameView: Native game session created");
    }
}

void QuorvellaScene::LayoutGameView()
{
    // Passes null for the data display, which the overlays then receive in their Layout call if
    // the size has changed.
    if (m_gameSprite)
        LayoutGameView(m_frameInfo, nullptr);
}

void QuorvellaScene::LayoutGameView(const VideoFrameInfo& info, CCGDataDisplay* dataDisplay)
{
    const Size visible = GetVisibleSize();
    if (!getContentSize().equals(visible))
        setContentSize(visible);
    PlaceGamePicture(visible, info);
    // Compares whole units, so a change from 1280.2 to 1280.9 does not lay out the controls again.
    // The picture itself has already been placed above on every call.
    if (std::trunc(visible.width) != std::trunc(m_lastLayoutSize.width) ||
        std::trunc(visible.height) != std::trunc(m_lastLayoutSize.height)) {
        // With a reference height of 1080, a height of 720 gives about 0.67, while 1000 gives
        // about 0.93 and is rounded to 1 below. A reference of zero gives 1. The scale must be
        // settled before the overlays are laid out with it.
        m_uiScale = m_referenceHeight > 0 ? visible.height / m_referenceHeight : 1.0f;
        // Sizes near the reference keep the artwork's own pixels.
        if (m_uiScale > 0.9f && m_uiScale < 1.1f)
            m_uiScale = 1.0f;
        LayoutControlEdit(visible);
        GetGameViewOverlays().Layout(visible, m_uiScale, dataDisplay);
        m_lastLayoutSize = visible;
    }
    const Size frame = GetNativeUIParameters()->GetFrameSize();
    // Converts from the visible size to the frame's: a frame 2160 high over a visible height of
    // 1080 gives a scale of 2.
    if (m_nativeNode && visible.height > 0)
        m_nativeNode->setScale(frame.height / visible.height);
}

void QuorvellaScene::PlaceGamePicture(const Size& visible, const VideoFrameInfo& info)
{
    if (!m_gameSprite || info.width <= 0 || info.height <= 0)
        return;
    Size area = visible;
    const float keyboardTop = GetGameViewOverlays().KeyboardTop(visible);
    // The keyboard narrows the area only when its top lies within the view; a negative value
    // leaves the whole view to the picture. The value serves as the height of the area that
    // remains above the keyboard.
    if (keyboardTop >= 0 && visible.height > keyboardTop)
        area = Size(visible.width, keyboardTop);
    // The aspect, not the pixel width, decides the shape. A 1440 x 1080 frame of aspect 16:9
    // counts as 1920 wide; in a 1280 x 720 area both scales are 0.667.
    const double geometryWidth = static_cast<double>(info.aspect) * info.height;
    const double scaleX = area.width / geometryWidth;
    const double scaleY = static_cast<double>(area.height) / info.height;
    const double scale = std::min(scaleY, scaleX);
    // Static, so the line is logged only when the visible size changes, not on every layout.
    static Size lastVisible(-1.0f, -1.0f);
    if (!lastVisible.equals(visible)) {
        engine2d::Director* director = engine2d::Director::getInstance();
        const Size pixels = director ? director->getWinSizeInPixels() : Size();
        CGLog(CGLOG_IMPORTANT,
              "Game View Dimensions: Visible Size %f x %f, Screen size %f x %f, geometry %f x %d, scale %f, %f, "
              "pixels %f x %f, using %f",
              visible.width, visible.height, area.width, area.height, geometryWidth, info.height, scaleX, scaleY,
              pixels.width, pixels.height, scale);
        lastVisible = visible;
    }
    // The horizontal scale also stretches the stored pixels to the aspect: in the example above
    // 1920 / 1440 * 0.667 is 0.889, and 1440 * 0.889 is 1280. Using the smaller of the two scales
    // keeps the whole picture inside the area.
    m_gameSprite->setScale(static_cast<float>(geometryWidth / info.width * scale), static_cast<float>(scale));
    // The area sits at the top of the view. With a height of 720 and a keyboard top of 400, the
    // centre is at 720 - 200 = 520.
    m_gameSprite->setPosition(area.width * 0.5f, visible.height - area.height * 0.5f);
}

void QuorvellaScene::SetSwapInterval(int interval)
{
    QueueSceneOperation("QuorvellaScene::SetSwapInterval", [interval] {
        QuorvellaScene* scene = GetInstance();
        if (!scene)
            return;
        // Starts from strategy 1, the session's sync delay, and changes to 2, the blank period,
        // only if the interval turns out not to be positive.
        scene->m_redrawStrategy = 1;
        if (interval == 0)
            CGLog(CGLOG_IMPORTANT, "SetSwapInterval : Disable vsync requested");
        engine2d::Director* director = engine2d::Director::getInstance();
        engine2d::GLView* view = director ? director->getOpenGLView() : nullptr;
        int result = interval;
        if (view) {
            view->setSwapInterval(static_cast<uint8_t>(interval));
            // The view's answer, not the request, decides the strategy, since a requested interval
            // need not take effect. Without a view the request itself is used.
            result = view->getSwapInterval();
        }
        if (result > 0) {
            CGLog(CGLOG_IMPORTANT, "SetSwapInterval : reporting vsync enabled with swapInterval of %d", result);
        } else {
            CGLog(CGLOG_IMPORTANT,
                  "SetSwapInterval : reporting vsync disabled - setting redraw strategy as appropriate");
            scene->m_redrawStrategy = 2;
        }
        // Keeps the interval asked for, even if the view reported another; the edit box shows this
        // value as well.
        scene->m_swapInterval = interval;
        if (scene->m_swapIntervalEditBox)
            scene->m_swapIntervalEditBox->setText(std::to_string(interval).c_str());
    });
}

void QuorvellaScene::BuildControlEdit(const PageValue& control, const Size& visible)
{
    // Clears boxes left from an earlier build, so that there is never more than one set in the
    // scene.
    RemoveControlEdit();
    // Readable on large screens without crowding small ones.
    const int fontSize = visible.width > 2100 ? 36 : visible.width > 1500 ? 24 : 14;
    m_inputStringEditBox = engine2d::ui::EditBox::create(Size(1000, 100), kControlEditBackground);
    m_inputStringValidationText = engine2d::ui::Text::create("Loaded Control String", kControlEditFont, fontSize);
    m_swapIntervalEditBox = engine2d::ui::EditBox::create(Size(1000, 50), kControlEditBackground);
    if (!m_inputStringEditBox || !m_inputStringValidationText || !m_swapIntervalEditBox) {
        CGLog(CGLOG_ERROR, "controlEdit: the edit boxes could not be made");
        // All three or none: with the pointers null, LayoutControlEdit returns at once and
        // OnEditBoxReturn matches no box.
        m_inputStringEditBox = nullptr;
        m_inputStringValidationText = nullptr;
        m_swapIntervalEditBox = nullptr;
        return;
    }
    m_inputStringEditBox->setFontName(kControlEditFont);
    m_inputStringEditBox->setFontSize(fontSize);
    m_inputStringEditBox->setInputMode(0);
    m_inputStringEditBox->setDelegate(this);
    m_inputStringEditBox->setName("InputStringEditBox");
    m_inputStringEditBox->setText(control.Use().c_str());
    m_inputStringValidationText->setName("InputStringValidationText");
    m_swapIntervalEditBox->setFontName(kControlEditFont);
    m_swapIntervalEditBox->setFontSize(fontSize);
    m_swapIntervalEditBox->setInputMode(2);
    m_swapIntervalEditBox->setDelegate(this);
    m_swapIntervalEditBox->setName("SwapIntervalEditBox");
    // Only a starting place; LayoutControlEdit moves the box once the others have been positioned.
    m_swapIntervalEditBox->setPosition(0, -200);
    m_swapIntervalEditBox->setText(std::to_string(m_swapInterval).c_str());
    AddChildLayer(m_inputStringEditBox, kControlEditZOrder, "");
    AddChildLayer(m_inputStringValidationText, kControlEditZOrder, "");
    AddChildLayer(m_swapIntervalEditBox, kControlEditZOrder, "");
}

void QuorvellaScene::RemoveControlEdit()
{
    // The casts give the list one element type; the members have different classes, and the loop
    // needs them as plain nodes.
    for (engine2d::Node* node : {static_cast<engine2d::Node*>(m_inputStringEditBox),
                                 static_cast<engine2d::Node*>(m_inputStringValidationText),
                                 static_cast<engine2d::Node*>(m_swapIntervalEditBox)}) {
        if (node)
            RemoveChildLayer(node, true);
    }
    // Cleared after removal so that no later layout or edit event works with a removed node.
    m_inputStringEditBox = nullptr;
    m_inputStringValidationText = nullptr;
    m_swapIntervalEditBox = nullptr;
}

void QuorvellaScene::LayoutControlEdit(const Size& visible)
{
    if (!m_inputStringEditBox || !m_inputStringValidationText)
        return;
    // Stacks the boxes down from the top, each placed by its centre. With a view 1080 high and
    // heights of 100, 100 and 50, the centres are at 1030, 930 and 855.
    const Size box = m_inputStringEditBox->getContentSize();
    m_inputStringEditBox->setPosition(box.width * 0.5f, visible.height - box.height * 0.5f);
    m_inputStringValidationText->setContentSize(Size(1000, 100));
    const Size text = m_inputStringValidationText->getContentSize();
    m_inputStringValidationText->setPosition(text.width * 0.5f + 20,
                                             m_inputStringEditBox->getPositionY() - box.height * 0.5f -
                                                 text.height * 0.5f);
    if (m_swapIntervalEditBox) {
        const Size swap = m_swapIntervalEditBox->getContentSize();
        m_swapIntervalEditBox->setPosition(swap.width * 0.5f + 20, m_inputStringValidationText->getPositionY() -
                                                                      text.height * 0.5f - swap.height * 0.5f);
    }
}

void QuorvellaScene::OnEditBoxReturn(engine2d::ui::EditBox* box)
{
    if (!box)
        return;
    // The box is recognised by its pointer, so an event from one that has since been replaced is
    // ignored.
    if (box == m_inputStringEditBox) {
        ApplyInputMapEdit(box, m_inputStringValidationText);
    } else if (box == m_swapIntervalEditBox) {
        const std::string text = box->getText();
        // Text that does not start with a number reads as 0, which asks for vertical sync to be
        // switched off.
        const int interval = static_cast<int>(std::strtoul(text.c_str(), nullptr, 10));
        CGLog(CGLOG_IMPORTANT, "Edit Box: Updating vsync to '%d'", interval);
        SetSwapInterval(interval);
    }
}

void QuorvellaScene::OnStartControl(int event)
{
    // Held to the end of the call, so that the session cannot be replaced under the write lock
    // while it is in use here.
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC)
        return;
    // Event 0 is the press and holds start down; any other value lets go of it. Only event 1 also
    // sends the tap below.
    m_nativeAC->SetAlternateStartPressed(event == 0);
    // A touch has no held start of its own for the game to read: the release
    // taps start at the input target, as a short pad press would.
    if (event == 1)
        m_nativeAC->RequestStartTap();
}
