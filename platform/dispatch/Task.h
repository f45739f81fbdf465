#pragma once

#include <chrono>
#include <functional>

namespace platform {

using Task = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

}  // namespace platform

namespace platform {

// Hands the task to `post` (which runs it on another thread) and waits until it has run; an
// exception it throws is rethrown here.
void runAndWait(const std::function<void(Task)>& post, const Task& task);

}  // namespace platform
