#include "app/CommandDispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
#include "core/log/CGLogMaskedValues.h"
#include "core/log/CGLog.h"
#include "core/log/CGLogDropSummary.h"
#include "core/os/osa_time.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/text/CommandRedaction.h"
#include "core/text/Hashes.h"
#include "core/text/PageValue.h"
#include "platform/browser/BrowserBackend.h"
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
// A prepared command's text is read where the call arrives, up to the
// page-call bound itself: its preparer refuses past its own bound (a
// dictionary's 1 MiB, an avatar's 2 MiB) with its line.
constexpr size_t kPreparedBytes = kMaxBindingPayload;
// From what size preparing a call pays. A prepared call leaves its place in
// the main thread's order for a ticket (a newer large call of its kind
// replaces its result before it runs), so a call the main thread reads in
// well under a millisecond comes whole, as it always did. Measured here
// with an optimised build of the same reading (json11, libpng, the circle's
// pass): a set's JSON at about 45 MB/s of the call's text (a front end's
// few hundred texts, 18 KiB as sent, in 0.4 ms; 60 KiB in 1.4 ms), so sets
// come whole below 32 KiB; a picture by its pixels, not its text (a 128 x
// 128 one in 0.15 ms from a 540-byte text, a 1024 x 1024 one in 15 ms from
// 9 KiB), so only a text too short to hold more than a 64 x 64 picture
// (40 us) comes whole: a blank or broken one.
constexpr size_t kPrepareDictionaryAbove = 32 * 1024;
constexpr size_t kPrepareAvatarAbove = 256;

const std::vector<CommandRow> kTable = {
    {"createGameView", {0xecb916b2, 0x4bc3c803, 0x66d6bf40}, {}, true, false, kLongCommandBytes},
    {"requestGameStart", {0x7972c154, 0x79844d74}},
    {"endGame", {0xa274b55d, 0xa286417d}},
    {"initFrontEnd", {0x1ee627a8}},
    {"changeInputMap", {0x0ba34f2d}, {"control"}, false, false, kLongCommandBytes},
    {"configureInterface", {0x1b4609ff}, {"dpadPreference", "rumble", "transparency", "deadzone", "volume"}},
    {"saveState", {0x2087659c}, {"slot", "region"}},
    {"setViewMode", {0x2b49ed38}, {"mode"}},
    {"customerInfoRequest", {0x1a9f4e97}, {"token", "user"}},
    {"makePurchase", {0xd4732baa}, {"id", "payment"}},
    {"catalogueRequest", {0xe0678d0e}},
    {"requestPlatformLogin", {0xc5cbc18a}, {"refreshToken"}},
    {"requestPlatformToken", {0xc65c9612}},
    {"sessionRequestMade", {0xef32fe02}, {"requestId"}},
    {"sessionRequestCancelled", {0xa60399f5}, {"requestId"}},
    {"sessionRequestFailed", {0x9ed1375f}, {"requestId"}},
    {"controllersGrabbed", {0x72538c9f}},
    {"controllersReleased", {0xee7be924}},
    {"hideVirtualKeyboard", {0x8c5b25fc}},
    {"enableTypingMode", {0x92b38643}},
    {"injectControl", {0x94b445ea}, {"autorelease"}},
    {"keyRelease", {0xbc4efdce}},
    {"addTVRemoteNames", {0xbc9e069f}, {"names"}},
    {"addGamepadMapping", {0xbffdddb0}, {"mapping"}},
    {"setLanguage", {0xc05df0ff}, {"language"}},
    {"copyToClipboard", {0x74ec26fa}, {"text"}, false, false, kLongCommandBytes},
    {"setStoredValue", {0x7d7e2606}, {"name", "value"}},
    {"clearStoredValue", {0x78414ce1}, {"name"}},
    {"loggingConfig", {0xaf7c6ef5}, {"url", "sas", "environment", "region", "buildNumber", "buildHash", "logLevel"}},
    {"eventHubMetrics", {0xe6145ac5}, {"url", "sas"}},
    {"translationDictionaries", {0xb017071d}, {"dictionary"}, false, false, kPreparedBytes,
     PrepareTranslationDictionaries, kPrepareDictionaryAbove},
    {"notification", {0xe9724bd4}, {"message", "title", "appear", "show", "disappear"}},
    {"socialShare", {0xc6583cda}, {"text", "link"}},
    {"openURL", {0xa90caad1}, {"openURL"}},
    {"updateUserDetails", {0xf5225fb4}, {"avatar"}, false, false, kPreparedBytes, PrepareAvatarCommand,
     kPrepareAvatarAbove},
    {"updateTournamentPosition", {0xca5fc811}, {"position"}},
    {"measureBandwidth", {0x6cf55453}, {"cancel", "url", "timeout"}},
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
    // Its line shows the text the page sent.
    {"deprecatedCommand", {0x2b7c0ae4, 0x72a74ba9, 0xc770f7c3}, {}, true},
    {"ignoredCommand", {0x31f036d9, 0x3a9e70e4, 0x4fff78a7, 0x7d31825a, 0xe7766ea9}},
    // Rebuilt by its own shaping (ShapeLogMessage): a line's worth at most.
    {"logMessage", {HashDJB2Literal("quorvella://logMessage")}, {"level", "message"}},
    {"updateNativeLocalStorage", {HashDJB2Literal("quorvella://updateNativeLocalStorage")}},
    // The offline page's "Try again": the client loads its own front end's root.
    {"retryFrontEnd", {HashDJB2Literal("quorvella://retryFrontEnd")}, {}, false, true},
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

void AddCommandTableToOwnWords()
{
    std::vector<std::string> words;
    for (const CommandRow& row : kTable) {
        words.emplace_back(row.name);
        words.insert(words.end(), row.reads.begin(), row.reads.end());
    }
    CGLogAddOwnWords(words);
}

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

// A parameter as GetURLParameter finds it: where its key starts (the first
// "name=" where a key can start) and its raw (still encoded) value, up to the
// next "&".
struct FoundParameter {
    size_t at = std::string_view::npos;
    std::string_view raw;
    bool Found() const { return at != std::string_view::npos; }
};

FoundParameter FindParameter(std::string_view text, std::string_view name)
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
    FoundParameter found;
    if (pos == std::string_view::npos)
        return found;
    found.at = pos;
    const size_t start = pos + needle.size();
    const size_t end = text.find('&', start);
    found.raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    return found;
}

