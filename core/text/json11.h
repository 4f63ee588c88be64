#pragma once
// The client's one JSON value type, shaped like json11: an immutable value
// (copies share their data) that parses without throwing and dumps as json11
// does ({"k": v, "k2": [1, 2]}). Integers and doubles are both NUMBER but keep
// their kind, so Json(3) dumps as 3 and Json(0.5) as 0.5. A value may be read
// from several threads at once.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json11 {

class JsonValue;

class Json final {
public:
    enum Type { NUL, NUMBER, BOOL, STRING, ARRAY, OBJECT };

    typedef std::vector<Json> array;
    typedef std::map<std::string, Json> object;

    // Deepest nesting of arrays and objects that parse accepts.
    static constexpr int kMaxDepth = 200;

    Json() noexcept;
    Json(std::nullptr_t) noexcept;
    Json(double value);
    Json(int value);
    Json(bool value);
    Json(const std::string& value);
    Json(std::string&& value);
    Json(const char* value);
    Json(const array& values);
    Json(array&& values);
    Json(const object& values);
    Json(object&& values);
    // Keeps a pointer from turning into a bool.
    Json(void*) = delete;

    Type type() const;
    bool is_null() const { return type() == NUL; }
    bool is_number() const { return type() == NUMBER; }
    bool is_bool() const { return type() == BOOL; }
    bool is_string() const { return type() == STRING; }
    bool is_array() const { return type() == ARRAY; }
    bool is_object() const { return type() == OBJECT; }

    // Wrong-type reads give 0, false, "" or an empty container.
    double number_value() const;
    // A double is truncated, saturating at the int range (NaN gives 0).
    int int_value() const;
    bool bool_value() const;
    const std::string& string_value() const;
    const array& array_items() const;
    const object& object_items() const;

    // A missing element or key (or the wrong type) gives a null value.
    const Json& operator[](size_t index) const;
    const Json& operator[](const std::string& key) const;

    void dump(std::string& out) const;
    std::string dump() const;

    // Never throws: on malformed input (syntax, invalid UTF-8, trailing text,
    // nesting deeper than kMaxDepth, a number out of range) err describes the
    // problem and the result is null. On success err is cleared.
    static Json parse(const std::string& in, std::string& err);

    // Numbers compare by value, whatever their kind.
    bool operator==(const Json& other) const;
    bool operator!=(const Json& other) const { return !(*this == other); }

private:
    std::shared_ptr<const JsonValue> m_ptr;
};

}   // namespace json11
