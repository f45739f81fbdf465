#include "crosspromo/CVCrossSelling2Log.h"

#include <atomic>

namespace cvcs2 {

namespace {
std::atomic<bool> g_logEnabled{false};
}

bool isLogEnabled() { return g_logEnabled.load(std::memory_order_relaxed); }
void setLogEnabled(bool enabled) { g_logEnabled.store(enabled, std::memory_order_relaxed); }

}  // namespace cvcs2