// The raw value of "name=", empty when absent.
std::string_view RawParameter(std::string_view text, std::string_view name) { return FindParameter(text, name).raw; }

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

// A stray byte taken with a broken UTF-8 sequence may be a separator: a
// malformed text (rare) is first read as the main thread would read it.
void ReadAsUTF16Would(std::string& command)
{
    if (!IsWellFormed(command))
        command = WideToUTF8(UTF8ToWide(command));
}

// The page's line: its level, and its message's first kMaxUILineBytes as
// the main thread reads them, re-encoded, with the whole message's size when
// that is more; nothing else (a size the page names itself is dropped).
void ShapeLogMessage(std::string& command)
{
    ReadAsUTF16Would(command);
    const std::string_view levelText = RawParameter(command, "level");
    const int level =
        LogLevelFromName(levelText.size() > kLongestLevelText ? std::string() : WideToUTF8(UTF8ToWide(URLDecode(levelText))));
    std::string shaped = std::string("quorvella://logMessage?level=") + LevelNameForPage(level);
    if (!CGLogIsLevelEnabled(level)) {
        command = std::move(shaped);
        return;
    }
    const FoundParameter text = FindParameter(command, "message");
    std::string message;
    const size_t whole = ReadAsTheMainThread(text.raw, kMaxUILineBytes, message);
    if (text.Found())
        shaped += "&message=" + URLEncode(message);
    if (whole > message.size())
        shaped += "&" + WideToUTF8(kWholeMessageBytes) + "=" + std::to_string(whole);
    command = std::move(shaped);
}

// The command's name as the page wrote it, then each parameter its handler
// reads that the text has, where GetURLParameter finds it, in the order the
// text has them. In that order a key found inside an earlier kept value
// ("url=https://h/?sas=S") is found there in the rebuilt text too, as it was
// in the whole one; and a value is copied as it came, so it decodes alike.
// Such a value is copied twice, so a rebuilt text longer than the row's
// bound is not made: it is refused by its size.
void RebuildFromReads(std::string& command, const CommandRow& row)
{
    // The name as it came (its bytes are what the command is known by).
    const std::string name = command.substr(0, command.find_first_of("?&="));
    ReadAsUTF16Would(command);
    const size_t nameEnd = std::min(command.find_first_of("?&="), command.size());
    struct Kept {
        const char* key;
        FoundParameter found;
    };
    std::vector<Kept> kept;
    size_t size = name.size();
    for (const char* key : row.reads) {
        const FoundParameter found = FindParameter(command, key);
        if (found.Found()) {
            kept.push_back({key, found});
            size += 2 + std::strlen(key) + found.raw.size();
        }
    }
    if (size > row.maxBytes) {
        command = ShapedCommand(name, kRefusedCallKey, size);
        return;
    }
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.found.at < b.found.at; });
    std::string rebuilt = name;
    rebuilt.reserve(size);
    for (const Kept& k : kept) {
        if (k.found.at < nameEnd)
            rebuilt += "=";  // the key ends the name ("quorvella://key=v"): the scheme's first key
        else
            rebuilt.append(rebuilt.size() == name.size() ? "?" : "&").append(k.key).append("=");
        rebuilt.append(k.found.raw);
    }
    command = std::move(rebuilt);
}

}  // namespace

