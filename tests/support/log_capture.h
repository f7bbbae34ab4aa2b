#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace tolvane::testing {

// Collects every formatted log line of every channel while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines that contain `fragment`.
    std::vector<std::string> matching(const std::string& fragment) const;
    bool contains(const std::string& fragment) const { return !matching(fragment).empty(); }
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> _sink;
};

}  // namespace tolvane::testing
