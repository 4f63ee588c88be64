/*
 * Implements an immutable JSON value as a shared pointer to a polymorphic node, with printing,
 * comparison and parsing. Json forwards its reads to the node; the base node answers with neutral
 * defaults and each concrete kind overrides only what it can supply, so wrong-type reads need no
 * checks. Parsing runs nlohmann's SAX parser over a Builder, which assembles values from the
 * inside out and then hands over the root. Null, the booleans and the empty defaults are shared
 * statics built on first use.
 */
#include "core/text/json11.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

namespace json11 {

namespace {

// Appends the value in quotes with the escapes JSON requires. Other bytes, multi-byte UTF-8
// included, are copied without a check, so a string built in code with invalid UTF-8 is dumped as
// it is.
void DumpString(const std::string& value, std::string& out)
{
    out += '"';
    for (size_t i = 0; i < value.size(); ++i) {
        const char ch = value[i];
        // Where plain char is signed, 0xe2 would be negative: it would pass the control-character
        // test and miss the comparison with 0xe2.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else if (ch == '\b') {
            out += "\\b";
        } else if (ch == '\f') {
            out += "\\f";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (byte <= 0x1f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", byte);
            out += buf;
        } else if (byte == 0xe2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80
                   && (static_cast<unsigned char>(value[i + 2]) == 0xa8
                       || static_cast<unsigned char>(value[i + 2]) == 0xa9)) {
            // U+2028 and U+2029 end a line in JavaScript source: escape them
            // so the text can be pasted into a script.
            out += static_cast<unsigned char>(value[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes; the loop's own increment passes the lead byte.
            i += 2;
        } else {
            out += ch;
        }
    }
    out += '"';
}

}   // namespace

class JsonValue {
public:
    virtual ~JsonValue() = default;
    virtual Json::Type type() const = 0;
    // Json::operator== calls this only after the two types matched, so an override may read the
    // other side through its typed accessor without checking, and JsonNull can simply answer true.
    virtual bool equals(const JsonValue& other) const = 0;
    virtual void dump(std::string& out) const = 0;
    virtual double number_value() const { return 0; }
    virtual int int_value() const { return 0; }
    virtual bool bool_value() const { return false; }
    virtual const std::string& string_value() const;
    virtual const Json::array& array_items() const;
    virtual const Json::object& object_items() const;
    virtual const Json& at(size_t index) const;
    virtual const Json& at(const std::string& key) const;
};

namespace {

struct Statics {
    const std::shared_ptr<const JsonValue> null;
    const std::shared_ptr<const JsonValue> t;
    const std::shared_ptr<const JsonValue> f;
    const std::string emptyString;
    const Json::array emptyArray;
    const Json::object emptyObject;
    Statics();
};

// Built on the first call, so a Json with static storage in another source file can be constructed
// at any point of start-up. The language makes the first initialisation of a local static
// thread-safe.
const Statics& statics()
{
    static const Statics s;
    return s;
}

// Gives at() something to return by reference on a miss; a temporary Json would be gone before the
// caller could read it.
const Json& staticNull()
{
    // Separate from Statics: a Json cannot be built while Statics is.
    static const Json null;
    return null;
}

class JsonNull final : public JsonValue {
public:
    Json::Type type() const override { return Json::NUL; }
    bool equals(const JsonValue&) const override { return true; }
    void dump(std::string& out) const override { out += "null"; }
};

class JsonDouble final : public JsonValue {
public:
    explicit JsonDouble(double value) : m_value(value) {}
    Json::Type type() const override { return Json::NUMBER; }
    // Reading through number_value lets the two number kinds compare as doubles, so Json(3) equals
    // Json(3.0).
    bool equals(const JsonValue& other) const override { return m_value == other.number_value(); }
    void dump(std::string& out) const override
    {
        if (!std::isfinite(m_value)) {
            out += "null";
            return;
        }
        // "%.17g" as json11 prints it, but independent of the C locale's
        // decimal separator.
        char buf[32];
        // 17 significant digits are enough to read back the same double; 0.1 therefore dumps as
        // 0.10000000000000001. A whole value such as 3.0 dumps as 3 and comes back from parse as
        // an integer. to_chars writes no NUL, hence the append up to result.ptr.
        const auto result = std::to_chars(buf, buf + sizeof buf, m_value, std::chars_format::general, 17);
        out.append(buf, result.ptr);
    }
    double number_value() const override { return m_value; }
    int int_value() const override
    {
        // Casting NaN or an out-of-range double to int is undefined, so these cases are settled
        // before the cast: 3e9 gives INT_MAX, while -2.9 reaches the cast and gives -2.
        if (std::isnan(m_value)) return 0;
        if (m_value >= static_cast<double>(INT_MAX)) return INT_MAX;
        if (m_value <= static_cast<double>(INT_MIN)) return INT_MIN;
        return static_cast<int>(m_value);
    }

private:
    const double m_value;
};

class JsonInt final : public JsonValue {
public:
    explicit JsonInt(int value) : m_value(value) {}
    Json::Type type() const override { return Json::NUMBER; }
    bool equals(const JsonValue& other) const override { return m_value == other.number_value(); }
    void dump(std::string& out) const override { out += std::to_string(m_value); }
    double number_value() const override { return m_value; }
    int int_value() const override { return m_value; }

private:
    const int m_value;
};

class JsonBoolean final : public JsonValue {
public:
    explicit JsonBoolean(bool value) : m_value(value) {}
    Json::Type type() const override { return Json::BOOL; }
    bool equals(const JsonValue& other) const override { return m_value == other.bool_value(); }
    void dump(std::string& out) const override { out += m_value ? "true" : "false"; }
    bool bool_value() const override { return m_value; }

private:
    const bool m_value;
};

class JsonString final : public JsonValue {
public:
    explicit JsonString(std::string value) : m_value(std::move(value)) {}
    Json::Type type() const override { return Json::STRING; }
    bool equals(const JsonValue& other) const override { return m_value == other.string_value(); }
    void dump(std::string& out) const override { DumpString(m_value, out); }
    const std::string& string_value() const override { return m_value; }

private:
    const std::string m_value;
};

class JsonArray final : public JsonValue {
public:
    explicit JsonArray(Json::array values) : m_values(std::move(values)) {}
    Json::Type type() const override { return Json::ARRAY; }
    bool equals(const JsonValue& other) const override { return m_values == other.array_items(); }
    void dump(std::string& out) const override
    {
        out += '[';
        bool first = true;
        for (const Json& value : m_values) {
            if (!first)
                out += ", ";
            value.dump(out);
            first = false;
        }
        out += ']';
    }
    const Json::array& array_items() const override { return m_values; }
    const Json& at(size_t index) const override
    {
        return index < m_values.size() ? m_values[index] : staticNull();
    }

private:
    const Json::array m_values;
};

class JsonObject final : public JsonValue {
public:
    explicit JsonObject(Json::object values) : m_values(std::move(values)) {}
    Json::Type type() const override { return Json::OBJECT; }
    bool equals(const JsonValue& other) const override { return m_values == other.object_items(); }
    void dump(std::string& out) const override
    {
        out += '{';
        bool first = true;
        // std::map iterates in key order, so members "b" then "a" dump as "a" then "b"; the order
        // of the source document is not kept.
        for (const auto& [key, value] : m_values) {
            if (!first)
                out += ", ";
            DumpString(key, out);
            out += ": ";
            value.dump(out);
            first = false;
        }
        out += '}';
    }
    const Json::object& object_items() const override { return m_values; }
    const Json& at(const std::string& key) const override
    {
        const auto it = m_values.find(key);
        return it == m_values.end() ? staticNull() : it->second;
    }

private:
    const Json::object m_values;
};

// Makes the nodes directly, not through Json, whose default and bool constructors call statics()
// and would re-enter this initialisation.
Statics::Statics()
    : null(std::make_shared<JsonNull>()),
      t(std::make_shared<JsonBoolean>(true)),
      f(std::make_shared<JsonBoolean>(false))
{
}

// Builds Json values from the parser's events. Nesting is counted here so a
// hostile document cannot make any later recursive walk (dump, compare,
// destruction) overflow the stack.
class Builder {
public:
    using NJson = nlohmann::json;

    // Only a reference to err is kept, so the string must outlive the builder.
    explicit Builder(std::string& err) : m_err(err) {}

    // The public handlers down to parse_error are nlohmann's SAX events. Returning false stops the
    // parse, and a handler that does so sets m_err first.
    bool null() { return Add(Json()); }
    bool boolean(bool value) { return Add(Json(value)); }
    bool number_integer(NJson::number_integer_t value)
    {
        // Integers outside the int range are kept as doubles: 2147483648 is still exact, but
        // beyond 2^53 the low digits may be rounded.
        if (value >= INT_MIN && value <= INT_MAX)
            return Add(Json(static_cast<int>(value)));
        return Add(Json(static_cast<double>(value)));
    }
    bool number_unsigned(NJson::number_unsigned_t value)
    {
        // The parser reports integers without a minus sign here, so 5 arrives as unsigned and -5
        // through number_integer. Only the upper bound needs a test.
        if (value <= static_cast<NJson::number_unsigned_t>(INT_MAX))
            return Add(Json(static_cast<int>(value)));
        return Add(Json(static_cast<double>(value)));
    }
    bool number_float(NJson::number_float_t value, const NJson::string_t& text)
    {
        if (!std::isfinite(value)) {
            // It would dump as null: refuse it rather than change the data.
            m_err = "number out of range: " + text;
            return false;
        }
        return Add(Json(value));
    }
    bool string(NJson::string_t& value) { return Add(Json(std::move(value))); }
    bool binary(NJson::binary_t&)
    {
        m_err = "unexpected binary value";
        return false;
    }
    bool start_object(std::size_t) { return Open(true); }
    bool key(NJson::string_t& key)
    {
        // The key waits in the frame until its value is finished; for a nested container that is
        // when Close adds it. Keys of inner objects go to their own frames and leave this one
        // alone.
        m_stack.back().key = std::move(key);
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(false); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex)
    {
        m_err = ex.what();
        return false;
    }

    // Call once, after a successful parse: the move leaves m_root without a node, and a Json in
    // that state must not be read.
    Json Take() { return std::move(m_root); }

private:
    // One array or object still open. isObject decides which of the two containers gets filled;
    // key matters only for objects.
    struct Frame {
        bool isObject;
        Json::array items;
        Json::object members;
        std::string key;
    };

    // Stores a finished value in the innermost open container, or as the root when none is open,
    // which is the case for a scalar document or the outermost container on closing.
    bool Add(Json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
        } else if (m_stack.back().isObject) {
            Frame& frame = m_stack.back();
            frame.members.insert_or_assign(frame.key, std::move(value));   // a repeated key: the last wins
        } else {
            m_stack.back().items.push_back(std::move(value));
        }
        return true;
    }

    bool Open(bool isObject)
    {
        // Tested before the push: with 200 containers open, the next one is refused.
        if (m_stack.size() >= static_cast<size_t>(Json::kMaxDepth)) {
            m_err = "exceeded maximum nesting depth";
            return false;
        }
        m_stack.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }

    bool Close()
    {
        // The frame is taken off the stack before Add runs, so that Add sees the parent on top.
        // For [1, [2]] the inner close appends [2] to the outer items, and the outer close then
        // finds the stack empty and sets the root.
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        return frame.isObject ? Add(Json(std::move(frame.members))) : Add(Json(std::move(frame.items)));
    }

    std::string& m_err;
    std::vector<Frame> m_stack;
    Json m_root;
};

}   // namespace

const std::string& JsonValue::string_value() const { return statics().emptyString; }
const Json::array& JsonValue::array_items() const { return statics().emptyArray; }
const Json::object& JsonValue::object_items() const { return statics().emptyObject; }
const Json& JsonValue::at(size_t) const { return staticNull(); }
const Json& JsonValue::at(const std::string&) const { return staticNull(); }

// Null and boolean values allocate no node of their own; they point at the shared ones in Statics.
Json::Json() noexcept : m_ptr(statics().null) {}
Json::Json(std::nullptr_t) noexcept : m_ptr(statics().null) {}
Json::Json(double value) : m_ptr(std::make_shared<JsonDouble>(value)) {}
Json::Json(int value) : m_ptr(std::make_shared<JsonInt>(value)) {}
Json::Json(bool value) : m_ptr(value ? statics().t : statics().f) {}
Json::Json(const std::string& value) : m_ptr(std::make_shared<JsonString>(value)) {}
Json::Json(std::string&& value) : m_ptr(std::make_shared<JsonString>(std::move(value))) {}
// A null pointer becomes an empty string, not a JSON null.
Json::Json(const char* value) : m_ptr(std::make_shared<JsonString>(value ? value : "")) {}
Json::Json(const array& values) : m_ptr(std::make_shared<JsonArray>(values)) {}
Json::Json(array&& values) : m_ptr(std::make_shared<JsonArray>(std::move(values))) {}
Json::Json(const object& values) : m_ptr(std::make_shared<JsonObject>(values)) {}
Json::Json(object&& values) : m_ptr(std::make_shared<JsonObject>(std::move(values))) {}

Json::Type Json::type() const { return m_ptr->type(); }
double Json::number_value() const { return m_ptr->number_value(); }
int Json::int_value() const { return m_ptr->int_value(); }
bool Json::bool_value() const { return m_ptr->bool_value(); }
const std::string& Json::string_value() const { return m_ptr->string_value(); }
const Json::array& Json::array_items() const { return m_ptr->array_items(); }
const Json::object& Json::object_items() const { return m_ptr->object_items(); }
const Json& Json::operator[](size_t index) const { return m_ptr->at(index); }
const Json& Json::operator[](const std::string& key) const { return m_ptr->at(key); }

void Json::dump(std::string& out) const
{
    m_ptr->dump(out);
}

std::string Json::dump() const
{
    std::string out;
    dump(out);
    return out;
}

Json Json::parse(const std::string& in, std::string& err)
{
    err.clear();
    // The underlying parser takes a NUL byte for the end of the input, which
    // would let anything after it through; no valid document contains one.
    const size_t nul = in.find('\0');
    if (nul != std::string::npos) {
        err = "unexpected NUL byte at offset " + std::to_string(nul);
        return Json();
    }
    Builder builder(err);
    // The true demands that the whole input be consumed, so text after the document is an error;
    // the false keeps comments disallowed. On failure the partly built value is dropped along with
    // the builder.
    const bool ok = nlohmann::json::sax_parse(in, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok) {
        if (err.empty())
            err = "malformed JSON";
        return Json();
    }
    return builder.Take();
}

bool Json::operator==(const Json& other) const
{
    // Copies share a node, so they compare equal without a walk through their contents. This also
    // makes a NaN value equal to its own copy, though two separately made NaN values differ.
    if (m_ptr == other.m_ptr)
        return true;
    // JsonInt and JsonDouble both report NUMBER, so mixed kinds pass on to the comparison by
    // value.
    if (m_ptr->type() != other.m_ptr->type())
        return false;
    return m_ptr->equals(*other.m_ptr);
}

}   // namespace json11
