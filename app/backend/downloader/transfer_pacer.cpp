/*
 * Paces one transfer: the caller picks a piece size from the limit, then calls after_piece once
 * for each piece written. That call sleeps off bytes sent ahead of the limit, then decides whether
 * a report is due. Throttle and speed have separate windows, because the first restarts after a
 * second and the second at each report.
 */
#include "backend/downloader/transfer_pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tolvane {
namespace {
// A long throttle pause is slept in slices so that a cancel needs no more than one.
constexpr double PAUSE_SLICE = 0.1;
}  // namespace

std::size_t piece_size_for(double limit_bps) {
    // Written as a negation so that NaN also counts as no limit.
    if (!(limit_bps > 0)) {
        return CHUNK_SIZE;
    }
    const double quarter = limit_bps / 4;
    if (quarter >= static_cast<double>(CHUNK_SIZE)) {
        return CHUNK_SIZE;
    }
    // A limit of 100000 gives pieces of 25000 bytes; 20000 would give 5000 and is raised to 8192.
    return std::max(MIN_LIMITED_PIECE, static_cast<std::size_t>(quarter));
}

double TransferPacer::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void TransferPacer::pause(double seconds) const {
    const double until = now() + seconds;
    for (double left = seconds; left > 0 && !_interrupt.load(); left = until - now()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, PAUSE_SLICE)));
    }
}

TransferPacer::TransferPacer(double limit_bps, const std::atomic<bool>& interrupt)
    : _limit(limit_bps > 0 ? limit_bps : 0.0), _interrupt(interrupt) {
    _throttle_start = now();
    _speed_start = _throttle_start;
}

TransferPacer::Step TransferPacer::after_piece(std::size_t bytes) {
    _throttle_bytes += static_cast<double>(bytes);
    _speed_bytes += static_cast<double>(bytes);
    double current = now();

    if (_limit > 0) {
        const double elapsed = current - _throttle_start;
        if (elapsed < 1.0 && _throttle_bytes > _limit * elapsed) {
            // With 25000 bytes after 0.05 s at a limit of 100000, the wait is 0.25 - 0.05 = 0.2 s.
            const double wait = _throttle_bytes / _limit - elapsed;
            if (wait > 0) {
                pause(wait);
                current = now();
            }
        }
        if (current - _throttle_start > 1.0) {
            _throttle_start = current;
            _throttle_bytes = 0;
        }
    }

    Step step;
    if (_last_report && current - *_last_report <= PROGRESS_INTERVAL) {
        return step;
    }
    step.report = true;
    const double span = current - _speed_start;
    if (span > 0) {
        step.speed = _speed_bytes / span;
    }
    // The speed window restarts only here, so pieces that return early above still count in the
    // next measurement.
    _speed_start = current;
    _speed_bytes = 0;
    _last_report = current;
    return step;
}

}  // namespace tolvane
