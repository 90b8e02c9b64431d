// The detector state shared by all instances of the loaded library.
#include "enhance/detector_state.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace sheen {

namespace {

// About a microsecond of tries: a few times the longest hold.
constexpr int kSpinTries = 64;

inline void PauseCpu() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

}  // namespace

void DetectorLock::lock() {
    for (int attempt = 0; attempt < kSpinTries; ++attempt) {
        if (mutex_.try_lock()) return;
        PauseCpu();
    }
    mutex_.lock();
}

SharedDetector gDetector;

DetectorShared ReadDetectorState() {
    std::lock_guard<DetectorLock> guard(gDetector.lock);
    return gDetector.values;
}

void WriteDetectorState(const DetectorShared& state) {
    std::lock_guard<DetectorLock> guard(gDetector.lock);
    gDetector.values = state;
}

}  // namespace sheen
