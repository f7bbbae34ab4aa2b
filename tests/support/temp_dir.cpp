/*
 * Gives tests a scratch folder that is removed with its owner, and whole-file reads and writes
 * that throw on failure. Files are handled in binary mode, so bytes pass unchanged on every
 * platform.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace tolvane::testing {

TempDir::TempDir() {
    // A random name, created only if it is not there yet: safe against other tests
    // and other test programs running at the same time.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("tolvane-test-" + std::to_string(random() % 1000000000000ULL));
        // create_directory returns false when the folder already exists, so a name that is taken
        // leads to another attempt, up to 100 in all.
        if (std::filesystem::create_directory(candidate)) {
            _path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken rights away from the folder, and its entries could then not be
    // removed. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(_path, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open shows up here too, since the stream is then already in a failed state.
    if (!out) {
        throw std::runtime_error("cannot write " + platform::path_to_utf8(path));
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + platform::path_to_utf8(path));
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace tolvane::testing
