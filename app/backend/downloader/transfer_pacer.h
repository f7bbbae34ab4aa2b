#pragma once
// Piece size, throttle window, speed window and the report rule of one transfer attempt.

#include <atomic>
#include <cstddef>
#include <optional>

namespace tolvane {

inline constexpr std::size_t CHUNK_SIZE = 65536;
inline constexpr std::size_t MIN_LIMITED_PIECE = 8192;
inline constexpr double PROGRESS_INTERVAL = 0.15;  // seconds between reports, strictly more

// CHUNK_SIZE without a limit; under a limit a quarter of a second's worth,
// bounded to MIN_LIMITED_PIECE..CHUNK_SIZE.
std::size_t piece_size_for(double limit_bps);

class TransferPacer {
public:
    struct Step {
        bool report = false;
        std::optional<double> speed;  // a new speed measurement, when the span allowed one
    };

    // Both windows start now; the first piece always reports. A limit of 0 or less
    // means none. A throttle pause ends early once `interrupt` is set.
    TransferPacer(double limit_bps, const std::atomic<bool>& interrupt);

    // Counts a written piece, sleeps as long as the limit needs, and says whether to report.
    Step after_piece(std::size_t bytes);

private:
    static double now();
    void pause(double seconds) const;

    double _limit;
    const std::atomic<bool>& _interrupt;
    double _throttle_start;
    double _throttle_bytes = 0;
    double _speed_start;
    double _speed_bytes = 0;
    std::optional<double> _last_report;  // none yet: the first piece reports
};

}  // namespace tolvane
