/*
 * Turns XML property lists into nested Value containers. The bytes are parsed into a tinyxml2
 * document first, and a visitor then walks that tree and replays it as start, text and end events
 * to the delegator. DictMaker is such a delegator: it remembers the last key, gathers value text,
 * and keeps a stack of open containers whose top receives each finished value. The result type has
 * to be set before parsing, since it decides which top container becomes the result.
 */
#include "engine/platform/SAXParser.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/platform/FileUtils.h"

namespace engine2d {

namespace {

// Turns the library's tree walk into delegator calls. Every method returns true, because false
// would make the walk skip children or siblings.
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
        // The null is added even without attributes, so the delegator can always loop until it
        // meets one.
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
        // Text broken up by a comment or a CDATA section arrives in several calls, one for each
        // piece.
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
    // The parser reads straight from the buffer in data, which therefore has to live until this
    // call returns.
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
    // The handler never stops the walk, so the result is true even after a parse error. The
    // document dies on return, and with it every text passed to the delegator.
    return doc.Accept(&handler);
}

ValueMap DictMaker::parseDictionaryFile(const std::string& path)
{
    _resultType = ResultType::Dictionary;
    SAXParser parser;
    parser.setDelegator(this);
    // The result is not checked: a missing file leaves a new DictMaker's dictionary empty, and so
    // does a file whose top container is an array.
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

void DictMaker::openContainer(Value&& empty, bool isDict)
{
    OpenContainer open;
    open.value = std::move(empty);
    // The key is kept per container because keys inside it overwrite _currentKey before it closes.
    open.key = _currentKey;
    if (_open.empty()) {
        // The top container of the requested kind is the result; it takes up
        // what an earlier one of that kind left. Any other is built and dropped.
        if (isDict && _resultType == ResultType::Dictionary) {
            open.root = true;
            open.value = Value(std::move(_rootDict));
            _rootDict.clear();
        } else if (!isDict && _resultType == ResultType::Array) {
            open.root = true;
            open.value = Value(std::move(_rootArray));
            _rootArray.clear();
        }
    }
    _open.push_back(std::move(open));
}

void DictMaker::closeContainer(bool isDict)
{
    if (_open.empty())
        return;
    // Moved out before the pop destroys it; afterwards the back of the stack is the parent.
    OpenContainer closed = std::move(_open.back());
    _open.pop_back();
    if (closed.root) {
        if (isDict)
            _rootDict = std::move(closed.value.asValueMap());
        else
            _rootArray = std::move(closed.value.asValueVector());
        return;
    }
    if (_open.empty())
        return;  // not of the requested kind: dropped
    Value& parent = _open.back().value;
    // For a dictionary holding key "a" and an array of the integer 1, the array opens with "a"
    // saved, takes 1, and on closing is stored under "a". A repeated key replaces the earlier
    // value, and an array parent ignores the key.
    if (parent.getType() == Value::Type::MAP)
        parent.asValueMap()[closed.key] = std::move(closed.value);
    else
        parent.asValueVector().push_back(std::move(closed.value));
}

void DictMaker::addValue(Value&& value)
{
    if (_open.empty())
        return;  // a value outside every container is dropped
    Value& container = _open.back().value;
    if (container.getType() == Value::Type::MAP)
        container.asValueMap()[_currentKey] = std::move(value);
    else
        container.asValueVector().push_back(std::move(value));
}

void DictMaker::elementStarted(SAXParser*, const char* name, const char**)
{
    if (std::strcmp(name, "dict") == 0) {
        _state = State::Dict;
        openContainer(Value(ValueMap()), true);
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
        openContainer(Value(ValueVector()), false);
    } else {
        _state = State::None;
    }
}

void DictMaker::elementEnded(SAXParser*, const char* name)
{
    if (std::strcmp(name, "dict") == 0) {
        closeContainer(true);
    } else if (std::strcmp(name, "array") == 0) {
        closeContainer(false);
    } else if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
        // The element's name is the value, so no text is needed.
        addValue(Value(std::strcmp(name, "true") == 0));
    } else if (std::strcmp(name, "string") == 0) {
        // An element without text still adds an empty string. Clearing afterwards matters because
        // textFound appends.
        addValue(Value(_currentValueText));
        _currentValueText.clear();
    } else if (std::strcmp(name, "integer") == 0) {
        // Text that does not start with a number gives 0, and "12abc" gives 12.
        addValue(Value(std::atoi(_currentValueText.c_str())));
        _currentValueText.clear();
    } else if (std::strcmp(name, "real") == 0) {
        addValue(Value(std::atof(_currentValueText.c_str())));
        _currentValueText.clear();
    }
    // Keeps whitespace between elements from being taken for a key or a value.
    _state = State::None;
}

void DictMaker::textFound(SAXParser*, const char* text, size_t length)
{
    switch (_state) {
    case State::Key:
        // A key replaces the previous one, while value text builds up across calls until its end
        // tag uses it.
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
