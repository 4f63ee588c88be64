// Replays a fuzz target's seed corpus in the ordinary (non-fuzzing) test
// build, so every seed stays a regression test under ASan/UBSan.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Supplied by the fuzz target linked with this main. Its return value is ignored below, so a
// failing seed shows by ending the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus-dir-or-file>...\n", argv[0]);
        return 2;
    }
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        std::filesystem::path root(argv[i]);
        if (std::filesystem::is_directory(root)) {
            // The order of directory entries is unspecified, and targets may keep static state
            // between inputs.
            for (const auto& e : std::filesystem::recursive_directory_iterator(root))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.push_back(root);
        }
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An empty seed arrives as size 0, possibly with a null pointer.
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // An empty corpus directory exits with 1, so replaying nothing can't pass.
    return count > 0 ? 0 : 1;
}
