#pragma once

#include <chrono>
#include <functional>

namespace platform {

using Task = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

}  // namespace platform
