#pragma once
// Property lists: a small SAX layer over the XML library, and the delegator
// that builds nested Value containers from the events. Every parse uses its
// own parser and DictMaker; nothing is shared.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/base/Value.h"

namespace engine2d {

class SAXParser;

class SAXDelegator {
public:
    virtual ~SAXDelegator() = default;
    // attributes: name, value, name, value, ..., null. Texts live only during the call.
    virtual void elementStarted(SAXParser* parser, const char* name, const char** attributes) = 0;
    virtual void elementEnded(SAXParser* parser, const char* name) = 0;
    virtual void textFound(SAXParser* parser, const char* text, size_t length) = 0;
};

class SAXParser {
public:
    void setDelegator(SAXDelegator* delegator) { _delegator = delegator; }
    SAXDelegator* delegator() const { return _delegator; }
    // Reads the file through the file utilities; false when it is empty or missing.
    bool parse(const std::string& filename);
    bool parse(const char* bytes, size_t length);

private:
    SAXDelegator* _delegator = nullptr;
};

class DictMaker : public SAXDelegator {
public:
    enum class ResultType { None = 0, Dictionary = 1, Array = 2 };
    enum class State { None = 0, Key, Dict, Int, Real, String, Array };

    ValueMap parseDictionaryFile(const std::string& path);
    ValueMap parseDictionaryData(const char* bytes, size_t length);
    ValueVector parseArrayFile(const std::string& path);

    void elementStarted(SAXParser* parser, const char* name, const char** attributes) override;
    void elementEnded(SAXParser* parser, const char* name) override;
    void textFound(SAXParser* parser, const char* text, size_t length) override;

private:
    // An open container. The tree is built bottom-up: a container is moved
    // into its parent when it closes, so nothing ever points into a value a
    // later element could replace or grow.
    struct OpenContainer {
        Value value;         // a ValueMap or a ValueVector
        std::string key;     // where it goes when its parent is a dictionary
        bool root = false;   // the document's top container of the requested kind
    };

    void openContainer(Value&& empty, bool isDict);
    void closeContainer(bool isDict);
    void addValue(Value&& value);

    ResultType _resultType = ResultType::None;
    ValueMap _rootDict;
    ValueVector _rootArray;
    std::string _currentKey;
    std::string _currentValueText;
    State _state = State::None;
    std::vector<OpenContainer> _open;
};

}  // namespace engine2d
