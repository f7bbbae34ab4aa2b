#include <pthread.h>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {
constexpr size_t MAX_THREAD_NAME = 15;  // the kernel's limit, without the terminator
}

void name_current_thread(const std::string& name) {
    const std::string shortened = name.substr(0, MAX_THREAD_NAME);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace tolvane::platform
