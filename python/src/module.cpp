// sheen._sheen: the effect for numpy arrays. Every call checks its arguments
// before it touches memory, and runs the effect with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sheen/effect.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "detector_isolation.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// Runs a stereo effect on numpy audio, either as a long-lived stream fed block by block or as one
// whole signal per call. Both routes validate their arguments and take raw pointers under the GIL,
// release it, then feed the library pieces of at most kPieceFrames frames. A stream locks its own
// mutex first and then enters the process-wide gate, which it may share with other streams. A
// whole-signal run has the gate to itself and swaps the shared detector state around its work.
constexpr int64_t kPieceFrames = EffectMaxPieceFrames;
constexpr int32_t kInt24Min = -(1 << 23);
constexpr int32_t kInt24Max = (1 << 23) - 1;
// The program's largest host block.
constexpr int64_t kMaxBlockFrames = int64_t(1) << 20;

// Every instance shares the band-limit detector's state. Streams (Effect
// objects) may process concurrently with one another, as the library allows;
// an isolated run (enhance) waits until none is inside a call and keeps them
// out until it ends, so that it alone sees and changes the detector. Waiting
// isolated runs go first, so a busy stream cannot starve them.
class DetectorGate {
public:
    void EnterStream() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Blocks while an isolated run is merely queued too, so later arrivals cannot keep
        // streams_ above zero.
        changed_.wait(lock, [this] { return !isolated_ && isolatedWaiting_ == 0; });
        ++streams_;
    }
    void LeaveStream() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Streams never wait for other streams, so only the last one out can make a waiter's
        // condition true.
        if (--streams_ == 0 && isolatedWaiting_ > 0) changed_.notify_all();
    }
    void EnterIsolated() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Raised before the wait and lowered in the same locked section that sets isolated_, so no
        // stream can slip in between.
        ++isolatedWaiting_;
        changed_.wait(lock, [this] { return !isolated_ && streams_ == 0; });
        --isolatedWaiting_;
        isolated_ = true;
    }
    void LeaveIsolated() {
        std::lock_guard<std::mutex> lock(mutex_);
        isolated_ = false;
        // Both kinds of waiter sleep on one condition variable. Waking just one could pick a
        // stream that goes back to sleep while another isolated run stays queued.
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int streams_ = 0;
    int isolatedWaiting_ = 0;
    bool isolated_ = false;
};

DetectorGate gGate;

struct StreamGuard {
    StreamGuard() { gGate.EnterStream(); }
    ~StreamGuard() { gGate.LeaveStream(); }
};

// The gate is entered before the snapshot and left after the restore, so no stream can process in
// between and have its detector changes overwritten.
struct IsolatedGuard {
    IsolatedGuard() {
        gGate.EnterIsolated();
        saved = sheen_python::BeginIsolatedRun();
    }
    ~IsolatedGuard() {
        sheen_python::EndIsolatedRun(saved);
        gGate.LeaveIsolated();
    }
    sheen_python::SavedDetector* saved;
};

// The order matters to Python: the constructor casts type codes 0, 1 and 2 straight to these
// values, and TypeCode hands them back.
enum class SampleType { Float32, Int16, Int24 };

const char* TypeName(SampleType type) {
    switch (type) {
        case SampleType::Float32: return "float32";
        case SampleType::Int16: return "int16";
        case SampleType::Int24: return "int32 (24-bit samples)";
    }
    return "";
}

// The sample width told to InitEffect. Int24 gives 24 although numpy holds it in 32-bit integers,
// because RunPieces packs it first.
int BitsOf(SampleType type) {
    switch (type) {
        case SampleType::Float32: return 32;
        case SampleType::Int16: return 16;
        case SampleType::Int24: return 24;
    }
    return 0;
}

bool HasType(const py::array& a, SampleType type) {
    switch (type) {
        case SampleType::Float32: return py::isinstance<py::array_t<float>>(a);
        case SampleType::Int16: return py::isinstance<py::array_t<int16_t>>(a);
        case SampleType::Int24: return py::isinstance<py::array_t<int32_t>>(a);
    }
    return false;
}

std::string ShapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(a.shape(d));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

