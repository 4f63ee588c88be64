/*
 * Creates a uniquely named folder on construction and deletes the whole tree on destruction; the
 * helpers between them build paths inside it and move whole files as raw bytes.
 */
#pragma once
// A fresh folder under /tmp for one test, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class EngineTempDir {
public:
    EngineTempDir()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/qv_engine_XXXXXX";
        const char* made = mkdtemp(pattern);
        _path = made != nullptr ? made : "";
    }
    ~EngineTempDir()
    {
        // Passing an error code keeps remove_all from reporting failure by an exception, which
        // must not leave a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    // Absolute, without a trailing "/".
    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string _path;
};
