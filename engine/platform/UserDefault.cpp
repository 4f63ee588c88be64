#include "engine/platform/UserDefault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml2.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log/CGLog.h"
#include "engine/base/Base64.h"
#include "engine/base/EngineUtils.h"
#include "engine/platform/FileUtils.h"

namespace engine2d {

namespace {

constexpr const char* kFileName = "UserDefault.xml";
constexpr const char* kRootName = "userDefaultRoot";
// Log level of the store's own complaints (a refused key, a damaged file, a
// failed save): warnings that must reach the log at the client's default
// level, unlike the engine's level-0 lines.
constexpr int kWarningLevel = CGLOG_WARNING;

UserDefault* s_userDefault = nullptr;
std::atomic<unsigned long> s_saves{0};
std::atomic<unsigned long> s_reads{0};
std::string s_filePath;
bool s_filePathSet = false;
// Why the last save failed, in the system's words; callers are serialised.
std::string s_lastSaveError;
// A run of failed saves of single changes is said once, at its first.
bool s_changeSavesFailing = false;

// Notes the reason of a failing step: the system's, from errno.
bool failedBecause(const char* step)
{
    s_lastSaveError = std::string(step) + ": " + std::strerror(errno);
    return false;
}

void initSettingsFilePath()
{
    if (s_filePathSet)
        return;
    FileUtils* files = FileUtils::getInstance();
    if (files != nullptr)
        s_filePath = files->getNativeWritablePath() + kFileName;
    s_filePathSet = true;
}

bool isNameStartChar(unsigned char c)
{
    return c >= 128 || std::isalpha(c) || c == ':' || c == '_';
}

bool isNameChar(unsigned char c)
{
    return isNameStartChar(c) || std::isdigit(c) || c == '.' || c == '-';
}

bool fileSize(const std::string& path, long long* size)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *size = static_cast<long long>(info.st_size);
    return true;
}

void setUpEmptyDocument(tinyxml2::XMLDocument& doc)
{
    doc.Clear();
    doc.LinkEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    doc.LinkEndChild(doc.NewElement(kRootName));
}

}  // namespace

void UserDefault::setSettingsFilePath(const std::string& path)
{
    s_filePath = path;
    s_filePathSet = true;
}

const std::string& UserDefault::getSettingsFilePath()
{
    initSettingsFilePath();
    return s_filePath;
}

