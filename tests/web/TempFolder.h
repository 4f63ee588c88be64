/*
 * Makes a uniquely named folder under /tmp, fills it on request and deletes the tree when the
 * object is destroyed. An empty Path() means the folder could not be made.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

class TempFolder {
public:
    TempFolder()
    {
        // A writable array, because mkdtemp puts the final name over the X's.
        char path[] = "/tmp/quorvella-test-XXXXXX";
        if (mkdtemp(path))
            m_path = path;
    }
    ~TempFolder()
    {
        // Children go before their folder, since remove fails on a full one, and links are not
        // followed.
        if (!m_path.empty())
            nftw(m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Write(const std::string& relative, const std::string& content) const
    {
        const std::string full = m_path + "/" + relative;
        // Makes each parent in turn: "a/b/c.txt" creates a, then a/b.
        for (size_t at = m_path.size() + 1; (at = full.find('/', at)) != std::string::npos; ++at)
            mkdir(full.substr(0, at).c_str(), 0700);
        if (FILE* file = fopen(full.c_str(), "wb")) {
            fwrite(content.data(), 1, content.size(), file);
            fclose(file);
        }
        return full;
    }

private:
    std::string m_path;
};
