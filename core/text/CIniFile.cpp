/*
 * Reads a settings file into a map of sections, each a map of keys to text, and turns such text
 * into bounded numbers. Load feeds lines one by one to ParseLine and holds the current section
 * between them, so a key belongs to the last header above it, or to the section with the empty
 * name. GetValue only reads the maps; callers pass its text to the converters themselves.
 */
#include "core/text/CIniFile.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

// fgets count: 2046 characters plus the newline and the terminator; a longer
// line is read as several lines, as the file format always allowed.
constexpr int kLineBufferSize = 2047;

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}   // namespace

CIniFile::~CIniFile()
{
    m_sections.clear();
    m_fileName.clear();
}

bool CIniFile::Load(const std::string& fileName)
{
    m_sections.clear();
    FILE* file = std::fopen(fileName.c_str(), "r");
    if (!file)
        return false;

    bool ok = true;
    std::string section;
    char buffer[kLineBufferSize + 1];
    while (std::fgets(buffer, kLineBufferSize, file)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Taken off after the newline, so CRLF files give the same text as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty())
            continue;
        if (!ParseLine(line, section)) {
            ok = false;
            break;
        }
    }
    // fgets returns null both at the end of the file and on a read error; only ferror tells them
    // apart.
    if (ok && std::ferror(file))
        ok = false;
    std::fclose(file);
    m_fileName = fileName;
    return ok;
}

bool CIniFile::ParseLine(const std::string& line, std::string& currentSection)
{
    // Needs a non-empty line; Load skips empty ones.
    const char first = line[0];
    if (first == '#' || first == ';')
        return true;
    if (first == '[') {
        const size_t close = line.find(']');
        if (close == std::string::npos)
            return false;
        currentSection = line.substr(1, close - 1);
        return true;
    }
    if (!std::isalpha(static_cast<unsigned char>(first)))
        return true;   // digits, blanks and other punctuation: not a key line

    // The first "=" splits the line, so a = 'b=c' gives key a and value b=c.
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    size_t keyEnd = equals;
    while (keyEnd > 0 && IsBlank(line[keyEnd - 1]))
        --keyEnd;
    const std::string key = line.substr(0, keyEnd);

    size_t valueStart = equals + 1;
    while (valueStart < line.size() && IsBlank(line[valueStart]))
        ++valueStart;
    if (valueStart >= line.size())
        return false;
    // Values must open with a quote or bracket: port = "80" gives 80, while port = 80 ends the
    // load. Brackets stay in the value.
    const char open = line[valueStart];
    if (open != '"' && open != '\'' && open != '(' && open != '[')
        return false;

    std::string value = line.substr(valueStart);
    // Both quotes go only when there are two of them: a lone quote stays.
    if ((open == '"' || open == '\'') && value.size() >= 2 && value.back() == open)
        value = value.substr(1, value.size() - 2);
    // A repeated key keeps its last value, and a repeated section header adds to the same section.
    m_sections[currentSection][key] = value;
    return true;
}

std::string CIniFile::GetValue(const std::string& section, const std::string& key,
                               const char* defaultValue) const
{
    const auto sectionIt = m_sections.find(section);
    if (sectionIt != m_sections.end()) {
        const auto keyIt = sectionIt->second.find(key);
        if (keyIt != sectionIt->second.end())
            return keyIt->second;
    }
    return defaultValue ? std::string(defaultValue) : std::string();
}

int32_t SettingToInt32(const std::string& text)
{
    // Text without leading digits gives 0; "12abc" gives 12.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);  // saturates on overflow
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

float SettingToFloat(const std::string& text)
{
    // 1e50 fits a double but not a float, so it becomes FLT_MAX.
    const double value = std::strtod(text.c_str(), nullptr);
    // A finite double beyond the float range has no float value at all.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        return value > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(value);
}