bool UserDefault::isValidKey(const char* key)
{
    if (key == nullptr || key[0] == '\0' || !isNameStartChar(static_cast<unsigned char>(key[0])))
        return false;
    for (const char* p = key + 1; *p != '\0'; ++p)
        if (!isNameChar(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

UserDefault* UserDefault::getInstance()
{
    if (s_userDefault == nullptr) {
        initSettingsFilePath();
        if (!settingsFileExists() && !createSettingsFile())
            return nullptr;
        s_userDefault = new UserDefault();
    }
    return s_userDefault;
}

void UserDefault::destroyInstance()
{
    delete s_userDefault;
    s_userDefault = nullptr;
}

bool UserDefault::settingsFileExists()
{
    long long size = 0;
    return !getSettingsFilePath().empty() && fileSize(getSettingsFilePath(), &size);
}

bool UserDefault::createSettingsFile()
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    setUpEmptyDocument(doc);
    return saveDocument(doc);
}

bool UserDefault::saveDocument(tinyxml2::XMLDocument& doc)
{
    const std::string& path = getSettingsFilePath();
    if (path.empty()) {
        s_lastSaveError = "no settings file path";
        return false;
    }
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    const size_t length = static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    {
        // The XML library can print, from an odd hand-edited file it accepted,
        // text that it then refuses; such a save would lose every setting.
        tinyxml2::XMLDocument check(true, tinyxml2::PRESERVE_WHITESPACE);
        if (check.Parse(printer.CStr(), length) != tinyxml2::XML_SUCCESS || check.FirstChildElement() == nullptr) {
            CGLog(kWarningLevel, "UserDefault: not saving %s: the document would not read back", path.c_str());
            s_lastSaveError = "the document would not read back";
            return false;
        }
    }
    FileUtils* files = FileUtils::getInstance();
    const std::string target = files != nullptr ? files->toFopenPath(path) : path;
    const std::string temporary = target + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return failedBecause(("opening " + temporary).c_str());
    // The first failing step says why ("No space left on device"); errno is
    // read before anything else can change it.
    bool ok = true;
    auto step = [&ok](bool done, const char* what) {
        if (!done && ok)
            ok = failedBecause(what);
    };
    step(std::fwrite(printer.CStr(), 1, length, file) == length, "writing");
    step(std::fflush(file) == 0, "writing");
    // The data must be on disk before the rename makes it the settings file.
    step(fsync(fileno(file)) == 0, "syncing");
    step(std::fclose(file) == 0, "closing");
    if (ok)
        step(std::rename(temporary.c_str(), target.c_str()) == 0, ("renaming it to " + target).c_str());
    if (!ok) {
        std::remove(temporary.c_str());
        return false;
    }
    s_lastSaveError.clear();
    s_saves.fetch_add(1);
    return true;
}

tinyxml2::XMLElement* UserDefault::loadRoot(tinyxml2::XMLDocument& doc)
{
    // A file deleted while the program runs comes back empty on the next access.
    if (!settingsFileExists())
        createSettingsFile();
    const std::string& path = getSettingsFilePath();
    long long size = 0;
    if (!fileSize(path, &size))
        return nullptr;
    bool damaged = size > kMaxFileSize;
    if (!damaged) {
        FileUtils* files = FileUtils::getInstance();
        const std::string text = files != nullptr ? files->readString(path) : std::string();
        if (text.empty()) {
            // Nothing to lose: an empty file (from a full disk, say) would
            // otherwise refuse every new key for good.
            setUpEmptyDocument(doc);
            return doc.FirstChildElement();
        }
        damaged = doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS || doc.FirstChildElement() == nullptr;
    }
    if (damaged) {
        // Keep the damaged file for whoever wants to look at it, and start
        // afresh: a save must never be built from half a document.
        const std::string aside = path + ".damaged";
        CGLog(kWarningLevel, "UserDefault: settings file %s is damaged; kept as %s and started afresh", path.c_str(),
              aside.c_str());
        std::rename(path.c_str(), aside.c_str());
        setUpEmptyDocument(doc);
        saveDocument(doc);
    }
    return doc.FirstChildElement();
}

tinyxml2::XMLElement* UserDefault::findKeyElement(const char* key, tinyxml2::XMLDocument& doc,
                                                  tinyxml2::XMLElement** root)
{
    *root = nullptr;
    if (key == nullptr)
        return nullptr;
    getInstance();
    *root = loadRoot(doc);
    if (*root == nullptr)
        return nullptr;
    for (tinyxml2::XMLElement* e = (*root)->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
        if (std::strcmp(e->Value(), key) == 0)
            return e;
    return nullptr;
}

bool UserDefault::readValueText(const char* key, std::string& text)
{
    if (!isValidKey(key))
        return false;  // no such element can be in the file
    s_reads.fetch_add(1);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* root = nullptr;
    tinyxml2::XMLElement* element = findKeyElement(key, doc, &root);
    if (element == nullptr || element->FirstChild() == nullptr)
        return false;
    const char* value = element->FirstChild()->Value();
    if (value == nullptr)
        return false;
    text = value;
    return true;
}

bool UserDefault::setElementText(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, const char* key,
                                 const char* text)
{
    if (!isValidKey(key)) {
        CGLog(kWarningLevel, "UserDefault: refused key that is not a valid XML name: \"%.64s\"", key);
        return false;
    }
    tinyxml2::XMLElement* element = root->FirstChildElement();
    while (element != nullptr && std::strcmp(element->Value(), key) != 0)
        element = element->NextSiblingElement();
    if (element != nullptr) {
        if (element->FirstChild() != nullptr && element->FirstChild()->ToText() != nullptr) {
            element->FirstChild()->SetValue(text);
        } else {
            // Whatever else a hand-edited file put there (an element, a comment)
            // must not be renamed to the value: that could make the file unreadable.
            element->DeleteChildren();
            element->LinkEndChild(doc.NewText(text));
        }
    } else {
        tinyxml2::XMLElement* added = doc.NewElement(key);
        added->LinkEndChild(doc.NewText(text));
        root->LinkEndChild(added);
    }
    return true;
}

void UserDefault::storeValue(const char* key, const char* text)
{
    if (key == nullptr || text == nullptr)
        return;
    if (!isValidKey(key)) {
        CGLog(kWarningLevel, "UserDefault: refused key that is not a valid XML name: \"%.64s\"", key);
        return;
    }
    getInstance();
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* root = loadRoot(doc);
    if (root == nullptr || !setElementText(doc, root, key, text))
        return;
    noteChangeSaved(saveDocument(doc));
}

void UserDefault::noteChangeSaved(bool saved)
{
    // Said once per run of failures, not per change: a full disk fails
    // every one of them.
    if (saved) {
        if (s_changeSavesFailing)
            CGLog(CGLOG_IMPORTANT, "UserDefault: %s is saved again", getSettingsFilePath().c_str());
        s_changeSavesFailing = false;
        return;
    }
    if (!s_changeSavesFailing)
        CGLog(kWarningLevel, "UserDefault: could not save %s (%s); the change is not saved",
              getSettingsFilePath().c_str(), s_lastSaveError.c_str());
    s_changeSavesFailing = true;
}

const std::string& UserDefault::lastSaveError()
{
    return s_lastSaveError;
}

bool UserDefault::applyChanges(const std::vector<Change>& changes)
{
    if (changes.empty())
        return true;
    s_lastSaveError.clear();
    getInstance();
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* root = loadRoot(doc);
    if (root == nullptr) {
        if (s_lastSaveError.empty())
            s_lastSaveError = "the settings file could not be read";
        return false;
    }
    bool changed = false;
    for (const Change& change : changes) {
        if (change.remove) {
            if (!isValidKey(change.key.c_str()))
                continue;
            for (tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
                if (std::strcmp(e->Value(), change.key.c_str()) == 0) {
                    root->DeleteChild(e);
                    changed = true;
                    break;
                }
        } else if (setElementText(doc, root, change.key.c_str(), change.value.c_str())) {
            changed = true;
        }
    }
    // The caller keeps the changes and says why they are not saved.
    return !changed || saveDocument(doc);
}

bool UserDefault::readAllStrings(std::map<std::string, std::string>& values)
{
    values.clear();
    s_reads.fetch_add(1);
    getInstance();
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* root = loadRoot(doc);
    if (root == nullptr)
        return false;
    for (tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const tinyxml2::XMLNode* text = e->FirstChild();
        if (text != nullptr && text->Value() != nullptr)
            values.emplace(e->Value(), text->Value());
    }
    return true;
}

unsigned long UserDefault::savesMade()
{
    return s_saves.load();
}

unsigned long UserDefault::readsMade()
{
    return s_reads.load();
}

bool UserDefault::getBoolForKey(const char* key, bool defaultValue)
{
    std::string text;
    return readValueText(key, text) ? text == "true" : defaultValue;
}

int UserDefault::getIntegerForKey(const char* key, int defaultValue)
{
    std::string text;
    return readValueText(key, text) ? std::atoi(text.c_str()) : defaultValue;
}

float UserDefault::getFloatForKey(const char* key, float defaultValue)
{
    return static_cast<float>(getDoubleForKey(key, defaultValue));
}

double UserDefault::getDoubleForKey(const char* key, double defaultValue)
{
    std::string text;
    if (!readValueText(key, text))
        return defaultValue;
    // Exponent form is what the setter writes for magnitudes "%f" cannot hold;
    // the seven-digit cut would drop the exponent.
    if (text.find_first_of("eE") != std::string::npos)
        return std::strtod(text.c_str(), nullptr);
    return EngineUtils::atof(text.c_str());
}

std::string UserDefault::getStringForKey(const char* key, const std::string& defaultValue)
{
    std::string text;
    return readValueText(key, text) ? text : defaultValue;
}

Data UserDefault::getDataForKey(const char* key, const Data& defaultValue)
{
    Data result(defaultValue);
    std::string text;
    if (!readValueText(key, text))
        return result;
    unsigned char* decoded = nullptr;
    const int length =
        base64Decode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()), &decoded);
    if (decoded != nullptr)
        result.fastSet(decoded, length);
    return result;
}

void UserDefault::setBoolForKey(const char* key, bool value)
{
    setStringForKey(key, value ? "true" : "false");
}

void UserDefault::setIntegerForKey(const char* key, int value)
{
    if (key == nullptr)
        return;
    char text[50] = {};
    std::snprintf(text, sizeof(text), "%d", value);
    storeValue(key, text);
}

void UserDefault::setFloatForKey(const char* key, float value)
{
    setDoubleForKey(key, value);
}

void UserDefault::setDoubleForKey(const char* key, double value)
{
    if (key == nullptr)
        return;
    // "%f" of a magnitude beyond 1e42 or so does not fit the 50 bytes, and
    // the reader only takes 255 characters: such values go in exponent form,
    // which getDoubleForKey reads in full.
    char text[50] = {};
    const int length = std::snprintf(text, sizeof(text), "%f", value);
    if (length < 0 || length >= static_cast<int>(sizeof(text)))
        std::snprintf(text, sizeof(text), "%.17g", value);
    storeValue(key, text);
}

void UserDefault::setStringForKey(const char* key, const std::string& value)
{
    storeValue(key, value.c_str());
}

void UserDefault::setDataForKey(const char* key, const Data& value)
{
    if (key == nullptr)
        return;
    char* encoded = nullptr;
    base64Encode(value.getBytes(), static_cast<unsigned>(value.getSize()), &encoded);
    if (encoded != nullptr) {
        storeValue(key, encoded);
        std::free(encoded);
    }
}

void UserDefault::flush()
{
}

void UserDefault::deleteValueForKey(const char* key)
{
    if (key == nullptr || !isValidKey(key))
        return;
    s_reads.fetch_add(1);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* root = nullptr;
    tinyxml2::XMLElement* element = findKeyElement(key, doc, &root);
    if (element == nullptr)
        return;
    element->Parent()->DeleteChild(element);
    noteChangeSaved(saveDocument(doc));
    flush();
}

}  // namespace engine2d
