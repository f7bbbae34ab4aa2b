// config.json as the user (or a crash, or another program) left it: loading never
// fails, keeps every default setting, and what it loaded is written out the way a
// save writes it and read back unchanged.
#include <cstdint>
#include <filesystem>
#include <string>

#include "backend/config/config.h"
#include "fuzz_check.h"
#include "support/temp_dir.h"

namespace {

using tolvane::Config;
using tolvane::Json;
using tolvane::fuzzing::check;
namespace fs = std::filesystem;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tolvane::testing::TempDir folder;
    const fs::path path = folder / "config.json";
    std::error_code ignored;
    fs::remove(folder / "config.json.bak", ignored);
    tolvane::testing::write_file(path, std::string(tolvane::fuzzing::as_text(data, size)));

    Json loaded;
    {
        Config config(path);
        loaded = config.all();
        check(loaded.is_object(), "the settings are not an object");
        for (const auto& [key, value] : tolvane::default_config().items()) {
            check(loaded.contains(key), "a default setting went missing: " + key);
        }
        // A file that failed to load is kept aside, never lost.
        if (!fs::exists(path)) {
            check(fs::exists(folder / "config.json.bak"), "a file that failed to load is gone without a backup");
            check(loaded == tolvane::default_config(), "a file that failed to load changed the settings");
        }
    }
    // Written as a save writes it, without forcing it to disk: a save's durability is
    // not what is looked at here, and forcing it would cost most of the run.
    tolvane::testing::write_file(path, tolvane::format_settings(loaded));
    Config again(path);
    // JSON cannot write a number beyond a double's range: it is saved as null, as
    // the library's own writer has it.
    check(again.all() == Json::parse(loaded.dump()), "saved settings read back differently");
    return 0;
}
