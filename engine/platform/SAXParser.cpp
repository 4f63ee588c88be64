#include "engine/platform/SAXParser.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/platform/FileUtils.h"

namespace engine2d {

namespace {

class XmlSaxHander : public tinyxml2::XMLVisitor {
public:
    explicit XmlSaxHander(SAXParser* parser) : _parser(parser) {}

    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* first) override
    {
        std::vector<const char*> attributes;
        for (const tinyxml2::XMLAttribute* a = first; a != nullptr; a = a->Next()) {
            attributes.push_back(a->Name());
            attributes.push_back(a->Value());
        }
        attributes.push_back(nullptr);
        _parser->delegator()->elementStarted(_parser, element.Value(), attributes.data());
        return true;
    }

    bool VisitExit(const tinyxml2::XMLElement& element) override
    {
        _parser->delegator()->elementEnded(_parser, element.Value());
        return true;
    }

    bool Visit(const tinyxml2::XMLText& text) override
    {
        const char* value = text.Value();
        _parser->delegator()->textFound(_parser, value, std::strlen(value));
        return true;
    }

private:
    SAXParser* _parser;
};

}  // namespace

bool SAXParser::parse(const std::string& filename)
{
    FileUtils* files = FileUtils::getInstance();
    if (files == nullptr)
        return false;
    Data data = files->readData(filename);
    if (data.isNull())
        return false;
    return parse(reinterpret_cast<const char*>(data.getBytes()), static_cast<size_t>(data.getSize()));
}

bool SAXParser::parse(const char* bytes, size_t length)
{
    if (_delegator == nullptr || bytes == nullptr)
        return false;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // A parse error is not fatal: whatever the library built is still visited.
    doc.Parse(bytes, length);
    XmlSaxHander handler(this);
    return doc.Accept(&handler);
}

ValueMap DictMaker::parseDictionaryFile(const std::string& path)
{
    _resultType = ResultType::Dictionary;
    SAXParser parser;
    parser.setDelegator(this);
    parser.parse(path);
    return _rootDict;
}

ValueMap DictMaker::parseDictionaryData(const char* bytes, size_t length)
{
    _resultType = ResultType::Dictionary;
    SAXParser parser;
    parser.setDelegator(this);
    parser.parse(bytes, length);
    return _rootDict;
}

ValueVector DictMaker::parseArrayFile(const std::string& path)
{
    _resultType = ResultType::Array;
    SAXParser parser;
    parser.setDelegator(this);
    parser.parse(path);
    return _rootArray;
}

ValueMap* DictMaker::detachedMap()
{
    _detached.emplace_back(ValueMap());
    return &_detached.back().asValueMap();
}

ValueVector* DictMaker::detachedVector()
{
    _detached.emplace_back(ValueVector());
    return &_detached.back().asValueVector();
}

void DictMaker::elementStarted(SAXParser*, const char* name, const char**)
{
    if (std::strcmp(name, "dict") == 0) {
        if (_resultType == ResultType::Dictionary && _rootDict.empty())
            _currentDict = &_rootDict;
        _state = State::Dict;
        if (!_stateStack.empty()) {
            ValueMap* made = nullptr;
            if (_stateStack.top() == State::Array) {
                if (_currentArray != nullptr) {
                    _currentArray->emplace_back(ValueMap());
                    made = &_currentArray->back().asValueMap();
                }
            } else {
                ValueMap* parent = _dictStack.top();
                if (parent != nullptr) {
                    Value& slot = (*parent)[_currentKey];
                    slot = Value(ValueMap());
                    made = &slot.asValueMap();
                }
            }
            _currentDict = made != nullptr ? made : detachedMap();
        }
        if (_currentDict == nullptr)
            _currentDict = detachedMap();
        _stateStack.push(State::Dict);
        _dictStack.push(_currentDict);
    } else if (std::strcmp(name, "key") == 0) {
        _state = State::Key;
    } else if (std::strcmp(name, "integer") == 0) {
        _state = State::Int;
    } else if (std::strcmp(name, "real") == 0) {
        _state = State::Real;
    } else if (std::strcmp(name, "string") == 0) {
        _state = State::String;
    } else if (std::strcmp(name, "array") == 0) {
        _state = State::Array;
        if (_resultType == ResultType::Array && _rootArray.empty())
            _currentArray = &_rootArray;
        if (!_stateStack.empty()) {
            ValueVector* made = nullptr;
            if (_stateStack.top() == State::Dict) {
                if (_currentDict != nullptr) {
                    Value& slot = (*_currentDict)[_currentKey];
                    slot = Value(ValueVector());
                    made = &slot.asValueVector();
                }
            } else {
                ValueVector* parent = _arrayStack.top();
                if (parent != nullptr) {
                    parent->emplace_back(ValueVector());
                    made = &parent->back().asValueVector();
                }
            }
            _currentArray = made != nullptr ? made : detachedVector();
        }
        if (_currentArray == nullptr)
            _currentArray = detachedVector();
        _stateStack.push(State::Array);
        _arrayStack.push(_currentArray);
    } else {
        _state = State::None;
    }
}

void DictMaker::addValue(Value&& value, State enclosing)
{
    if (enclosing == State::Array) {
        if (_currentArray != nullptr)
            _currentArray->push_back(std::move(value));
    } else if (_currentDict != nullptr) {
        (*_currentDict)[_currentKey] = std::move(value);
    }
}

void DictMaker::elementEnded(SAXParser*, const char* name)
{
    const State enclosing = _stateStack.empty() ? State::Dict : _stateStack.top();
    if (std::strcmp(name, "dict") == 0) {
        if (!_stateStack.empty())
            _stateStack.pop();
        if (!_dictStack.empty())
            _dictStack.pop();
        if (!_dictStack.empty())
            _currentDict = _dictStack.top();
    } else if (std::strcmp(name, "array") == 0) {
        if (!_stateStack.empty())
            _stateStack.pop();
        if (!_arrayStack.empty())
            _arrayStack.pop();
        if (!_arrayStack.empty())
            _currentArray = _arrayStack.top();
    } else if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
        addValue(Value(std::strcmp(name, "true") == 0), enclosing);
    } else if (std::strcmp(name, "string") == 0) {
        addValue(Value(_currentValueText), enclosing);
        _currentValueText.clear();
    } else if (std::strcmp(name, "integer") == 0) {
        addValue(Value(std::atoi(_currentValueText.c_str())), enclosing);
        _currentValueText.clear();
    } else if (std::strcmp(name, "real") == 0) {
        addValue(Value(std::atof(_currentValueText.c_str())), enclosing);
        _currentValueText.clear();
    }
    _state = State::None;
}

void DictMaker::textFound(SAXParser*, const char* text, size_t length)
{
    switch (_state) {
    case State::Key:
        _currentKey.assign(text, length);
        break;
    case State::Int:
    case State::Real:
    case State::String:
        _currentValueText.append(text, length);
        break;
    default:
        break;
    }
}

}  // namespace engine2d
