#pragma once
// Property lists: a small SAX layer over the XML library, and the delegator
// that builds nested Value containers from the events. Every parse uses its
// own parser and DictMaker; nothing is shared.
#include <cstddef>
#include <list>
#include <stack>
#include <string>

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
    // Where a value goes when the document puts it outside every container of
    // the requested kind (an array read as a dictionary, a stray value): such
    // values are built here and dropped with the DictMaker.
    ValueMap* detachedMap();
    ValueVector* detachedVector();
    void addValue(Value&& value, State enclosing);

    ResultType _resultType = ResultType::None;
    ValueMap _rootDict;
    ValueVector _rootArray;
    std::string _currentKey;
    std::string _currentValueText;
    State _state = State::None;
    ValueMap* _currentDict = nullptr;
    ValueVector* _currentArray = nullptr;
    std::stack<ValueMap*> _dictStack;
    std::stack<ValueVector*> _arrayStack;
    std::stack<State> _stateStack;
    std::list<Value> _detached;
};

}  // namespace engine2d
