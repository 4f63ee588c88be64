#pragma once
// An int that only converts explicitly, tagged so that ids of different kinds
// cannot be mixed up. Default-constructed values hold the tag's default.
#include <functional>

template <typename Tag, typename T = int, T Default = T(-1)>
class StrongIntTypedef {
public:
    constexpr StrongIntTypedef() = default;
    constexpr explicit StrongIntTypedef(T value) : m_value(value) {}
    constexpr T Value() const { return m_value; }
    constexpr explicit operator T() const { return m_value; }
    constexpr auto operator<=>(const StrongIntTypedef&) const = default;

private:
    T m_value = Default;
};

template <typename Tag, typename T, T Default>
struct std::hash<StrongIntTypedef<Tag, T, Default>> {
    size_t operator()(const StrongIntTypedef<Tag, T, Default>& id) const noexcept
    {
        return std::hash<T>()(id.Value());
    }
};
