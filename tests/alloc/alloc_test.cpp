// Counts every allocation the library makes after InitEffect, during a long
// run of processing, resets and parameter calls on every format.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "sheen/effect.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void Note() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
}

void* AlignedAllocate(size_t alignment, size_t size) {
    Note();
    return __libc_memalign(alignment < sizeof(void*) ? sizeof(void*) : alignment, size);
}

}  // namespace

// The C allocator.
extern "C" {
void* malloc(size_t size) {
    Note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Note();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    Note();
    return __libc_realloc(p, size);
}
void free(void* p) {
    if (p != nullptr) Note();
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) { return AlignedAllocate(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return AlignedAllocate(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    *out = AlignedAllocate(alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
}

// The global operator new and delete in all their forms.
void* operator new(size_t size) {
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new(size_t size, std::align_val_t a) {
    void* p = AlignedAllocate(static_cast<size_t>(a), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AlignedAllocate(static_cast<size_t>(a), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AlignedAllocate(static_cast<size_t>(a), size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

namespace {

// Counts allocations from construction to Stop().
struct Counter {
    Counter() {
        gAllocations = 0;
        gCounting = true;
    }
    long Stop() {
        gCounting = false;
        return gAllocations.load();
    }
    ~Counter() { gCounting = false; }
};

// The wrappers are live, also for the library's own allocation of the
// instance (an over-aligned nothrow new).
TEST(Allocation, CounterSeesAllocations) {
    // Through a volatile pointer, so the compiler cannot drop the pairs.
    static void* volatile sink;
    Counter counter;
    sink = std::malloc(16);
    std::free(sink);
    sink = new int(3);
    delete static_cast<int*>(sink);
    EXPECT_EQ(counter.Stop(), 4);  // two allocations, two releases

    Counter library;
    Deallocate(InitEffect(16, 2, 1, 48000));
    EXPECT_GE(library.Stop(), 2);
}

struct Format {
    uint8_t bits;
    uint8_t interleaved;
};

int BytesPerSample(uint8_t bits) { return bits == 16 ? 2 : bits == 24 ? 3 : 4; }

// Music-like input of any format: tones with note changes and noise.
void FillBlock(std::vector<uint8_t>& buffer, const Format& f, int frames, int start) {
    const int bytes = BytesPerSample(f.bits);
    buffer.assign(static_cast<size_t>(frames) * 2 * bytes, 0);
    uint32_t rng = static_cast<uint32_t>(start) * 2654435761u + 1u;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(start + i) / 48000.0;
        const double freq = 110.0 * (1 + ((start + i) / 24000) % 6);
        for (int c = 0; c < 2; ++c) {
            rng = rng * 1664525u + 1013904223u;
            double v = 0.05 * (static_cast<double>(rng >> 8) / 8388608.0 - 1.0);
            for (int h = 1; h < 20; ++h) v += 0.25 / h * std::sin(6.283185307179586 * freq * h * t + c);
            const float x = static_cast<float>(v);
            // Per-channel blocks: channel 0 in the first half, channel 1 in the second.
            const size_t slot = f.interleaved ? static_cast<size_t>(2 * i + c)
                                              : static_cast<size_t>(c * frames + i);
            uint8_t* p = buffer.data() + slot * bytes;
            if (f.bits == 32) {
                std::memcpy(p, &x, sizeof x);
            } else {
                const double scale = f.bits == 16 ? 32767.0 : 8388607.0;
                const int32_t q = static_cast<int32_t>(std::lrint(x * scale * 0.9));
                for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(q >> (8 * k));
            }
        }
    }
}

TEST(Allocation, NothingAllocatesAfterInitEffect) {
    const Format formats[] = {{16, 1}, {24, 1}, {32, 1}, {16, 0}, {24, 0}, {32, 0}};
    for (const Format& f : formats) {
        EffectInstance* instance = InitEffect(f.bits, 2, f.interleaved, 48000);
        ASSERT_NE(instance, nullptr);
        constexpr int kMaxBlock = 2048;  // beyond the 1024-frame buffers: Process splits it
        // Input of every block prepared before counting starts; the host's
        // buffers are not the library's business.
        constexpr int kBlocks = 1500;
        std::vector<std::vector<uint8_t>> inputs(kBlocks);
        std::vector<int> sizes(kBlocks);
        int position = 0;
        for (int b = 0; b < kBlocks; ++b) {
            sizes[b] = 1 + static_cast<int>((static_cast<uint32_t>(b) * 2654435761u >> 20) % kMaxBlock);
            FillBlock(inputs[b], f, sizes[b], position);
            position += sizes[b];
        }
        std::vector<uint8_t> output(static_cast<size_t>(kMaxBlock) * 2 * 4);

        Counter counter;
        for (int b = 0; b < kBlocks; ++b) {
            const int n = sizes[b];
            const size_t half = static_cast<size_t>(n) * BytesPerSample(f.bits);
            if (f.interleaved) {
                Process(inputs[b].data(), output.data(), instance, n);
            } else {
                const void* in[2] = {inputs[b].data(), inputs[b].data() + half};
                void* out[2] = {output.data(), output.data() + half};
                Process(in, out, instance, n);
            }
            // Every kind of control call, spread over the run.
            switch (b % 100) {
                case 10: {
                    const int32_t request = 1 | CrossFadeFlag;  // fade to bypass: reset at the bottom
                    SetParam(instance, ParamBypass, &request);
                    break;
                }
                case 40: {
                    const int32_t request = 0 | CrossFadeFlag;  // and back to processing
                    SetParam(instance, ParamBypass, &request);
                    break;
                }
                case 55: {
                    const int32_t fadeMs = 100 + b % 500;
                    SetParam(instance, ParamFadeTime, &fadeMs);
                    break;
                }
                case 60: SetParam(instance, ParamResetEngine, nullptr); break;
                case 70: PurgeBuffer(instance); break;
                case 80: {
                    const int32_t request = (b / 100) % 2;  // immediate switch, no fade
                    SetParam(instance, ParamBypass, &request);
                    break;
                }
                case 85: {
                    int32_t length = 0;
                    GetSpecBufAdress(instance, &length);
                    GetParam(instance, ParamBypass);
                    GetParam(instance, ParamFadeTime);
                    break;
                }
                case 90: ReinitEffect(instance, f.bits, 2, f.interleaved, 44100 + (b % 3) * 3900); break;
                case 95: ReinitEffect(instance, 8, 2, f.interleaved, 48000); break;  // refused
                case 96: ReinitEffect(instance, f.bits, 2, f.interleaved, 48000); break;
                case 98: Disable(instance, 0.05f); break;
                case 99: ReinitEffect(instance, f.bits, 2, f.interleaved, 48000); break;  // undo Disable
                default: break;
            }
        }
        EXPECT_EQ(counter.Stop(), 0) << int(f.bits) << "-bit "
                                     << (f.interleaved ? "interleaved" : "per-channel");
        Deallocate(instance);
    }
}

}  // namespace
