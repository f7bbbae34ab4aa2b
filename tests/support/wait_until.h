#pragma once
// Waiting for a state instead of sleeping a guess.

#include <chrono>
#include <functional>

namespace tolvane::testing {

// Polls `condition` until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tolvane::testing
