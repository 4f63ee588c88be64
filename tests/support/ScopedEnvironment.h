/*
 * Set notes a variable's current value, or its absence, before changing it, and the destructor
 * puts back what was noted.
 */
#pragma once
// Sets or clears environment variables for one test and puts them back.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

class ScopedEnvironment {
public:
    ~ScopedEnvironment()
    {
        // Newest first: after A became B and then C, B is restored, then A, so the value from
        // before the first Set remains.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        const char* old = getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
