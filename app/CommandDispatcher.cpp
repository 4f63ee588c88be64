#include "app/CommandDispatcher.h"

#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/FrontEndMessages.h"
#include "app/QuorvellaScene.h"
#include "app/ShellServices.h"
#include "app/Translations.h"
#include "app/hud/AvatarDisplay.h"
#include "core/log/CGLog.h"
#include "core/log/CGLogDropSummary.h"
#include "core/os/osa_time.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/text/CommandRedaction.h"
#include "core/text/Hashes.h"
#include "core/text/StringUtils.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"

std::atomic<bool> frontEndStarted{false};

namespace {

// The log's bound on the page's commands (one per process, reset with the handlers).
std::unique_ptr<CGLogDropSummary>& CommandLines();

// The commands known by their text: hashed the same way as the others.
constexpr uint32_t HashDJB2Literal(const char* text)
{
    uint32_t hash = 5381;
    for (; *text; ++text)
        hash = hash * 33 + static_cast<unsigned char>(*text);
    return hash;
}

// What a session's address (its session object), an input map or a
// clipboard's text may reasonably hold.
constexpr size_t kLongCommandBytes = 64 * 1024;
// Read where the call arrives, whatever its size (the binding's own bound
// holds): a log line by its own shaping, the others by their preparers.
constexpr size_t kPreparedBytes = std::numeric_limits<size_t>::max();

const std::vector<CommandRow> kTable = {
    {"createGameView", {0xecb916b2, 0x4bc3c803, 0x66d6bf40}, false, kLongCommandBytes},
    {"requestGameStart", {0x7972c154, 0x79844d74}},
    {"endGame", {0xa274b55d, 0xa286417d}},
    {"initFrontEnd", {0x1ee627a8}},
    {"changeInputMap", {0x0ba34f2d}, false, kLongCommandBytes},
    {"configureInterface", {0x1b4609ff}},
    {"saveState", {0x2087659c}},
    {"setViewMode", {0x2b49ed38}},
    {"customerInfoRequest", {0x1a9f4e97}},
    {"makePurchase", {0xd4732baa}},
    {"catalogueRequest", {0xe0678d0e}},
    {"requestPlatformLogin", {0xc5cbc18a}},
    {"requestPlatformToken", {0xc65c9612}},
    {"sessionRequestMade", {0xef32fe02}},
    {"sessionRequestCancelled", {0xa60399f5}},
    {"sessionRequestFailed", {0x9ed1375f}},
    {"controllersGrabbed", {0x72538c9f}},
    {"controllersReleased", {0xee7be924}},
    {"hideVirtualKeyboard", {0x8c5b25fc}},
    {"enableTypingMode", {0x92b38643}},
    {"injectControl", {0x94b445ea}},
    {"keyRelease", {0xbc4efdce}},
    {"addTVRemoteNames", {0xbc9e069f}},
    {"addGamepadMapping", {0xbffdddb0}},
    {"setLanguage", {0xc05df0ff}},
    {"copyToClipboard", {0x74ec26fa}, false, kLongCommandBytes},
    {"setStoredValue", {0x7d7e2606}},
    {"clearStoredValue", {0x78414ce1}},
    {"loggingConfig", {0xaf7c6ef5}},
    {"eventHubMetrics", {0xe6145ac5}},
    {"translationDictionaries", {0xb017071d}, false, kPreparedBytes, PrepareTranslationDictionaries},
    {"notification", {0xe9724bd4}},
    {"socialShare", {0xc6583cda}},
    {"openURL", {0xa90caad1}},
    {"updateUserDetails", {0xf5225fb4}, false, kPreparedBytes, PrepareAvatarCommand},
    {"updateTournamentPosition", {0xca5fc811}},
    {"measureBandwidth", {0x6cf55453}},
    {"clearCache", {0x52b4bf67}},
    {"loggingTest", {0x49c879d3}},
    {"bringToFront", {0xd102232a}},
    {"quit", {0xce3ad1af}},
    {"clearHomeButtonPending", {0xd687f0ea}},
    {"crash", {0x60c7b32e}},
    {"userLogout", {0xaa06137a}},
    {"subscribePushGroups", {0x012e0dfb}},
    {"unsubscribePushGroups", {0x3d17531e}},
    {"resetPushNotifications", {0x301cb4f2}},
    {"enableDeviceNotifications", {0xca9e220a}},
    {"disableScreenCapture", {0xf88f8914}},
    {"runTestGame", {0x3a37f406, 0x3a498026}},
    {"deprecatedCommand", {0x2b7c0ae4, 0x72a74ba9, 0xc770f7c3}},
    {"ignoredCommand", {0x31f036d9, 0x3a9e70e4, 0x4fff78a7, 0x7d31825a, 0xe7766ea9}},
    {"logMessage", {HashDJB2Literal("quorvella://logMessage")}, false, kPreparedBytes},
    {"updateNativeLocalStorage", {HashDJB2Literal("quorvella://updateNativeLocalStorage")}},
    // The offline page's "Try again": the client loads its own front end's root.
    {"retryFrontEnd", {HashDJB2Literal("quorvella://retryFrontEnd")}, true},
};

const std::map<uint32_t, const CommandRow*>& HashIndex()
{
    static const std::map<uint32_t, const CommandRow*> index = [] {
        std::map<uint32_t, const CommandRow*> out;
        for (const CommandRow& row : kTable)
            for (uint32_t hash : row.hashes)
                out.emplace(hash, &row);
        return out;
    }();
    return index;
}

const CommandRow* RowForHash(uint32_t hash)
{
    auto it = HashIndex().find(hash);
    return it == HashIndex().end() ? nullptr : it->second;
}

void PushServiceReply() { SendPushServiceDetails("none", "unsupported", "", "unsupported"); }

void NotInThisBuild(const char* name)
{
    CGLog(CGLOG_WARNING, "Command %s is not taken by this client build", name);
}

void OnRequestGameStart(const std::u16string&)
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene)
        return;
    const int state = scene->m_clientState;
    switch (state) {
    case 2: case 3: case 4: case 5: case 7:
        scene->hideWebview();
        scene->startGame();
        break;
    case 0: case 1: case 6: case 8:
        CGLog(CGLOG_ERROR,
              "requestGameStart: received start request, but it makes no sense in this context (%d). Explore why "
              "you're asking.",
              state);
        break;
    default:
        CGLog(CGLOG_CRITICAL, "requestGameStart: Unimplemented case statement");
        break;
    }
}