std::string DtypeText(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

// A block argument: (n, 2) of the instance's sample type.
void CheckBlock(const py::array& a, SampleType type, const char* what) {
    if (!HasType(a, type))
        throw py::type_error(std::string(what) + " must have dtype " + TypeName(type) + ", got " +
                             DtypeText(a));
    if (a.ndim() != 2)
        throw py::value_error(std::string(what) + " must have shape (n, 2), got " + ShapeText(a));
    if (a.shape(1) > 2)
        throw py::value_error(std::string(what) + " has " + std::to_string(a.shape(1)) +
                              " channels: the effect takes two (shape (n, 2))");
    if (a.shape(1) != 2)
        throw py::value_error(std::string(what) + " must have shape (n, 2), got " + ShapeText(a) +
                              " (for one channel pass it as both)");
}

bool IsCContiguous(const py::array& a) { return (a.flags() & py::array::c_style) != 0; }

// Treats both as half-open byte ranges, so neighbours do not count: 40 bytes at 100 and a range
// starting at 140 end in 140 < 140, which is false.
bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

// Writes the low three bytes, lowest first, and drops the top one, so values must already fit 24
// bits. For example -2 is 0xFFFFFFFE and becomes FE FF FF.
void PackInt24(const int32_t* in, uint8_t* out, int64_t samples) {
    for (int64_t i = 0; i < samples; ++i) {
        const uint32_t v = static_cast<uint32_t>(in[i]);
        out[3 * i] = uint8_t(v);
        out[3 * i + 1] = uint8_t(v >> 8);
        out[3 * i + 2] = uint8_t(v >> 16);
    }
}

// Rebuilds the value, moves it to the top of the word and shifts it back arithmetically: FE FF FF
// gives 0x00FFFFFE, then 0xFFFFFE00, then -2.
void UnpackInt24(const uint8_t* in, int32_t* out, int64_t samples) {
    for (int64_t i = 0; i < samples; ++i) {
        const uint32_t v = uint32_t(in[3 * i]) | uint32_t(in[3 * i + 1]) << 8 | uint32_t(in[3 * i + 2]) << 16;
        out[i] = static_cast<int32_t>(v << 8) >> 8;  // sign-extend bit 23
    }
}

// Index of the first sample outside the 24-bit range, or -1.
int64_t FirstOutOfInt24(const int32_t* samples, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        if (samples[i] < kInt24Min || samples[i] > kInt24Max) return i;
    return -1;
}

// One stream with its own library instance. mutex_ serialises the threads that use it, and Close
// may free the instance early, so methods that need it recheck the pointer after locking.
class Effect {
public:
    Effect(int64_t sampleRate, int typeCode) {
        if (sampleRate <= 0 || sampleRate > INT32_MAX)
            throw py::value_error("sample_rate must be a positive number of Hz that fits 32 bits, got " +
                                  std::to_string(sampleRate));
        if (typeCode < 0 || typeCode > 2) throw py::value_error("unknown sample type code");
        type_ = static_cast<SampleType>(typeCode);
        sampleRate_ = int32_t(sampleRate);
        instance_ = InitEffect(uint8_t(BitsOf(type_)), 2, 1, sampleRate_);
        if (instance_ == nullptr) throw std::bad_alloc();
        // Scratch space for one piece, two channels of three bytes per frame: 1024 frames would
        // take 6144 bytes.
        if (type_ == SampleType::Int24) packed_.resize(size_t(kPieceFrames) * 2 * 3);
    }
    ~Effect() { Deallocate(instance_); }
    // The destructor frees the instance, so a copy would free it a second time.
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    py::array Process(const py::array& block, const py::object& outArgument) {
        // A quick answer without the lock. Close can still run before the lock is taken below,
        // hence the second look at instance_ there.
        CheckOpen();
        CheckBlock(block, type_, "block");
        const int64_t frames = block.shape(0);
        py::array out;
        if (outArgument.is_none()) {
            out = py::array(block.dtype(), {py::ssize_t(frames), py::ssize_t(2)});
        } else {
            if (!py::isinstance<py::array>(outArgument))
                throw py::type_error("out must be a numpy array, got " +
                                     py::str(py::type::of(outArgument)).cast<std::string>());
            out = py::reinterpret_borrow<py::array>(outArgument);
            CheckBlock(out, type_, "out");
            if (out.shape(0) != frames)
                throw py::value_error("out has shape " + ShapeText(out) + ", block " + ShapeText(block));
            if (!IsCContiguous(out)) throw py::value_error("out must be C-contiguous");
            if (!out.writeable()) throw py::value_error("out is read-only");
        }
        // A non-contiguous block is copied; so is one that overlaps out other
        // than exactly (in place), which the pieces would otherwise overwrite
        // before reading.
        py::array in = block;
        // Holds for out as well, since dtype and shape now match. With block = buf[:-1] and out =
        // buf[1:] the two start one frame apart and overlap, so block is copied; equal start
        // addresses mean in place and need no copy.
        const size_t bytes = size_t(frames) * 2 * size_t(block.itemsize());
        if (!IsCContiguous(in) ||
            (in.data() != out.data() && Overlaps(in.data(), bytes, out.data(), bytes)))
            in = py::array(py::module_::import("numpy").attr("array")(block, "order"_a = "C"));
        if (frames == 0) return out;
        // Needs contiguous data because it indexes samples flat, and comes before any processing,
        // so a bad value leaves out untouched. Flat index 5 is reported as block[2, 1].
        if (type_ == SampleType::Int24) {
            const int64_t bad = FirstOutOfInt24(static_cast<const int32_t*>(in.data()), frames * 2);
            if (bad >= 0)
                throw py::value_error("block[" + std::to_string(bad / 2) + ", " + std::to_string(bad % 2) +
                                      "] = " + std::to_string(static_cast<const int32_t*>(in.data())[bad]) +
                                      " is outside the 24-bit range -8388608..8388607");
        }
        const void* input = in.data();
        void* output = out.mutable_data();
        {
            // The GIL is released first, then the object's mutex is taken, then the gate. Scope
            // exit undoes this in reverse, so the mutex is free again before this thread waits for
            // the GIL.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mutex_);
            if (instance_ != nullptr) {
                StreamGuard stream;
                RunPieces(input, output, frames);
            }
        }
        CheckOpen();  // closed by another thread while this one waited
        return out;
    }

    bool Bypass() { return Locked([this] { return GetParam(instance_, ParamBypass) != 0; }); }
    void SetBypass(bool on, bool crossfade) {
        Locked([&] {
            const int32_t value = (on ? 1 : 0) | (crossfade ? int32_t(CrossFadeFlag) : 0);
            return SetParam(instance_, ParamBypass, &value);
        });
    }
    int32_t FadeMs() { return Locked([this] { return GetParam(instance_, ParamFadeTime); }); }
    void SetFadeMs(int64_t ms) {
        if (ms < 0 || ms > INT32_MAX)
            throw py::value_error("fade_ms must be 0..2147483647 milliseconds, got " + std::to_string(ms));
        Locked([&] {
            const int32_t value = int32_t(ms);
            return SetParam(instance_, ParamFadeTime, &value);
        });
    }
    void DisableAfter(double seconds) {
        // The negated comparison also rejects NaN, for which >= is false; infinity needs the
        // separate test.
        if (!(seconds >= 0.0) || !std::isfinite(seconds))
            throw py::value_error("disable takes a finite number of seconds >= 0, got " +
                                  py::repr(py::float_(seconds)).cast<std::string>());
        Locked([&] { return Disable(instance_, float(seconds)); });
    }
    void Reset() { Locked([this] { return PurgeBuffer(instance_); }); }

    py::tuple Spectrum() {
        constexpr int kBins = EffectSnapshotLength / 4 + 1;  // DC to Nyquist of one packed half
        py::array_t<std::complex<float>> inSpectrum(kBins), outSpectrum(kBins);
        // Copied under the lock, as another thread could otherwise process with the instance or
        // close it meanwhile. The first half of the snapshot is the input, the second the output.
        Locked([&] {
            const float* packed = GetSpecBufAdress(instance_, nullptr);
            Unpack(packed, inSpectrum.mutable_data());
            Unpack(packed + EffectSnapshotLength / 2, outSpectrum.mutable_data());
            return 0;
        });
        return py::make_tuple(inSpectrum, outSpectrum);
    }

    void Close() {
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mutex_);
            if (instance_ != nullptr) {
                Deallocate(instance_);
                instance_ = nullptr;
                // A separate flag lets Closed answer without waiting for mutex_, which a long
                // Process call may hold.
                closed_.store(true);
                return;
            }
        }
        throw py::value_error("the Effect is already closed");
    }
    bool Closed() const { return closed_.load(); }
    int32_t SampleRate() const { return sampleRate_; }
    int TypeCode() const { return int(type_); }

