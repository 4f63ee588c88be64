#pragma once
// The engine's persistent key/value store: typed values under string keys in
// one XML file, "UserDefault.xml", in the writable folder. Nothing is kept in
// memory: every read parses the file, every change rewrites it whole, through
// a temporary file that is renamed over the old one (a crash mid-save leaves
// the previous file intact).
//
// Keys become element names, so a key that is not a valid XML name is refused
// (with a log line) instead of making the file unreadable.
//
// Not locked: callers use it from one thread at a time (the main thread).
#include <map>
#include <string>
#include <vector>

#include "engine/base/Data.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace engine2d {

class UserDefault {
public:
    // Null when the file is missing and cannot be created.
    static UserDefault* getInstance();
    static void destroyInstance();

    // The settings file's path: fixed at the first getInstance of the process
    // (the writable folder followed by "UserDefault.xml"). Tests and tools may
    // point it elsewhere before that, or after destroyInstance.
    static void setSettingsFilePath(const std::string& path);
    static const std::string& getSettingsFilePath();

    // A key that the file can hold: a valid XML element name (by the XML
    // library's own rule, so what is written can be read back).
    static bool isValidKey(const char* key);
    // Files larger than this are treated as damaged rather than read.
    static constexpr long long kMaxFileSize = 16 * 1024 * 1024;

    virtual ~UserDefault() = default;

    virtual bool getBoolForKey(const char* key, bool defaultValue = false);
    virtual int getIntegerForKey(const char* key, int defaultValue = 0);
    virtual float getFloatForKey(const char* key, float defaultValue = 0.0f);
    virtual double getDoubleForKey(const char* key, double defaultValue = 0.0);
    virtual std::string getStringForKey(const char* key, const std::string& defaultValue = "");
    virtual Data getDataForKey(const char* key, const Data& defaultValue = Data());
    virtual void setBoolForKey(const char* key, bool value);
    virtual void setIntegerForKey(const char* key, int value);
    virtual void setFloatForKey(const char* key, float value);
    virtual void setDoubleForKey(const char* key, double value);
    virtual void setStringForKey(const char* key, const std::string& value);
    virtual void setDataForKey(const char* key, const Data& value);
    // Every set and delete has already saved the file; kept for callers.
    virtual void flush();

    // Several sets and deletes made with one read and one save of the file
    // (a writer that batches changes). A key that is not valid is refused
    // with a log line, as by the setters. False when the file could not be
    // read or saved: the changes are not in it, and lastSaveError says why
    // (the caller keeps them and says so; nothing is logged here).
    struct Change {
        std::string key;
        bool remove = false;
        std::string value;
    };
    static bool applyChanges(const std::vector<Change>& changes);
    // Every key's text in one read of the file (a caller that keeps them in
    // memory instead of parsing the file for each key). False when the file
    // cannot be read.
    static bool readAllStrings(std::map<std::string, std::string>& values);
    // Why the last save or applyChanges failed, in the system's words
    // ("syncing: No space left on device"); empty after a success.
    static const std::string& lastSaveError();
    // Saves of the settings file this process has made (tests, benchmarks).
    static unsigned long savesMade();
    // Reads of values from the settings file this process has made, not
    // counting the read each save makes (tests, benchmarks).
    static unsigned long readsMade();
    virtual void deleteValueForKey(const char* key);

    std::string getStringForKeyOrEmpty(const char* key) { return getStringForKey(key, ""); }

    static bool settingsFileExists();
    static bool createSettingsFile();

protected:
    UserDefault() = default;

private:
    // Reads the file into doc; returns the root (null when the file has none).
    // A file that cannot be parsed is moved aside so that the next save starts
    // afresh without destroying it.
    static tinyxml2::XMLElement* loadRoot(tinyxml2::XMLDocument& doc);
    static tinyxml2::XMLElement* findKeyElement(const char* key, tinyxml2::XMLDocument& doc,
                                                tinyxml2::XMLElement** root);
    static bool readValueText(const char* key, std::string& text);
    static void storeValue(const char* key, const char* text);
    // Sets the key's text in a loaded document; false for a refused key.
    static bool setElementText(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, const char* key,
                               const char* text);
    static bool saveDocument(tinyxml2::XMLDocument& doc);
    // A single change's save (a setter, a delete): its failure is said once
    // per run of failures, with the reason; its success after them too.
    static void noteChangeSaved(bool saved);
};

}  // namespace engine2d