void LoggingTest()
{
    CGLog(CGLOG_MAXIMUM, "Begin Logging Message Test");
    for (int level = 0; level <= 8; ++level)
        CGLog(level, "Test Log Message Level: %d / %s", level, CGLogLevelName(level));
    CGLog(CGLOG_MAXIMUM, "End Logging Message Test : Issued %d messages at increasing log levels", 9);
    CGLogDebugDetails();
}

std::map<std::string, CommandHandler> DefaultHandlers()
{
    std::map<std::string, CommandHandler> h;
    for (const CommandRow& row : kTable) {
        const char* name = row.name;
        h[name] = [name](const std::u16string&) { NotInThisBuild(name); };
    }
    auto scene = [] { return QuorvellaScene::GetInstance(); };
    h["logMessage"] = [](const std::u16string&) {};   // ran before the scene test
    h["updateNativeLocalStorage"] = [](const std::u16string&) {};
    h["requestGameStart"] = OnRequestGameStart;
    h["endGame"] = [scene](const std::u16string&) {
        if (QuorvellaScene* s = scene())
            s->endGame();
    };
    h["keyRelease"] = [scene](const std::u16string&) {
        if (QuorvellaScene* s = scene())
            s->BackAction();
    };
    h["initFrontEnd"] = [scene](const std::u16string&) {
        frontEndStarted.store(true);
        if (QuorvellaScene* s = scene())
            s->SendInitMessage();
    };
    h["controllersGrabbed"] = [scene](const std::u16string&) {
        frontEndStarted.store(true);
        if (QuorvellaScene* s = scene())
            s->SendControllersStatus(u"grabbed");
    };
    h["controllersReleased"] = [scene](const std::u16string&) {
        frontEndStarted.store(false);
        if (QuorvellaScene* s = scene())
            s->SendControllersStatus(u"released");
    };
    h["clearCache"] = [](const std::u16string&) {
        GetShellServices().ClearCacheOnExit(true);
        CGLog(CGLOG_INFO, "ClearCache: Will clear web cache on exit");
    };
    h["loggingTest"] = [](const std::u16string&) { LoggingTest(); };
    h["bringToFront"] = [](const std::u16string&) {
        CGLog(CGLOG_IMPORTANT, "bringToFront called after returning from URL");
        engine2d::Director* director = engine2d::Director::getInstance();
        if (engine2d::GLView* view = director ? director->getOpenGLView() : nullptr)
            view->focusWindow();
    };
    h["retryFrontEnd"] = [scene](const std::u16string&) {
        if (QuorvellaScene* s = scene())
            s->RetryFrontEnd();
    };
    h["quit"] = [](const std::u16string&) {
        if (engine2d::Director* director = engine2d::Director::getInstance())
            director->end();
    };
    h["clearHomeButtonPending"] = [scene](const std::u16string&) {
        if (QuorvellaScene* s = scene())
            s->m_quitRequested = false;
    };
    h["crash"] = [](const std::u16string&) {
#ifdef NDEBUG
        // A page must not be able to end a player's client.
        CGLog(CGLOG_ERROR, "Crash requested by the front end; ignored in release builds");
#else
        CGLog(CGLOG_CRITICAL, "Crash requested by the front end");
        std::abort();
#endif
    };
    h["userLogout"] = [](const std::u16string&) {
        CGLog(CGLOG_IMPORTANT, "User logout noted. Don't need to do anything now, but might one day.");
    };
    h["subscribePushGroups"] = [](const std::u16string&) {
        CGLog(CGLOG_WARNING, "Subscribing to push groups not yet supported");
        PushServiceReply();
    };
    h["unsubscribePushGroups"] = [](const std::u16string&) {
        CGLog(CGLOG_WARNING, "Unsubscribing from push groups not yet supported");
        PushServiceReply();
    };
    h["resetPushNotifications"] = [](const std::u16string&) {
        CGLog(CGLOG_WARNING, "Resetting push notifications not yet supported");
        PushServiceReply();
    };
    h["enableDeviceNotifications"] = [](const std::u16string&) {
        CGLog(CGLOG_WARNING, "You can't enable device notifications on non-Android platforms");
        PushServiceReply();
    };
    h["disableScreenCapture"] = [](const std::u16string&) {
        CGLog(CGLOG_WARNING, "Disabling screen capture requested, but not supported on this platform");
    };
    h["runTestGame"] = [](const std::u16string&) { CGLog(CGLOG_ERROR, "Cannot run test game in live build"); };
    h["deprecatedCommand"] = [](const std::u16string& text) {
        CGLog(CGLOG_WARNING, "Deprecated quorvella command: '%s'", RedactCommandForLog(WideToUTF8(text)).c_str());
    };
    h["ignoredCommand"] = [](const std::u16string&) {};
    return h;
}

