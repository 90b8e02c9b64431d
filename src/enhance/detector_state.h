// The band-limit detector's state shared by every instance of the loaded
// library, with the lock that serialises the detector's calls on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace sheen {

// The shared values; also the snapshot that tests read and write.
struct DetectorShared {
    int32_t detectorCallCount;
    float detectorInputLevel;
    float detectorSmoothedCutoff;
    int32_t detectorConfidence;
    float detectorBestContrast;
    int32_t detectorHeldCutoff;
    int32_t detectorHoldCount;
};

// The smoothed cut-off starts far above the highest cut-off (470), where the
// detector uses its default of 470: each call that finds a drop halves the
// distance to the drop, so the start value sets how many such calls (of
// either channel) pass before the cut-off follows the detected one. From
// 4000 at load that is five to eight calls; from 400000 after a silence
// reset about seven more, so a stream resuming after silence keeps the
// default a little longer. Without a drop the value climbs back towards 4700
// (0.8 s + 940), above the range.
constexpr float kSmoothedCutoffAtLoad = 4000.0f;
constexpr float kSmoothedCutoffAfterSilence = 400000.0f;

// Load-time values.
constexpr DetectorShared kDetectorInitial{0, 0.0f, kSmoothedCutoffAtLoad, 0, 0.0f, 470, 0};

// A mutex that first spins briefly. The detector holds it for a fraction of
// a microsecond per call, far less than putting a waiting thread to sleep and
// waking it costs; a waiter that would otherwise sleep on every contended call
// usually gets the lock within a few tries. After the tries it blocks as a
// plain mutex does, so a holder that was preempted costs no more than a bounded
// spin. Meets the standard Lockable requirements.
class DetectorLock {
public:
    void lock();
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Every thread that processes writes this record's cache lines once per
// detector call; it occupies them alone, so that those writes do not evict
// the read-mostly globals (the dispatch tables) that would otherwise share
// them. 128 bytes also covers processors that fetch lines in pairs.
inline constexpr std::size_t kSharedLineBytes = 128;

// One set of shared values and its lock: `values` is read and written only
// while `lock` is held.
struct alignas(kSharedLineBytes) SharedDetector {
    DetectorLock lock;
    DetectorShared values = kDetectorInitial;
};

// The set of the loaded library, which every instance's frames use.
extern SharedDetector gDetector;

// Copies of gDetector's values taken and stored under its lock, so that
// tests can start from a known state and restore it afterwards.
DetectorShared ReadDetectorState();
void WriteDetectorState(const DetectorShared& state);

}  // namespace sheen
