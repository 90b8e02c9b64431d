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

#include "common/test_signals.h"
#include "sheen/effect.h"

extern "C" {
// These are glibc's own entry points, which tie the test to that C library. The replacements below
// forward to them, since a replaced malloc that called malloc would call itself without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// While this is false the wrappers only forward, so the test framework's own allocations are not
// counted. It is constant-initialised, so allocations made before main already read a valid false.
std::atomic<bool> gCounting{false};
// Holds releases as well as allocations, since free notes itself too. It is atomic because an
// allocator can be called from several threads.
std::atomic<long> gAllocations{0};

// Runs inside the allocator wrappers, so it must not allocate anything itself.
void Note() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
}

// The common route of the aligned C functions and the aligned forms of operator new. It forwards
// straight to glibc and not through the malloc wrapper, so one request is counted once. Alignments
// below a pointer's size are raised: with 8-byte pointers a request for 4 becomes 8, while 64
// stays 64.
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
    // One call counts once, whether the block grows in place, moves or is new.
    Note();
    return __libc_realloc(p, size);
}
void free(void* p) {
    // Releasing a null pointer does nothing, so it is left out of the count.
    if (p != nullptr) Note();
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) { return AlignedAllocate(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return AlignedAllocate(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    *out = AlignedAllocate(alignment, size);
    // posix_memalign reports failure through its return value, unlike the other functions here,
    // which return null.
    return *out != nullptr ? 0 : ENOMEM;
}
}

// The global operator new and delete in all their forms.
void* operator new(size_t size) {
    // The malloc wrapper does the counting. Zero bytes are requested as one, because operator new
    // has to return a non-null pointer and malloc(0) may return null.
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
// All forms of delete end in free. This also suits aligned blocks, because glibc releases memory
// from memalign with the same function.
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
        // Clears the total before counting is switched on, so nothing carries over from an earlier
        // Counter.
        gAllocations = 0;
        gCounting = true;
    }
    long Stop() {
        // Counting stops before the total is read, so what the test allocates afterwards, for a
        // failure message for example, is not included.
        gCounting = false;
        return gAllocations.load();
    }
    // Covers a test that leaves its scope without reaching Stop(). After Stop() it changes
    // nothing.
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
    // The new expression passes through operator new and the malloc wrapper but is noted only in
    // the latter, so it adds one.
    EXPECT_EQ(counter.Stop(), 4);  // two allocations, two releases

    Counter library;
    Deallocate(InitEffect(16, 2, 1, 48000));
    // A lower bound: one allocation and one release of the instance, with room for more inside the
    // library.
    EXPECT_GE(library.Stop(), 2);
}

struct Format {
    uint8_t bits;
    uint8_t interleaved;
};

TEST(Allocation, NothingAllocatesAfterInitEffect) {
    const Format formats[] = {{16, 1}, {24, 1}, {32, 1}, {16, 0}, {24, 0}, {32, 0}};
    constexpr int kMaxBlock = 2048;  // beyond the 1024-frame buffers: Process splits it
    constexpr int kBlocks = 1500;
    std::vector<int> sizes(kBlocks);
    int total = 0;
    for (int b = 0; b < kBlocks; ++b) {
        // The product wraps at 32 bits and the shift keeps its top 12 bits, so the sizes are
        // scattered but repeatable, from 1 to 2048. Block 0 gets 1 frame; block 1 gets 2531 % 2048
        // + 1 = 484.
        sizes[b] = 1 + static_cast<int>((static_cast<uint32_t>(b) * 2654435761u >> 20) % kMaxBlock);
        total += sizes[b];
    }
    // Music-like material with an empty band at the top, as lossy coding leaves it.
    const sheen_test::StereoSignal music = sheen_test::MakeMusicSignal(total);
    for (const Format& f : formats) {
        EffectInstance* instance = InitEffect(f.bits, 2, f.interleaved, 48000);
        ASSERT_NE(instance, nullptr);
        // Input of every block prepared before counting starts; the host's
        // buffers are not the library's business.
        std::vector<sheen_test::Block> inputs;
        inputs.reserve(kBlocks);
        int position = 0;
        for (int b = 0; b < kBlocks; ++b) {
            inputs.emplace_back(f.bits, f.interleaved != 0, sizes[b]);
            for (int i = 0; i < sizes[b]; ++i) {
                inputs[b].SetSample(i, 0, music.left[static_cast<size_t>(position + i)]);
                inputs[b].SetSample(i, 1, music.right[static_cast<size_t>(position + i)]);
            }
            position += sizes[b];
        }
        // One output block of the largest size serves all calls, so the counted loop need not
        // create any.
        sheen_test::Block output(f.bits, f.interleaved != 0, kMaxBlock);

        Counter counter;
        for (int b = 0; b < kBlocks; ++b) {
            Process(inputs[b].Arg(), output.Arg(), instance, sizes[b]);
            // Every kind of control call, spread over the run.
            switch (b % 100) {
                // With 1500 blocks each of these cases comes up 15 times per format.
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
                    // Alternates between the two states: block 80 requests 0, block 180 requests
                    // 1, block 280 requests 0 again.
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
                // The rate cycles with the block number: 44100 at block 90, 48000 at 190 and 51900
                // at 290.
                case 90: ReinitEffect(instance, f.bits, 2, f.interleaved, 44100 + (b % 3) * 3900); break;
                case 95: ReinitEffect(instance, 8, 2, f.interleaved, 48000); break;  // refused
                // Follows the refused call with a valid format, so the remaining blocks run on a
                // properly configured instance.
                case 96: ReinitEffect(instance, f.bits, 2, f.interleaved, 48000); break;
                case 98: Disable(instance, 0.05f); break;
                case 99: ReinitEffect(instance, f.bits, 2, f.interleaved, 48000); break;  // undo Disable
                default: break;
            }
        }
        // Zero also means that nothing was released during the run, because free is counted too.
        EXPECT_EQ(counter.Stop(), 0) << int(f.bits) << "-bit "
                                     << (f.interleaved ? "interleaved" : "per-channel");
        // Comes after Stop(), so releasing the instance does not count.
        Deallocate(instance);
    }
}

}  // namespace
