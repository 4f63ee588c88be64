#pragma once
// Sections of key = value lines with lookups that fall back to a default.
// Names are case-sensitive. Not thread-safe: its owner loads and reads it on
// one thread at a time.
#include <cstdint>
#include <map>
#include <string>

class CIniFile {
public:
    CIniFile() = default;
    ~CIniFile();

    // Replaces the whole content with the file's. True when every line was
    // understood; a malformed line ends the reading and keeps what came
    // before it. A file that cannot be opened leaves the content empty.
    bool Load(const std::string& fileName);

    // A null default gives the empty text.
    std::string GetValue(const std::string& section, const std::string& key,
                         const char* defaultValue = nullptr) const;

    const std::string& FileName() const { return m_fileName; }

private:
    bool ParseLine(const std::string& line, std::string& currentSection);

    std::map<std::string, std::map<std::string, std::string>> m_sections;
    std::string m_fileName;
};

// Numbers in settings values, read the way atol and atof read them (leading
// blanks, a sign, digits, then anything), but kept inside the target type: a
// settings file is outside input, and 99999999999 must not wrap to an
// unrelated period or overflow a float.
int32_t SettingToInt32(const std::string& text);
float SettingToFloat(const std::string& text);
