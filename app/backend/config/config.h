#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "backend/common/json.h"

namespace tolvane {

// The settings every start begins with, in their stored order.
const Json& default_config();

// Text of a settings object as config.json holds it: two-space indentation,
// non-ASCII kept, no line break after the closing brace.
std::string format_settings(const Json& settings);

// Parses config.json's bytes. Throws std::invalid_argument with a description
// for anything that is not a JSON text (a byte-order mark included).
Json parse_settings(const std::string& bytes);

// The launcher's settings, loaded from config.json at construction. Every
// operation runs under one re-entrant lock; `set` and `update` change memory
// only, `save` writes the file.
class Config {
public:
    // `path` is config.json in the application folder that start-up worked out.
    explicit Config(std::filesystem::path path);

    const std::filesystem::path& path() const { return _path; }

    void load();
    void save();

    // The value under `key`, or `fallback` when the key is missing.
    Json get(const std::string& key, const Json& fallback = nullptr) const;
    // The value under `key`; throws std::out_of_range for a missing key.
    Json at(const std::string& key) const;
    bool contains(const std::string& key) const;

    void set(const std::string& key, Json value);
    // Stores each member of `updates` under its top-level key. Non-objects are ignored.
    void update(const Json& updates);

    // A deep copy of every setting.
    Json all() const;

private:
    std::filesystem::path companion(const char* extension) const;
    void write_file();

    std::filesystem::path _path;
    Json _settings;
    mutable std::recursive_mutex _lock;  // guards _settings and the file
};

}  // namespace tolvane
