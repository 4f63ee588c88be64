// A page's whole command text through the dispatcher: whatever the bytes,
// the hash is djb2 of the bytes before the first "&", "=" or "?", the table
// names the command that hash belongs to, the dispatcher runs exactly that
// handler once with the whole text (or none for an unknown hash, or a text
// refused for its size), a secret value the handlers would decode never
// reaches a log line, the callback line is bounded by the text, and the
// decoded numbers stay in range; shaped where the call arrives, it keeps
// every parameter its handler reads as the handler finds it in the whole
// text, and its row's bound.
//
// Input: byte 0 picks the separator put before a secret pair, byte 1 its
// key, byte 2 where it goes; the rest is the command text.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FrontEndFuzzScene.h"
#include "core/text/CommandRedaction.h"
#include "core/text/Hashes.h"

namespace {

using namespace fuzzscene;

std::vector<std::string> g_handled;

uint32_t Djb2BeforeQuery(const std::string& text)
{
    uint32_t hash = 5381;
    for (char c : text) {
        if (c == '&' || c == '=' || c == '?' || c == '\0')
            break;
        hash = hash * 33 + static_cast<unsigned char>(c);
    }
    return hash;
}

const char* NameByTableScan(uint32_t hash)
{
    for (const CommandRow& row : CommandTable())
        for (uint32_t h : row.hashes)
            if (h == hash)
                return row.name;
    return nullptr;
}

const CommandRow* RowByTableScan(const char* name)
{
    for (const CommandRow& row : CommandTable())
        if (std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

void RecordEveryHandler()
{
    for (const CommandRow& row : CommandTable()) {
        const std::string name = row.name;
        SetCommandHandler(name, [name](const std::u16string& text) { g_handled.push_back(name + " " + WideToUTF8(text)); });
    }
}

size_t Count(const std::string& text, const char* any)
{
    size_t n = 0;
    for (char c : text)
        n += std::strchr(any, c) != nullptr && c != '\0';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzscene::SkipPerInputLeakCheck(argc, argv);
    fuzzscene::MakeScene();
    RecordEveryHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const char* const kSeparators[] = {"&", "?", "=", "", "#", ";", "&&"};
    const char* separator = kSeparators[data[0] % (sizeof(kSeparators) / sizeof(kSeparators[0]))];
    const char16_t* key = SecretKeys()[data[1] % SecretKeys().size()];
    std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
    ScrubCanary(text);
    const size_t at = text.empty() ? 0 : data[2] % (text.size() + 1);
    text.insert(at, std::string(separator) + WideToUTF8(key) + "=" + Canary());
    // The message arrives as a C string from the browser process.
    text.erase(std::min(text.find('\0'), text.size()));

    // Hash and table.
    const uint32_t hash = HashDJB2Command(text.c_str());
    if (hash != Djb2BeforeQuery(text))
        std::abort();
    const char* name = CommandNameForHash(hash);
    const char* scanned = NameByTableScan(hash);
    if ((name == nullptr) != (scanned == nullptr) || (name && std::strcmp(name, scanned) != 0))
        std::abort();

    // Redaction of the callback line on its own: never longer than the text
    // plus a mask per pair (a longer line is cut to the log's bound and
    // names the whole size), and it starts with the command part.
    const std::u16string wide = UTF8ToWide(text);
    // The callback line shows no secret the handlers would read; the other
    // lines may show a value a handler logs on purpose that holds it.
    const bool secretRead = CarriesCanaryAsSecret(wide);
    const bool secret = secretRead && !ShowsCanaryOnPurpose(wide);
    const std::string redacted = RedactCommandForLog(text);
    const size_t bound = text.size() + 3 * (Count(text, "&?=") + 1);
    if (redacted.size() > bound) {
        const size_t marker = redacted.rfind("... (");
        const bool endsInSize = redacted.size() > 7 && redacted.compare(redacted.size() - 7, 7, " bytes)") == 0;
        if (marker == std::string::npos || marker > kMaxCommandLogBytes || !endsInSize ||
            std::strtoull(redacted.c_str() + marker + 5, nullptr, 10) > bound)
            std::abort();
    }
    const size_t cut = std::min(text.find_first_of("?&="), text.size());
    if (redacted.compare(0, cut, text, 0, cut) != 0)
        std::abort();
    if (secretRead && redacted.find(Canary()) != std::string::npos)
        std::abort();
    for (const char16_t* k : SecretKeys())
        if (secretRead && RedactedCommandValue(wide, k).find(Canary()) != std::string::npos)
            std::abort();

    // Numbers the handlers read keep to an int, or the default when absent.
    const int number = GetURLParameterInt(wide, u"volume", INT_MIN + 7);
    if (GetURLParameter(wide, u"volume").empty() && number != INT_MIN + 7)
        std::abort();

    // The dispatcher: one handler, the table's, with the whole text.
    g_handled.clear();
    // Each input is judged on its own lines: no summary of earlier inputs.
    ResetCommandLogBound();
    {
        LineCapture capture;
        handleProtocolCommand(text);
        RunQueued();
        CheckLines(capture.Lines(), secret);
    }
    // A text over its command's bound, or in the shaper's form of one, is
    // refused: no handler.
    uint64_t claimed = 0;
    const CommandRow* row = name ? RowByTableScan(name) : nullptr;
    const bool refused = row && (text.size() > row->maxBytes || (ReadShapedCommand(wide, kRefusedCallKey, &claimed) &&
                                                                 claimed > row->maxBytes));
    if (!name || refused) {
        if (!g_handled.empty())
            std::abort();
    } else if (g_handled.size() != 1 || g_handled[0] != std::string(name) + " " + WideToUTF8(wide)) {
        std::abort();
    }

    // Shaped where the page's call arrives: still the same command, within
    // its row's bound (or its name and a number), a text that names no
    // command within a line's worth; the handler of a command rebuilt from
    // what it reads finds each of those parameters as in the whole text; its
    // lines tell no secret either.
    std::string shaped = text;
    ShapeProtocolCommand(shaped);
    if (HashDJB2Command(shaped.c_str()) != hash && CommandNameForHash(hash))
        std::abort();
    const size_t nameEnd = std::min(text.find_first_of("?&="), text.size());
    const size_t most = row ? std::max(row->maxBytes, nameEnd + 32) : kMaxUILineBytes + 32;
    if (shaped.size() > most)
        std::abort();
    const std::u16string shapedWide = UTF8ToWide(shaped);
    uint64_t shapersNumber = 0;
    const bool named = ReadShapedCommand(shapedWide, kRefusedCallKey, &shapersNumber) ||
                       ReadShapedCommand(shapedWide, kPreparedCallKey, &shapersNumber);
    if (row && !row->wholeText && std::strcmp(row->name, "logMessage") != 0 && !named) {
        for (const char* key : row->reads)
            if (GetURLParameter(shapedWide, UTF8ToWide(key)) != GetURLParameter(wide, UTF8ToWide(key)))
                std::abort();
    }
    ResetCommandLogBound();
    {
        LineCapture capture;
        handleProtocolCommand(shaped);
        RunQueued();
        CheckLines(capture.Lines(), secret);
    }
    return 0;
}
