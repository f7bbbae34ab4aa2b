/*
 * Keeps log lines in memory by adding an spdlog sink to the logger for as long as a LogCapture
 * lives. Logging threads append lines through sink_it_ while tests read or clear them, all under
 * the base sink's mutex.
 */
#include "support/log_capture.h"

#include "backend/logger/logger.h"

namespace tolvane::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return _lines;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        _lines.clear();
    }

protected:
    // base_sink calls this with mutex_ already held; locking it again here would deadlock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        // The formatter ends a line with the platform's line break, so "ready\r\n" is kept as
        // "ready".
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        _lines.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::vector<std::string> _lines;
};

LogCapture::LogCapture() : _sink(std::make_shared<Sink>()) {
    _sink->set_level(spdlog::level::trace);
    logger::add_output(_sink);
}

LogCapture::~LogCapture() {
    logger::remove_output(_sink);
}

std::vector<std::string> LogCapture::lines() const {
    return _sink->lines();
}

std::vector<std::string> LogCapture::matching(const std::string& fragment) const {
    std::vector<std::string> found;
    // lines() returns a copy, so moving strings out of it leaves the sink's own lines intact.
    for (auto& line : _sink->lines()) {
        if (line.find(fragment) != std::string::npos) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

void LogCapture::clear() {
    _sink->clear();
}

}  // namespace tolvane::testing