void ShapeProtocolCommand(std::string& command)
{
    const CommandRow* row = RowForHash(HashDJB2Command(command.c_str()));
    if (!row) {
        if (command.size() > kMaxUILineBytes)
            command = CutTextCommand(command, CharactersWithin(command, kMaxUILineBytes));
        return;
    }
    if (row->hashes.front() == kLogMessageHash)
        ShapeLogMessage(command);
    else if (!row->wholeText)
        RebuildFromReads(command, *row);
    if (command.size() > row->maxBytes)
        command = ShapedCommand(command, kRefusedCallKey, command.size());
    else if (row->prepare && command.size() > row->prepareAbove)
        command = ShapedCommand(command, kPreparedCallKey,
                                PreparedCalls::Keep(row->name, row->prepare(UTF8ToWide(command))));
}

void HandleUILogMessage(const std::u16string& command)
{
    const int level = LogLevelFromName(PageValue::Parameter(command, u"level").Use());
    if (!CGLogIsLevelEnabled(level))
        return;
    const PageValue message = PageValue::Parameter(command, u"message");
    // The page's own lines are worth more than a command's text, within
    // reason (kMaxUILineBytes); a message cut where the call arrived came
    // with the whole one's size. The page may log what it was given (a deep
    // link, its own address): an address in its line is shown as every log
    // line shows one, and a value the start-up line masked is masked here.
    const int whole = GetURLParameterInt(command, kWholeMessageBytes, 0);
    CGLog(level, "UI : %s",
          message.PageLineForLog(kMaxUILineBytes, whole > 0 ? static_cast<size_t>(whole) : 0).c_str());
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

// The command as its lines show it. A text that names no command, cut where
// it arrived, names the size the page sent.
std::string CommandForLog(const std::string& command, const CommandRow* row)
{
    std::string_view cut;
    uint64_t whole = 0;
    if (row || !ReadCutTextCommand(command, &cut, &whole))
        return RedactCommandForLog(command, row ? row->reads : std::vector<const char*>());
    std::string shown = RedactCommandForLog(std::string(cut));
    const std::string sizeEnd = " bytes)";
    const size_t marker = shown.rfind("... (");
    if (marker != std::string::npos && marker <= kMaxCommandLogBytes && shown.size() > sizeEnd.size() &&
        shown.compare(shown.size() - sizeEnd.size(), sizeEnd.size(), sizeEnd) == 0)
        shown.resize(marker);
    return shown + "... (" + std::to_string(whole) + " bytes)";
}

void HandleCommand(const std::string& command, uint32_t hash)
{
    const std::u16string wide = UTF8ToWide(command);
    static const uint32_t kLogMessage = HashDJB2Literal("quorvella://logMessage");
    static const uint32_t kUpdateStorage = HashDJB2Literal("quorvella://updateNativeLocalStorage");
    const CommandRow* row = RowForHash(hash);
    const std::string forLog = CommandForLog(command, row);
    // Refused where it arrived, or here when it came whole.
    uint64_t bytes = command.size();
    const bool refused =
        row && (bytes > row->maxBytes || (ReadShapedCommand(wide, kRefusedCallKey, &bytes) && bytes > row->maxBytes));

    if (hash == kLogMessage) {
        if (!refused)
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
    if (scene->CommandsSuspended() && !(row && row->whileSuspended)) {
        CGLog(CGLOG_ERROR, "Attempt to call quorvella protocol when it is suspended: '%s'", forLog.c_str());
        return;
    }
    const char* name = CommandNameForHash(hash);
    if (!name) {
        CGLog(CGLOG_ERROR, "Unrecognised quorvella command: '%s'", forLog.c_str());
        return;
    }
    if (refused) {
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
