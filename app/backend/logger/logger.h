#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace tolvane::logger {

inline constexpr spdlog::level::level_enum DEFAULT_LEVEL = spdlog::level::debug;
inline constexpr const char* APP_CHANNEL = "tolvane";
// One channel per back-end module.
inline constexpr const char* BRIDGE_CHANNEL = "backend.bridge";
inline constexpr const char* CONFIG_CHANNEL = "backend.config";
inline constexpr const char* DOWNLOADER_CHANNEL = "backend.downloader";
inline constexpr const char* INSTALLED_CHANNEL = "backend.installed";
inline constexpr const char* LAUNCHER_CHANNEL = "backend.launcher";
inline constexpr const char* SEARCH_CHANNEL = "backend.varnhold_api";

// The named channel. Every channel writes through the process-wide outputs, so a
// channel taken before init_logging starts logging as soon as the outputs exist.
std::shared_ptr<spdlog::logger> channel(const std::string& name);

// Sets up the console and the day's log file in log_dir(application_folder) once per
// process and returns the "tolvane" channel. Throws when the log folder or file
// cannot be made.
std::shared_ptr<spdlog::logger> init_logging(const std::filesystem::path& application_folder,
                                             spdlog::level::level_enum level = DEFAULT_LEVEL);
std::shared_ptr<spdlog::logger> init_logging_in(const std::filesystem::path& folder,
                                                spdlog::level::level_enum level = DEFAULT_LEVEL);

// The log folder: "logs" in the application folder.
std::filesystem::path log_dir(const std::filesystem::path& application_folder);

// The log file of the day that init_logging opened; empty before.
std::filesystem::path current_log_file();

// Adds an output that receives every record of every channel, laid out like the
// console and file lines (log capture for tests, extra outputs).
void add_output(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_output(const std::shared_ptr<spdlog::sinks::sink>& sink);

// "tolvane-YYYYMMDD.log" for the given local time.
std::string log_file_name(std::time_t when);

}  // namespace tolvane::logger
