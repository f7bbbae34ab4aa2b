#include "backend/logger/logger.h"

#include <ctime>
#include <mutex>

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/platform.h"

namespace tolvane::logger {
namespace {

constexpr const char* RECORD_PATTERN = "%Y-%m-%d %H:%M:%S [%*] %n: %v";

// spdlog names its levels "warning", "critical", ...; our lines carry the
// upper-case names that the rest of our tooling greps for.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }

private:
    static std::string_view level_name(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
            case spdlog::level::debug:
                return "DEBUG";
            case spdlog::level::info:
                return "INFO";
            case spdlog::level::warn:
                return "WARNING";
            case spdlog::level::err:
                return "ERROR";
            case spdlog::level::critical:
                return "CRITICAL";
            default:
                return "NOTSET";
        }
    }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelNameFlag>('*').set_pattern(RECORD_PATTERN);
    return formatter;
}

// The standard error stream, where the process has one. A program without a console
// may hold a handle that fails every write: such a failure must neither cost the
// record its file output nor reach the caller.
class ConsoleOutput final : public spdlog::sinks::stderr_sink_mt {
public:
    void log(const spdlog::details::log_msg& msg) override {
        try {
            spdlog::sinks::stderr_sink_mt::log(msg);
        } catch (const spdlog::spdlog_ex&) {
        }
    }
};

// Every channel logs into this one fan-out sink; the outputs hang off it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> process_outputs() {
    static const auto outputs = [] {
        auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
        sink->set_level(spdlog::level::trace);
        return sink;
    }();
    return outputs;
}

std::mutex setup_mutex;  // guards the two values below and channel creation
bool own_outputs_installed = false;
std::filesystem::path log_file_path;

}  // namespace

std::shared_ptr<spdlog::logger> channel(const std::string& name) {
    std::lock_guard lock(setup_mutex);
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto logger = std::make_shared<spdlog::logger>(name, process_outputs());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

std::string log_file_name(std::time_t when) {
    const std::tm local = spdlog::details::os::localtime(when);  // localtime_r or localtime_s
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "tolvane-%Y%m%d.log", &local);
    return buffer;
}

std::shared_ptr<spdlog::logger> init_logging_in(const std::filesystem::path& folder, spdlog::level::level_enum level) {
    std::filesystem::path file;
    {
        std::unique_lock lock(setup_mutex);
        if (own_outputs_installed) {
            lock.unlock();
            return channel(APP_CHANNEL);
        }
        auto console = std::make_shared<ConsoleOutput>();
        console->set_formatter(make_formatter());
        console->set_level(level);

        std::filesystem::create_directories(folder);
        // The day is fixed at set-up: a launcher running past midnight stays in this file.
        file = folder / log_file_name(std::time(nullptr));
        auto file_output = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.native(), false);
        file_output->set_formatter(make_formatter());
        file_output->set_level(level);

        auto outputs = process_outputs();
        outputs->add_sink(console);
        outputs->add_sink(file_output);
        outputs->set_level(level);
        spdlog::set_level(level);
        log_file_path = file;
        own_outputs_installed = true;
    }
    auto app = channel(APP_CHANNEL);
    app->info("日志系统已初始化，日志文件：{}", platform::path_to_utf8(file));
    return app;
}

std::shared_ptr<spdlog::logger> init_logging(const std::filesystem::path& application_folder,
                                             spdlog::level::level_enum level) {
    return init_logging_in(log_dir(application_folder), level);
}

std::filesystem::path log_dir(const std::filesystem::path& application_folder) {
    return application_folder / "logs";
}

std::filesystem::path current_log_file() {
    std::lock_guard lock(setup_mutex);
    return log_file_path;
}

void add_output(std::shared_ptr<spdlog::sinks::sink> sink) {
    sink->set_formatter(make_formatter());
    process_outputs()->add_sink(std::move(sink));
}

void remove_output(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    process_outputs()->remove_sink(sink);
}

}  // namespace tolvane::logger