private:
    void CheckOpen() {
        if (Closed()) throw py::value_error("the Effect is closed");
    }

    // Runs fn on the open instance under its lock (with the GIL released while
    // waiting for it).
    template <class Fn>
    int32_t Locked(Fn fn) {
        // Keeps the GIL when the mutex is free. On contention it must be dropped: the inner scope
        // takes it back with mutex_ already held, so a thread that waited for mutex_ while holding
        // the GIL could deadlock with this one.
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            py::gil_scoped_release release;
            lock.lock();
        }
        // Checked after locking, because Close may have run during the wait. fn then runs with
        // both the GIL and mutex_ held, so it should stay short.
        if (instance_ == nullptr) throw py::value_error("the Effect is closed");
        return fn();
    }

    // The first two floats are the real-valued first and last bins, the rest real and imaginary
    // pairs. If EffectSnapshotLength were 16, a half would hold 8 floats and give 5 bins: float 0
    // is bin 0, float 1 is bin 4, floats 2 to 7 are bins 1 to 3.
    static void Unpack(const float* packed, std::complex<float>* bins) {
        constexpr int kHalf = EffectSnapshotLength / 4;
        bins[0] = {packed[0], 0.0f};
        bins[kHalf] = {packed[1], 0.0f};
        for (int k = 1; k < kHalf; ++k) bins[k] = {packed[2 * k], packed[2 * k + 1]};
    }

    // Call with mutex_ held, since packed_ is shared by calls on this object, and with the stream
    // gate entered. Both buffers must be contiguous and may be the same memory.
    void RunPieces(const void* input, void* output, int64_t frames) {
        const size_t frameBytes = type_ == SampleType::Int16 ? 4 : 8;
        for (int64_t done = 0; done < frames; done += kPieceFrames) {
            // The last piece takes the remainder: with a limit of 1024, 2500 frames go as 1024,
            // 1024 and 452.
            const int64_t piece = std::min(kPieceFrames, frames - done);
            const auto* in = static_cast<const uint8_t*>(input) + size_t(done) * frameBytes;
            auto* out = static_cast<uint8_t*>(output) + size_t(done) * frameBytes;
            if (type_ == SampleType::Int24) {
                PackInt24(reinterpret_cast<const int32_t*>(in), packed_.data(), piece * 2);
                ::Process(packed_.data(), packed_.data(), instance_, int32_t(piece));
                UnpackInt24(packed_.data(), reinterpret_cast<int32_t*>(out), piece * 2);
            } else {
                ::Process(in, out, instance_, int32_t(piece));
            }
        }
    }

    EffectInstance* instance_ = nullptr;
    std::mutex mutex_;       // held by every call that uses instance_
    std::atomic<bool> closed_{false};  // read without the lock
    SampleType type_ = SampleType::Float32;
    int32_t sampleRate_ = 0;
    std::vector<uint8_t> packed_;  // one piece of 24-bit samples, 3 bytes each
};

