// Gives one processing run the band-limit detector's state as a fresh process
// has it, and gives every live stream its own state back afterwards.
#pragma once

namespace sheen_python {

// The detector's state as it was when an isolated run began.
struct SavedDetector;

// Saves the detector's shared state and sets the load-time state. The caller
// keeps every other instance of this module from processing until
// EndIsolatedRun, which restores the saved state.
SavedDetector* BeginIsolatedRun();
void EndIsolatedRun(SavedDetector* saved);

}  // namespace sheen_python
