/*
 * Implements a tagged union in which the type tag decides which payload member may be read.
 * Strings and containers sit behind owning pointers, so the tag also tells clear what to delete.
 * Construction, assignment and destruction lean on clear and reset, which keep tag and payload in
 * step. The scalar readers convert between kinds without changing the value, whereas the non-const
 * container accessors may replace what it holds. The description is built by recursion through
 * nested containers.
 */
#include "engine/base/Value.h"

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "engine/base/EngineUtils.h"

namespace engine2d {

// The empty containers below are shared: the const accessors return references to them when the
// kind does not match.
const Value Value::Null;
const ValueVector ValueVectorNull;
const ValueMap ValueMapNull;
const ValueMapIntKey ValueMapIntKeyNull;

// Each constructor sets the tag together with the matching payload member; the heap kinds allocate
// their own object, which clear later deletes.
Value::Value(unsigned char v) : _type(Type::BYTE) { _field.byteVal = v; }
Value::Value(int v) : _type(Type::INTEGER) { _field.intVal = v; }
Value::Value(unsigned int v) : _type(Type::UNSIGNED) { _field.unsignedVal = v; }
Value::Value(float v) : _type(Type::FLOAT) { _field.floatVal = v; }
Value::Value(double v) : _type(Type::DOUBLE) { _field.doubleVal = v; }
Value::Value(bool v) : _type(Type::BOOLEAN) { _field.boolVal = v; }
Value::Value(const char* v) : _type(Type::STRING) { _field.strVal = new std::string(v != nullptr ? v : ""); }
Value::Value(const std::string& v) : _type(Type::STRING) { _field.strVal = new std::string(v); }
Value::Value(std::string&& v) : _type(Type::STRING) { _field.strVal = new std::string(std::move(v)); }
Value::Value(const ValueVector& v) : _type(Type::VECTOR) { _field.vectorVal = new ValueVector(v); }
Value::Value(ValueVector&& v) : _type(Type::VECTOR) { _field.vectorVal = new ValueVector(std::move(v)); }
Value::Value(const ValueMap& v) : _type(Type::MAP) { _field.mapVal = new ValueMap(v); }
Value::Value(ValueMap&& v) : _type(Type::MAP) { _field.mapVal = new ValueMap(std::move(v)); }
Value::Value(const ValueMapIntKey& v) : _type(Type::INT_KEY_MAP) { _field.intKeyMapVal = new ValueMapIntKey(v); }
Value::Value(ValueMapIntKey&& v) : _type(Type::INT_KEY_MAP) { _field.intKeyMapVal = new ValueMapIntKey(std::move(v)); }

// The default member initializers have already made this an empty NONE value, so the assignment
// has nothing stale to release.
Value::Value(const Value& other)
{
    *this = other;
}

// As in the copy constructor, the target starts as NONE, so the clear inside the assignment
// deletes nothing.
Value::Value(Value&& other) noexcept
{
    *this = std::move(other);
}

Value::~Value()
{
    clear();
}

Value& Value::operator=(const Value& other)
{
    if (this == &other)
        return *this;
    // Gives the target an object of the right kind to assign into. When the kinds already match,
    // the present string or container is kept and overwritten; otherwise the old one is deleted
    // first.
    reset(other._type);
    switch (other._type) {
    case Type::NONE:
        break;
    case Type::BYTE: _field.byteVal = other._field.byteVal; break;
    case Type::INTEGER: _field.intVal = other._field.intVal; break;
    case Type::UNSIGNED: _field.unsignedVal = other._field.unsignedVal; break;
    case Type::FLOAT: _field.floatVal = other._field.floatVal; break;
    case Type::DOUBLE: _field.doubleVal = other._field.doubleVal; break;
    case Type::BOOLEAN: _field.boolVal = other._field.boolVal; break;
    // The contents are copied, not the pointer; two values sharing one pointer would both delete
    // it.
    case Type::STRING: *_field.strVal = *other._field.strVal; break;
    case Type::VECTOR: *_field.vectorVal = *other._field.vectorVal; break;
    case Type::MAP: *_field.mapVal = *other._field.mapVal; break;
    case Type::INT_KEY_MAP: *_field.intKeyMapVal = *other._field.intKeyMapVal; break;
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    // Without this test a self-move would clear the value and then take over its own emptied
    // payload.
    if (this == &other)
        return *this;
    clear();
    // The union holds only scalars and raw pointers, so this copies the payload and no string or
    // container is duplicated.
    _field = other._field;
    _type = other._type;
    // The source must give up the pointer and its tag, or its destructor would delete what this
    // value now owns. It is left as a usable NONE value.
    other._field = Payload{};
    other._type = Type::NONE;
    return *this;
}

// Also what the destructor runs. The tag ends as NONE, so a second call deletes nothing.
void Value::clear()
{
    switch (_type) {
    case Type::STRING: delete _field.strVal; break;
    case Type::VECTOR: delete _field.vectorVal; break;
    case Type::MAP: delete _field.mapVal; break;
    case Type::INT_KEY_MAP: delete _field.intKeyMapVal; break;
    default: break;
    }
    // Every byte: assigning Payload{} need only set its first member, and a
    // reset to a number then read the old pointer's upper bytes.
    std::memset(&_field, 0, sizeof(_field));
    _type = Type::NONE;
}

void Value::reset(Type type)
{
    if (_type == type)
        return;
    clear();
    // Number and boolean kinds need no case: clear has zeroed the payload, so they start as 0 or
    // false.
    switch (type) {
    case Type::STRING: _field.strVal = new std::string(); break;
    case Type::VECTOR: _field.vectorVal = new ValueVector(); break;
    case Type::MAP: _field.mapVal = new ValueMap(); break;
    case Type::INT_KEY_MAP: _field.intKeyMapVal = new ValueMapIntKey(); break;
    default: break;
    }
    // Set only after the allocation. If new throws, the value stays NONE and does not claim a
    // string or container it lacks.
    _type = type;
}

bool Value::asBool() const
{
    switch (_type) {
    case Type::BYTE: return _field.byteVal != 0;
    case Type::INTEGER: return _field.intVal != 0;
    case Type::UNSIGNED: return _field.unsignedVal != 0;
    case Type::FLOAT: return _field.floatVal != 0.0f;  // NaN counts as true
    case Type::DOUBLE: return _field.doubleVal != 0.0;
    case Type::BOOLEAN: return _field.boolVal;
    // Only these two exact spellings are false. "False", "0.0" and the empty string all count as
    // true.
    case Type::STRING: return !(*_field.strVal == "0" || *_field.strVal == "false");
    // NONE and the containers are false, even a container that has elements.
    default: return false;
    }
}

int Value::asInt() const
{
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return _field.intVal;
    // Values above the int range come out negative: 4294967295 gives -1 on the usual two's
    // complement targets.
    case Type::UNSIGNED: return static_cast<int>(_field.unsignedVal);
    case Type::FLOAT: return EngineUtils::truncateToInt(_field.floatVal);
    case Type::DOUBLE: return EngineUtils::truncateToInt(_field.doubleVal);
    case Type::BOOLEAN: return _field.boolVal ? 1 : 0;
    // Reads leading digits and ignores the rest: "12px" gives 12, and text without a leading
    // number gives 0.
    case Type::STRING: return std::atoi(_field.strVal->c_str());
    default: return 0;
    }
}

// asFloat also goes through here and narrows the result.
double Value::asDouble() const
{
    switch (_type) {
    case Type::BYTE: return _field.byteVal;
    case Type::INTEGER: return _field.intVal;
    case Type::UNSIGNED: return _field.unsignedVal;
    case Type::FLOAT: return _field.floatVal;
    case Type::DOUBLE: return _field.doubleVal;
    case Type::BOOLEAN: return _field.boolVal ? 1.0 : 0.0;
    case Type::STRING: return EngineUtils::atof(_field.strVal->c_str());
    default: return 0.0;
    }
}

std::string Value::asString() const
{
    if (_type == Type::STRING)
        return *_field.strVal;
    std::ostringstream out;
    switch (_type) {
    // Written as a character, not a number: a byte of 65 gives "A".
    case Type::BYTE: out << static_cast<char>(_field.byteVal); break;
    case Type::INTEGER: out << _field.intVal; break;
    case Type::UNSIGNED: out << _field.unsignedVal; break;
    // A fixed count of decimals, so 1.5 becomes "1.5000000"; doubles get sixteen.
    case Type::FLOAT: out << std::fixed << std::setprecision(7) << _field.floatVal; break;
    case Type::DOUBLE: out << std::fixed << std::setprecision(16) << _field.doubleVal; break;
    case Type::BOOLEAN: out << (_field.boolVal ? "true" : "false"); break;
    // NONE and the containers leave the stream empty and give an empty string; getDescription is
    // the way to print containers.
    default: break;
    }
    return out.str();
}

ValueVector& Value::asValueVector()
{
    // Discards any content of another kind, and overload choice depends on constness alone: merely
    // reading through a non-const Value that holds a string erases the string. The reference lasts
    // until the value is cleared, changes kind or is moved from.
    reset(Type::VECTOR);
    return *_field.vectorVal;
}

const ValueVector& Value::asValueVector() const
{
    // Leaves the value untouched on a mismatch, unlike the non-const overload.
    return _type == Type::VECTOR ? *_field.vectorVal : ValueVectorNull;
}

ValueMap& Value::asValueMap()
{
    reset(Type::MAP);
    return *_field.mapVal;
}

const ValueMap& Value::asValueMap() const
{
    return _type == Type::MAP ? *_field.mapVal : ValueMapNull;
}

ValueMapIntKey& Value::asIntKeyMap()
{
    reset(Type::INT_KEY_MAP);
    return *_field.intKeyMapVal;
}

const ValueMapIntKey& Value::asIntKeyMap() const
{
    return _type == Type::INT_KEY_MAP ? *_field.intKeyMapVal : ValueMapIntKeyNull;
}

// The text begins with a line break. A vector holding 1 and "a" gives, after it, "[", a tab and
// "0: 1", a tab and "1: a", then "]", each on its own line.
std::string Value::getDescription() const
{
    std::string out = "\n";
    describe(out, 0);
    return out;
}

// Appends to out, and each branch ends with a newline, so the caller can go straight on to its
// next entry.
void Value::describe(std::string& out, int depth) const
{
    const std::string tabs(static_cast<size_t>(depth), '\t');
    const std::string inner(static_cast<size_t>(depth) + 1, '\t');
    switch (_type) {
    case Type::VECTOR: {
        // A nested container follows its parent's "key: " on the same line, so it breaks the line
        // before its bracket. At depth 0 getDescription has already done so.
        if (depth > 0)
            out += "\n";
        out += tabs + "[\n";
        int i = 0;
        for (const Value& v : *_field.vectorVal) {
            out += inner + std::to_string(i++) + ": ";
            v.describe(out, depth + 1);
        }
        out += tabs + "]\n";
        break;
    }
    case Type::MAP:
        if (depth > 0)
            out += "\n";
        out += tabs + "{\n";
        // The order of entries is that of the unordered_map and is not to be relied on.
        for (const auto& [key, v] : *_field.mapVal) {
            out += inner + key + ": ";
            v.describe(out, depth + 1);
        }
        out += tabs + "}\n";
        break;
    case Type::INT_KEY_MAP:
        if (depth > 0)
            out += "\n";
        out += tabs + "{\n";
        for (const auto& [key, v] : *_field.intKeyMapVal) {
            out += inner + std::to_string(key) + ": ";
            v.describe(out, depth + 1);
        }
        out += tabs + "}\n";
        break;
    default:
        out += asString() + "\n";
        break;
    }
}

}  // namespace engine2d