std::map<std::string, CommandHandler>& Handlers()
{
    static std::map<std::string, CommandHandler> handlers = DefaultHandlers();
    return handlers;
}

}  // namespace

const std::vector<CommandRow>& CommandTable() { return kTable; }

const char* CommandNameForHash(uint32_t hash)
{
    const CommandRow* row = RowForHash(hash);
    return row ? row->name : nullptr;
}

void SetCommandHandler(const std::string& name, CommandHandler handler) { Handlers()[name] = std::move(handler); }

void ResetCommandHandlers()
{
    Handlers() = DefaultHandlers();
    ResetCommandLogBound();
    PreparedCalls::Forget();
}

void ResetCommandLogBound() { CommandLines().reset(); }

int LogLevelFromName(const std::string& name)
{
    static const std::map<std::string, int> kLevels = {{"FATAL", 8}, {"ERROR", 7}, {"WARN", 6},
                                                       {"INFO", 4},  {"DEBUG", 2}, {"TRACE", 1}};
    auto it = kLevels.find(name);
    return it == kLevels.end() ? 4 : it->second;
}

namespace {

// The parameter a shaped logMessage carries the size of the message it was
// cut from in (the page's own is dropped in shaping).
constexpr char16_t kWholeMessageBytes[] = u"messageBytes";

// The longest start of the text within `most` bytes that ends on a
// character's boundary.
size_t CharactersWithin(const std::string& text, size_t most)
{
    if (text.size() <= most)
        return text.size();
    size_t keep = most;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    return keep;
}

const char* LevelNameForPage(int level)
{
    switch (level) {
    case 8: return "FATAL";
    case 7: return "ERROR";
    case 6: return "WARN";
    case 2: return "DEBUG";
    case 1: return "TRACE";
    default: return "INFO";
    }
}

const uint32_t kLogMessageHash = HashDJB2Literal("quorvella://logMessage");

// The shaper reads the page's text where it arrives without a copy of the
// whole in UTF-16 or decoded: it mirrors, byte by byte, what the main thread
// makes of it (GetURLParameter's search, URLDecode, and UTF8ToWide's
// U+FFFD for each malformed sequence), so the shaped command logs the line
// the whole text would.

// The raw (still encoded) value of "name=", found where GetURLParameter
// finds a key; empty when absent.
std::string_view RawParameter(std::string_view text, std::string_view name)
{
    const std::string needle = std::string(name) + "=";
    const auto keyStart = [text](size_t pos) {
        if (pos == 0 || text[pos - 1] == '&' || text[pos - 1] == '?')
            return true;
        return pos >= 3 && text.substr(pos - 3, 3) == "://" && text.find("://") == pos - 3 &&
               text.find_first_of("?&=") > pos;
    };
    size_t pos = text.find(needle);
    while (pos != std::string_view::npos && !keyStart(pos))
        pos = text.find(needle, pos + 1);
    if (pos == std::string_view::npos)
        return {};
    const size_t start = pos + needle.size();
    const size_t end = text.find('&', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Bytes one at a time: as they are, or URL-decoded as URLDecode decodes.
class ByteSource {
public:
    ByteSource(std::string_view text, bool decode) : m_text(text), m_decode(decode) {}
    bool Next(unsigned char& byte)
    {
        if (m_at >= m_text.size())
            return false;
        if (m_decode && m_text[m_at] == '%' && m_at + 2 < m_text.size()) {
            const int high = HexValue(m_text[m_at + 1]), low = HexValue(m_text[m_at + 2]);
            if (high >= 0 && low >= 0) {
                byte = static_cast<unsigned char>(high * 16 + low);
                m_at += 3;
                return true;
            }
        }
        byte = static_cast<unsigned char>(m_text[m_at++]);
        return true;
    }
    // Passes the run of plain bytes ahead (ASCII, and no escape), each a
    // character of its own, and gives how many: a page's long text is read
    // at the speed of a copy.
    size_t SkipPlain()
    {
        const size_t from = m_at;
        while (m_at < m_text.size() && static_cast<unsigned char>(m_text[m_at]) < 0x80 &&
               !(m_decode && m_text[m_at] == '%'))
            ++m_at;
        return m_at - from;
    }

private:
    std::string_view m_text;
    bool m_decode;
    size_t m_at = 0;
};

// One character as UTF8ToWide reads it: its bytes, and whether they are
// well formed (else it reads as U+FFFD). A sequence ends at its first stray
// byte, which goes with it.
struct Character {
    char bytes[4];
    size_t size = 0;
    bool wellFormed = false;
    std::string_view Read() const
    {
        return wellFormed ? std::string_view(bytes, size) : std::string_view("\xEF\xBF\xBD", 3);
    }
};

bool NextCharacter(ByteSource& in, Character& character)
{
    unsigned char lead;
    if (!in.Next(lead))
        return false;
    character.bytes[0] = static_cast<char>(lead);
    character.size = 1;
    character.wellFormed = lead < 0x80;
    if (lead < 0x80)
        return true;
    char32_t cp;
    const int following = UTF8Lead(lead, &cp);
    if (following < 0)
        return true;
    for (int k = 0; k < following; ++k) {
        unsigned char next;
        if (!in.Next(next))
            return true;
        character.bytes[character.size++] = static_cast<char>(next);
        if ((next & 0xC0) != 0x80)
            return true;
        cp = (cp << 6) | (next & 0x3F);
    }
    character.wellFormed = UTF8WellFormed(cp, following);
    return true;
}

// The URL-encoded text as the main thread reads it (decoded, malformed
// sequences as U+FFFD): its first whole characters within `keep` bytes go
// to `kept`; gives its whole length.
size_t ReadAsTheMainThread(std::string_view text, size_t keep, std::string& kept)
{
    ByteSource in(text, true);
    Character character;
    size_t total = 0;
    bool full = false;
    for (;;) {
        if (full)
            total += in.SkipPlain();
        if (!NextCharacter(in, character))
            return total;
        const std::string_view read = character.Read();
        total += read.size();
        if (!full && kept.size() + read.size() <= keep)
            kept.append(read);
        else
            full = true;
    }
}

bool IsWellFormed(std::string_view text)
{
    ByteSource in(text, false);
    Character character;
    for (;;) {
        in.SkipPlain();
        if (!NextCharacter(in, character))
            return true;
        if (!character.wellFormed)
            return false;
    }
}

// A level's name is five letters at most, three bytes each when encoded.
constexpr size_t kLongestLevelText = 15;

void ShapeLogMessage(std::string& command)
{
    // Malformed text (rare) is read as the main thread would read it first:
    // a stray byte taken with a broken sequence may be a separator.
    if (!IsWellFormed(command))
        command = WideToUTF8(UTF8ToWide(command));
    const std::string_view levelText = RawParameter(command, "level");
    const int level =
        LogLevelFromName(levelText.size() > kLongestLevelText ? std::string() : WideToUTF8(UTF8ToWide(URLDecode(levelText))));
    std::string shaped = std::string("quorvella://logMessage?level=") + LevelNameForPage(level);
    if (!CGLogIsLevelEnabled(level)) {
        command = std::move(shaped);
        return;
    }
    const std::string_view text = RawParameter(command, "message");
    const bool sizeNamed = !RawParameter(command, WideToUTF8(kWholeMessageBytes)).empty();
    // Decoded, a byte of the text is one byte at most, and U+FFFD three.
    if (text.size() * 3 <= kMaxUILineBytes && !sizeNamed)
        return;  // as it came
    std::string message;
    const size_t whole = ReadAsTheMainThread(text, kMaxUILineBytes, message);
    if (whole <= kMaxUILineBytes && !sizeNamed)
        return;
    shaped += "&message=" + URLEncode(message);
    if (whole > message.size())
        shaped += "&" + WideToUTF8(kWholeMessageBytes) + "=" + std::to_string(whole);
    command = std::move(shaped);
}

}  // namespace

void ShapeProtocolCommand(std::string& command)
{
    const uint32_t hash = HashDJB2Command(command.c_str());
    const CommandRow* row = RowForHash(hash);
    if (hash == kLogMessageHash)
        ShapeLogMessage(command);
    else if (!row)
        command.resize(CharactersWithin(command, kMaxUILineBytes));
    else if (command.size() > row->maxBytes)
        command = ShapedCommand(command, kRefusedCallKey, command.size());
    else if (row->prepare)
        command = ShapedCommand(command, kPreparedCallKey,
                                PreparedCalls::Keep(row->name, row->prepare(UTF8ToWide(command))));
}

void HandleUILogMessage(const std::u16string& command)
{
    const int level = LogLevelFromName(WideToUTF8(GetURLParameter(command, u"level")));
    if (!CGLogIsLevelEnabled(level))
        return;
    const std::string message = WideToUTF8(GetURLParameter(command, u"message"));
    // The page's own lines are worth more than a command's text, within
    // reason (kMaxUILineBytes); a message cut where the call arrived came
    // with the whole one's size. The page may log what it was given (a deep
    // link, its own address): an address in its line is shown as every log
    // line shows one, and a value the start-up line masked is masked here.
    const int whole = GetURLParameterInt(command, kWholeMessageBytes, 0);
    CGLog(level, "UI : %s",
          MaskPageTextForLog(message, kMaxUILineBytes, whole > 0 ? static_cast<size_t>(whole) : 0).c_str());
}

namespace {

void HandleCommand(const std::string& command, uint32_t hash);

std::unique_ptr<CGLogDropSummary>& CommandLines()
{
    static std::unique_ptr<CGLogDropSummary> lines;
    if (!lines)
        lines = std::make_unique<CGLogDropSummary>("Front-end commands", kCommandLinesPerSecond);
    return lines;
}

}  // namespace

void handleProtocolCommand(const std::string& command)
{
    // A page in a loop must not fill the disk: a command kind's lines go out
    // for its first calls in a second and are counted after that, and a
    // kind's bad calls are summarised like a server's bad packets.
    CGLogDropSummary& lines = *CommandLines();
    lines.ShouldHold(osa_get_monotonic_ms());
    const uint32_t hash = HashDJB2Command(command.c_str());
    const char* name = CommandNameForHash(hash);
    if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
        scene->NotePageCall();
    CGLogLineHold hold(true);
    HandleCommand(command, hash);
    lines.Finish(name ? hash : 0, name ? name : "unrecognised commands", hold, osa_get_monotonic_ms());
}

namespace {

void HandleCommand(const std::string& command, uint32_t hash)
{
    const std::u16string wide = UTF8ToWide(command);
    static const uint32_t kLogMessage = HashDJB2Literal("quorvella://logMessage");
    static const uint32_t kUpdateStorage = HashDJB2Literal("quorvella://updateNativeLocalStorage");
    const std::string forLog = RedactCommandForLog(command);

    if (hash == kLogMessage) {
        HandleUILogMessage(wide);
    } else if (hash == kUpdateStorage) {
        CGLog(CGLOG_V_IMPORTANT, "Callback: 'quorvella://updateNativeLocalStorage'");
    } else if (Contains(command, "SharedAccessSignature")) {
        CGLog(CGLOG_V_IMPORTANT, "Callback (Redacted) '%s...'", forLog.substr(0, 30).c_str());
    } else {
        CGLog(CGLOG_V_IMPORTANT, "Callback: '%s' ", forLog.c_str());
    }

    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene) {
        CGLog(CGLOG_ERROR, "Attempt to call webview callback with no scene!: '%s'", forLog.c_str());
        return;
    }
    const CommandRow* row = RowForHash(hash);
    if (scene->CommandsSuspended() && !(row && row->whileSuspended)) {
        CGLog(CGLOG_ERROR, "Attempt to call quorvella protocol when it is suspended: '%s'", forLog.c_str());
        return;
    }
    const char* name = CommandNameForHash(hash);
    if (!name) {
        CGLog(CGLOG_ERROR, "Unrecognised quorvella command: '%s'", forLog.c_str());
        return;
    }
    // Refused where it arrived, or here when it came whole.
    uint64_t bytes = command.size();
    if (bytes > row->maxBytes || (ReadShapedCommand(wide, kRefusedCallKey, &bytes) && bytes > row->maxBytes)) {
        CGLog(CGLOG_ERROR, "Front-end command %s refused: its %llu bytes are more than the %zu it takes", name,
              static_cast<unsigned long long>(bytes), row->maxBytes);
        return;
    }
    const std::string key = name;
    if (key == "updateTournamentPosition") {
        // Runs later on the main thread with its own copy of the text.
        QueueOutsideSceneOperation("QuorvellaScene::UpdateTournamentPosition", [wide] {
            auto it = Handlers().find("updateTournamentPosition");
            if (QuorvellaScene::IsCreated() && it != Handlers().end() && it->second)
                it->second(wide);
        });
        return;
    }
    auto it = Handlers().find(key);
    if (it != Handlers().end() && it->second)
        it->second(wide);
}

}  // namespace