// A whole stereo signal through a fresh float instance exactly as the program
// runs a file: the signal and `latency` zero frames after it, cut into host
// blocks of `block` frames, each in calls of at most 1024; the first
// `latency` output frames dropped. `padded` holds the signal followed by room
// for the zeros and becomes the output in place.
void RunWhole(float* padded, int64_t frames, int32_t sampleRate, int64_t block) {
    const int64_t total = frames + EffectLatencyFrames;
    std::memset(padded + 2 * frames, 0, sizeof(float) * 2 * EffectLatencyFrames);
    // Entered before the instance is created and left after it is deallocated. If creation fails,
    // the destructor still restores the detector and opens the gate.
    IsolatedGuard isolated;
    EffectInstance* instance = InitEffect(32, 2, 1, sampleRate);
    if (instance == nullptr) throw std::bad_alloc();
    for (int64_t start = 0; start < total; start += block) {
        const int64_t n = std::min(block, total - start);
        // Pieces start afresh at each host block: with a limit of 1024, blocks of 1500 give calls
        // of 1024 and 476, then 1024 and 476 again.
        for (int64_t off = 0; off < n; off += kPieceFrames) {
            float* samples = padded + 2 * (start + off);
            Process(samples, samples, instance, int32_t(std::min(kPieceFrames, n - off)));
        }
    }
    Deallocate(instance);
}

