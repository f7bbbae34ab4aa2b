// resources.json as a crash, another program or the user left it: loading never
// fails, a file it cannot use is kept aside, and what it loaded is written back
// and read back unchanged.
#include <cstdint>
#include <filesystem>
#include <string>

#include "backend/installed/resource_records.h"
#include "fuzz_check.h"
#include "support/temp_dir.h"

namespace {

using tolvane::ResourceStore;
using tolvane::fuzzing::check;
namespace fs = std::filesystem;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tolvane::testing::TempDir folder;
    const fs::path path = folder / "resources.json";
    std::error_code ignored;
    fs::remove(folder / "resources.json.bak", ignored);
    const std::string bytes(tolvane::fuzzing::as_text(data, size));
    tolvane::testing::write_file(path, bytes);

    tolvane::AllRecords loaded;
    try {
        loaded = tolvane::parse_records(bytes);
    } catch (const std::invalid_argument&) {
        const ResourceStore store(path);
        check(store.of_kind("mod").empty() && store.of_kind("map").empty(), "a damaged file left records");
        check(fs::exists(folder / "resources.json.bak"), "a damaged file is gone without a backup");
        check(!fs::exists(path), "a damaged file stayed in place");
        return 0;
    }
    const ResourceStore store(path);
    check(store.of_kind("mod") == loaded["mod"] && store.of_kind("map") == loaded["map"],
          "the store loaded other records than the parser");
    tolvane::testing::write_file(path, tolvane::format_records(loaded));
    const ResourceStore again(path);
    check(again.of_kind("mod") == loaded["mod"] && again.of_kind("map") == loaded["map"],
          "saved records read back differently");
    return 0;
}