// signal: float32, C-contiguous, (n,) mono or (n, 2) stereo (checked by the
// Python layer, again here). Returns (n + 1536, 2) float32; the caller drops
// the first 1536 frames.
py::array_t<float> EnhanceRaw(const py::array& signal, int64_t sampleRate, int64_t block) {
    if (!py::isinstance<py::array_t<float>>(signal) || !IsCContiguous(signal) ||
        !(signal.ndim() == 1 || (signal.ndim() == 2 && signal.shape(1) == 2)))
        throw py::type_error("signal must be C-contiguous float32 of shape (n,) or (n, 2)");
    if (sampleRate <= 0 || sampleRate > INT32_MAX)
        throw py::value_error("sample_rate must be a positive number of Hz that fits 32 bits, got " +
                              std::to_string(sampleRate));
    // A block of 0 would keep the outer loop in RunWhole from ever advancing.
    if (block < 1 || block > kMaxBlockFrames)
        throw py::value_error("block must be 1..1048576 frames, got " + std::to_string(block));
    const int64_t frames = signal.shape(0);
    // A new array, so the caller's signal is only read. The signal fills the front and RunWhole
    // zeroes the rest; an empty signal still yields EffectLatencyFrames frames.
    py::array_t<float> padded({py::ssize_t(frames + EffectLatencyFrames), py::ssize_t(2)});
    const auto* in = static_cast<const float*>(signal.data());
    float* buffer = padded.mutable_data();
    {
        py::gil_scoped_release release;
        if (signal.ndim() == 1) {
            for (int64_t i = 0; i < frames; ++i) buffer[2 * i] = buffer[2 * i + 1] = in[i];
        } else {
            std::memcpy(buffer, in, sizeof(float) * 2 * size_t(frames));
        }
        RunWhole(buffer, frames, int32_t(sampleRate), block);
    }
    return padded;
}

}  // namespace

PYBIND11_MODULE(_sheen, m) {
    m.doc() = "The sheen effect's native core; use the sheen package.";
    m.attr("LATENCY") = int(EffectLatencyFrames);
    m.attr("VERSION") = SHEEN_VERSION;

    // The methods need the GIL on entry to inspect their arguments and release it themselves where
    // they may block, so a call guard that releases it around them would break them.
    py::class_<Effect>(m, "_Effect")
        .def(py::init<int64_t, int>(), "sample_rate"_a, "type_code"_a)
        .def("process", &Effect::Process, "block"_a, "out"_a = py::none())
        .def("get_bypass", &Effect::Bypass)
        .def("set_bypass", &Effect::SetBypass, "on"_a, "crossfade"_a)
        .def("get_fade_ms", &Effect::FadeMs)
        .def("set_fade_ms", &Effect::SetFadeMs, "ms"_a)
        .def("disable", &Effect::DisableAfter, "seconds"_a)
        .def("reset", &Effect::Reset)
        .def("spectrum", &Effect::Spectrum)
        .def("close", &Effect::Close)
        .def_property_readonly("closed", &Effect::Closed)
        .def_property_readonly("sample_rate", &Effect::SampleRate)
        .def_property_readonly("type_code", &Effect::TypeCode);

    m.def("enhance_raw", &EnhanceRaw, "signal"_a, "sample_rate"_a, "block"_a);
}
