// The engine's 1024-point transforms with their framing fused in, written
// once over an instruction set's operation record (kernels/ops_sse2.h,
// kernels/ops_avx2.h) and instantiated per instruction set
// (real_fft_sse2.cpp, real_fft_avx2.cpp). Include only from such a file:
// the records live in an anonymous namespace, so the instantiations of
// different files never merge.
//
// The arithmetic is that of the portable path, butterfly for butterfly and
// rounding for rounding; only the order in which independent butterflies run
// and the place where values wait between passes differ:
//
// - The 512 complex points live in `work` as separate real and imaginary
//   halves of kRows vectors of W lanes. Point p sits in lane p / kRows of
//   vector p % kRows ("lane-major"), so the butterflies of every stage with a
//   span below kRows pair whole vectors and share one twiddle per vector.
// - The bit-reversal permutation is a block permutation in that layout:
//   vector l takes the W consecutive points starting at W * reverse(l). Its
//   lanes may hold them in any order, since no stage mixes lanes before the
//   transposes below: each gather keeps the order its loads and
//   deinterleaving shuffles give, and the transposes store the lanes back
//   where that order says. The gather (from the windowed hops, the packed
//   input or the inverse's split result) also runs the first stage, whose
//   twiddles are all 1.
// - The other stages below span kRows are one pass each over memory. A
//   pass, not registers, on purpose: the double-precision product needs b
//   widened, and widening straight from memory is cheaper than widening a
//   register's upper half. The conversions between float and double run on
//   the same units as the additions, and those units bound the speed.
// - W x W transposes then put the points in natural order in a buffer of
//   their own, where the last log2(W) stages run on whole vectors with W
//   twiddles each; the last one hands each finished vector to its consumer
//   (the split step's input, forward, or the overlap-add, inverse).
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "transforms/real_fft_paths.h"
#include "transforms/real_fft_tables.h"

namespace sheen {
namespace fused_fft {

constexpr int Log2(int x) { return x <= 1 ? 0 : 1 + Log2(x / 2); }

constexpr int ReverseBits(int value, int bits) {
    int reversed = 0;
    for (int b = 0; b < bits; ++b) reversed |= ((value >> b) & 1) << (bits - 1 - b);
    return reversed;
}

// fn(std::integral_constant<int, i>) for i = 0 ... count - 1: indices known
// at compile time, so arrays of vectors indexed by them stay in registers.
template <int... I, class Fn>
inline void Unrolled(std::integer_sequence<int, I...>, Fn&& fn) {
    (fn(std::integral_constant<int, I>{}), ...);
}
template <int Count, class Fn>
inline void Unrolled(Fn&& fn) {
    Unrolled(std::make_integer_sequence<int, Count>{}, fn);
}

// V: the operation record of the instruction set (kernels/ops_*.h); F its
// vector of kFloats floats, D its vector of doubles, half as many.
template <class V, int kFloats>
struct Transform {
    using F = decltype(V::template Load<kFloats>(nullptr));
    using D = decltype(V::Load(static_cast<const double*>(nullptr)));
    static constexpr int W = kFloats;
    static_assert(sizeof(F) == W * sizeof(float) && sizeof(D) == W / 2 * sizeof(double));
    static constexpr int kLaneBits = Log2(W);
    static constexpr int kRows = kFftComplexCount / W;  // vectors per half of `work`
    static constexpr int kRowBits = Log2(kRows);
    static constexpr int kHalfWidth = W / 2;
    static constexpr int kHop = kFftRealCount / 2;  // samples per hop: half the frame

    // The float loads and broadcasts at this width.
    static F LoadFloats(const float* p) { return V::template Load<W>(p); }
    static F Floats(float c) { return V::template Float<W>(c); }

    // The twiddle w as the low and high lane halves of a double vector pair.
    struct Twiddle {
        D wrLow, wrHigh, wiLow, wiHigh;
    };

    static Twiddle Broadcast(double wr, double wi) {
        const D r = V::Double(wr);
        const D i = V::Double(wi);
        return {r, r, i, i};
    }

    static Twiddle LoadTwiddle(const double* wr, const double* wi) {
        return {V::Load(wr), V::Load(wr + kHalfWidth), V::Load(wi), V::Load(wi + kHalfWidth)};
    }

    // b's parts widened to double, low and high lanes.
    struct WideB {
        D reLow, reHigh, imLow, imHigh;
    };

    // b's parts widened straight from memory: no lane extraction.
    static WideB LoadWide(const float* br, const float* bi) {
        return {V::LoadToDouble(br), V::LoadToDouble(br + kHalfWidth), V::LoadToDouble(bi),
                V::LoadToDouble(bi + kHalfWidth)};
    }

    // W butterflies: ButterflyValues lane by lane; b's parts come widened.
    static void Butterfly(F& ar, F& ai, const WideB& b, F& br, F& bi, const Twiddle& w) {
        const F tr = V::ToFloat(V::Sub(V::Mul(w.wrLow, b.reLow), V::Mul(w.wiLow, b.imLow)),
                                V::Sub(V::Mul(w.wrHigh, b.reHigh), V::Mul(w.wiHigh, b.imHigh)));
        const F ti = V::ToFloat(V::Add(V::Mul(w.wrLow, b.imLow), V::Mul(w.wiLow, b.reLow)),
                                V::Add(V::Mul(w.wrHigh, b.imHigh), V::Mul(w.wiHigh, b.reHigh)));
        br = V::Sub(ar, tr);
        bi = V::Sub(ai, ti);
        ar = V::Add(ar, tr);
        ai = V::Add(ai, ti);
    }

    // The butterfly for w = 1 + 0i exactly (offset 0 of every stage): the
    // double-precision products by 1 and 0 are exact and so is the
    // difference, so one rounding in single precision gives the same bits,
    // signed zeros and NaNs from 0 * inf included.
    static void UnitButterfly(F& ar, F& ai, F& br, F& bi) {
        const F zero = Floats(0.0f);
        const F tr = V::Sub(br, V::Mul(zero, bi));
        const F ti = V::Add(bi, V::Mul(zero, br));
        br = V::Sub(ar, tr);
        bi = V::Sub(ai, ti);
        ar = V::Add(ar, tr);
        ai = V::Add(ai, ti);
    }

    // --- Bit-reversal into the lane-major layout.

    static constexpr int RowOfBlock(int block) { return ReverseBits(block, kRowBits); }

    // The order of a row's lanes: lane l holds point order[l] of its block.
    using LaneOrder = std::array<int, W>;
    static constexpr LaneOrder kNaturalLanes = [] {
        LaneOrder order{};
        for (int lane = 0; lane < W; ++lane) order[lane] = lane;
        return order;
    }();

    // Analysis: block L is the points W*L ... W*L + W - 1 of the windowed
    // frame, which are floats 2*W*L ... of the older hop (first half, under
    // the rising window) or of the newer hop (second half, under the falling
    // window), in the lane order V::kPairLanes. Block L + kRows / 2 copies the
    // newer hop over the older floats that block L reads, so L comes first.
    static void WindowedBlock(const AnalysisFrame& f, int block, F& re, F& im) {
        const int first = 2 * W * block;
        F x0, x1;
        if (first < kHop) {
            x0 = V::Mul(LoadFloats(f.windowRise + first), LoadFloats(f.olderHop + first));
            x1 = V::Mul(LoadFloats(f.windowRise + first + W), LoadFloats(f.olderHop + first + W));
        } else {
            const int at = first - kHop;
            const F n0 = LoadFloats(f.newerHop + at);
            const F n1 = LoadFloats(f.newerHop + at + W);
            x0 = V::Mul(LoadFloats(f.windowFall + at), n0);
            x1 = V::Mul(LoadFloats(f.windowFall + at + W), n1);
            V::Store(f.olderHop + at, n0);
            V::Store(f.olderHop + at + W, n1);
        }
        re = V::EvenPairs(x0, x1);
        im = V::OddPairs(x0, x1);
    }

    // Packed interleaved points (RealFft's forward input), in the lane order
    // V::kPairLanes.
    static void PackedBlock(const float* data, int block, F& re, F& im) {
        const F x0 = LoadFloats(data + 2 * W * block);
        const F x1 = LoadFloats(data + 2 * W * block + W);
        re = V::EvenPairs(x0, x1);
        im = V::OddPairs(x0, x1);
    }

    // Points in natural order as separate halves, lanes in natural order.
    static void NaturalBlock(const float* natRe, const float* natIm, int block, F& re, F& im) {
        re = LoadFloats(natRe + W * block);
        im = LoadFloats(natIm + W * block);
    }

    // The permutation and the first stage (span 1: every twiddle is 1) in
    // one pass. Rows 2i and 2i + 1 hold blocks L and L + kRows / 2, where
    // 2i = RowOfBlock(L).
    template <class LoadBlock>
    static void GatherWithFirstStage(float* re, float* im, LoadBlock&& loadBlock) {
        static constexpr auto kRowOf = [] {
            std::array<int, kRows / 2> rows{};
            for (int block = 0; block < kRows / 2; ++block) rows[block] = RowOfBlock(block);
            return rows;
        }();
        for (int block = 0; block < kRows / 2; ++block) {
            F ar, ai, br, bi;
            loadBlock(block, ar, ai);
            loadBlock(block + kRows / 2, br, bi);
            UnitButterfly(ar, ai, br, bi);
            const int row = kRowOf[block];
            V::Store(re + W * row, ar), V::Store(im + W * row, ai);
            V::Store(re + W * (row + 1), br), V::Store(im + W * (row + 1), bi);
        }
    }

    // --- Butterfly stages.

    // One stage of span m < kRows on whole rows: one twiddle per row pair.
    // The span is a constant, so each stage's loops have fixed counts, and
    // offset 0, whose twiddle is 1, has a loop of its own.
    template <int m>
    static void RowStage(float* re, float* im, const FftTables& t, int d) {
        for (int g = 0; g < kRows; g += 2 * m) {
            float* r0 = re + W * g;
            float* i0 = im + W * g;
            F ar = LoadFloats(r0), ai = LoadFloats(i0);
            F br = LoadFloats(r0 + W * m), bi = LoadFloats(i0 + W * m);
            UnitButterfly(ar, ai, br, bi);
            V::Store(r0, ar), V::Store(i0, ai);
            V::Store(r0 + W * m, br), V::Store(i0 + W * m, bi);
        }
        for (int r = 1; r < m; ++r) {
            const int at = StageTwiddleIndex(m, r);
            const Twiddle w = Broadcast(t.stageWr[d][at], t.stageWi[d][at]);
            for (int g = 0; g < kRows; g += 2 * m) {
                float* r0 = re + W * (g + r);
                float* i0 = im + W * (g + r);
                F ar = LoadFloats(r0), ai = LoadFloats(i0);
                F br, bi;
                Butterfly(ar, ai, LoadWide(r0 + W * m, i0 + W * m), br, bi, w);
                V::Store(r0, ar), V::Store(i0, ai);
                V::Store(r0 + W * m, br), V::Store(i0 + W * m, bi);
            }
        }
    }

    // The stages from span 2 to span kRows / 2 (span 1 runs in the gather).
    static void RowStages(float* re, float* im, const FftTables& t, int d) {
        Unrolled<kRowBits - 1>([&](auto stage) { RowStage<2 << stage>(re, im, t, d); });
    }

    // The lane-major halves in natural order, through W x W transposes. Lane
    // l of row v holds the point at position reverse(kOrder[l]) * kRows + v
    // of the permuted order, so the transposed lane row l of the rows first
    // ... first + W - 1 is the points from reverse(kOrder[l]) * kRows + first
    // on.
    template <LaneOrder kOrder>
    static void ToNaturalOrder(const float* re, const float* im, float* natRe, float* natIm) {
        for (int first = 0; first < kRows; first += W) {
            F xr[W], xi[W];
            Unrolled<W>([&](auto h) {
                xr[h] = LoadFloats(re + W * (first + h));
                xi[h] = LoadFloats(im + W * (first + h));
            });
            V::Transpose(xr);
            V::Transpose(xi);
            Unrolled<W>([&](auto lane) {
                constexpr int at = ReverseBits(kOrder[lane], kLaneBits) * kRows;
                V::Store(natRe + at + first, xr[lane]);
                V::Store(natIm + at + first, xi[lane]);
            });
        }
    }

    // One stage of span m >= W on natural-order halves, W offsets at a time
    // with their W twiddles. `sink(p, re, im)` receives the finished points
    // p ... p + W - 1, each butterfly's a before its b.
    template <class Sink>
    static void NaturalStage(float* re, float* im, const FftTables& t, int d, int m, Sink&& sink) {
        const double* wr = t.stageWr[d] + StageTwiddleIndex(m, 0);
        const double* wi = t.stageWi[d] + StageTwiddleIndex(m, 0);
        for (int g = 0; g < kFftComplexCount; g += 2 * m) {
            for (int r = 0; r < m; r += W) {
                const int a = g + r;
                const int b = a + m;
                F ar = LoadFloats(re + a), ai = LoadFloats(im + a);
                F br, bi;
                Butterfly(ar, ai, LoadWide(re + b, im + b), br, bi, LoadTwiddle(wr + r, wi + r));
                sink(a, ar, ai);
                sink(b, br, bi);
            }
        }
    }

    // Every stage from span kRows on, after the rows are in natural order in
    // natRe/natIm; the last stage's points go to `sink` (the rows of the
    // first half of the points before those of the second half, in each
    // butterfly).
    template <class Sink>
    static void NaturalStages(float* natRe, float* natIm, const FftTables& t, int d, Sink&& sink) {
        const auto inPlace = [&](int p, F xr, F xi) {
            V::Store(natRe + p, xr);
            V::Store(natIm + p, xi);
        };
        int m = kRows;
        for (; 2 * m < kFftComplexCount; m *= 2) NaturalStage(natRe, natIm, t, d, m, inPlace);
        NaturalStage(natRe, natIm, t, d, m, sink);
    }

    // --- The split step, on natural-order halves, from a source into a
    // different destination. The packed layout of the source or of the
    // result is written on the way when asked for (entries 0, 1, 512 and 513
    // excepted: the caller's).

    static void StorePacked(float* packed, int p, F re, F im) {
        F low, high;
        V::Interleave(re, im, low, high);
        V::Store(packed + 2 * p, low);
        V::Store(packed + 2 * p + W, high);
    }

    // V::ToFloat(low, high) in reverse lane order, in one step where the
    // record has one.
    static F ReverseToFloat(D low, D high) {
        if constexpr (requires { V::ReverseToFloat(low, high); }) {
            return V::ReverseToFloat(low, high);
        } else {
            return V::Reverse(V::ToFloat(low, high));
        }
    }

    // SplitValues lane by lane, for bin k and its mirror n/2 - k, in two
    // passes: the single-precision half terms of every bin first, into a
    // scratch of their own, then the double-precision half from there. The
    // widening conversions then read memory, which is cheaper than widening
    // a register (above all its upper half), and the two passes keep the
    // float and the double work each in long runs.
    // `loadBins(k, re, im)` gives the source bins k ... k + W - 1 in natural
    // lane order.
    template <class LoadBins>
    static void Split(LoadBins&& loadBins, float* dstRe, float* dstIm, float c2, const double* wrTable,
                      const double* wiTable, float* packedSource, float* packedResult) {
        // Bins 1 ... kFftSplitCount - 1, W at a time; the last block
        // overlaps the one before it, and the second pass writes the same
        // values again for the bins they share. The first pass has read the
        // whole source before the second writes anything.
        constexpr int kBlocks = (kFftSplitCount - 1 + W - 1) / W;
        const auto firstBin = [](int block) { return block + 1 < kBlocks ? 1 + W * block : kFftSplitCount - W; };
        const auto mirrorOf = [](int k) { return kFftComplexCount - k - (W - 1); };  // mirrors of k + W - 1 ... k
        // h[j] + W * block: h1r, h1i, h2r, h2i of the block's bins.
        alignas(64) float h[4][kBlocks * W];
        const F half = Floats(0.5f);
        const F c2v = Floats(c2);
        for (int block = 0; block < kBlocks; ++block) {
            const int k = firstBin(block);
            const int mirror = mirrorOf(k);
            F frontRe, frontIm, mirrorReStored, mirrorImStored;
            loadBins(k, frontRe, frontIm);
            loadBins(mirror, mirrorReStored, mirrorImStored);
            if (packedSource) {
                StorePacked(packedSource, k, frontRe, frontIm);
                StorePacked(packedSource, mirror, mirrorReStored, mirrorImStored);
            }
            const F mirrorRe = V::Reverse(mirrorReStored);
            const F mirrorIm = V::Reverse(mirrorImStored);
            const int at = W * block;
            V::Store(h[0] + at, V::Mul(half, V::Add(frontRe, mirrorRe)));
            V::Store(h[1] + at, V::Mul(half, V::Sub(frontIm, mirrorIm)));
            V::Store(h[2] + at, V::Negate(V::Mul(c2v, V::Add(frontIm, mirrorIm))));
            V::Store(h[3] + at, V::Mul(c2v, V::Sub(frontRe, mirrorRe)));
        }
        for (int block = 0; block < kBlocks; ++block) {
            const int k = firstBin(block);
            const int mirror = mirrorOf(k);
            // o[half][j]: output j (front re, front im, mirror re, mirror im)
            // for the low and the high lanes.
            D o[2][4];
            for (int part = 0; part < 2; ++part) {
                const int at = W * block + part * kHalfWidth;
                const D h1rD = V::LoadToDouble(h[0] + at);
                const D h1iD = V::LoadToDouble(h[1] + at);
                const D h2rD = V::LoadToDouble(h[2] + at);
                const D h2iD = V::LoadToDouble(h[3] + at);
                const D wr = V::Load(wrTable + k + part * kHalfWidth);
                const D wi = V::Load(wiTable + k + part * kHalfWidth);
                const D wrH2r = V::Mul(wr, h2rD);
                const D wrH2i = V::Mul(wr, h2iD);
                const D wiH2r = V::Mul(wi, h2rD);
                const D wiH2i = V::Mul(wi, h2iD);
                o[part][0] = V::Sub(V::Add(h1rD, wrH2r), wiH2i);
                o[part][1] = V::Add(V::Add(h1iD, wrH2i), wiH2r);
                o[part][2] = V::Add(V::Sub(h1rD, wrH2r), wiH2i);
                o[part][3] = V::Add(V::Sub(wrH2i, h1iD), wiH2r);
            }
            const F frontOutRe = V::ToFloat(o[0][0], o[1][0]);
            const F frontOutIm = V::ToFloat(o[0][1], o[1][1]);
            const F mirrorOutRe = ReverseToFloat(o[0][2], o[1][2]);
            const F mirrorOutIm = ReverseToFloat(o[0][3], o[1][3]);
            V::Store(dstRe + k, frontOutRe);
            V::Store(dstIm + k, frontOutIm);
            V::Store(dstRe + mirror, mirrorOutRe);
            V::Store(dstIm + mirror, mirrorOutIm);
            if (packedResult) {
                StorePacked(packedResult, k, frontOutRe, frontOutIm);
                StorePacked(packedResult, mirror, mirrorOutRe, mirrorOutIm);
            }
        }
    }

    // The entries of a spectrum that the split step does not read: bin 0
    // (DC and Nyquist) and bin n/4, which is its own mirror.
    struct SpectrumEnds {
        float dc, nyquist, quarterRe, quarterIm;  // bin 0's two values; bin n/4
    };

    static SpectrumEnds EndsOf(const float* re, const float* im) {
        return {re[0], im[0], re[kFftSplitCount], im[kFftSplitCount]};
    }

    static SpectrumEnds PackedEndsOf(const float* packed) {
        return {packed[0], packed[1], packed[2 * kFftSplitCount], packed[2 * kFftSplitCount + 1]};
    }

    static void StorePackedEnds(float* packed, const SpectrumEnds& ends) {
        packed[0] = ends.dc;
        packed[1] = ends.nyquist;
        packed[2 * kFftSplitCount] = ends.quarterRe;
        packed[2 * kFftSplitCount + 1] = ends.quarterIm;
    }

    // Bins p ... p + W - 1 of natural-order halves, or of the packed layout
    // (read as it stands: no pass of its own to separate the halves).
    static auto HalvesSource(const float* re, const float* im) {
        return [re, im](int p, F& xr, F& xi) {
            xr = LoadFloats(re + p);
            xi = LoadFloats(im + p);
        };
    }
    static auto PackedSource(const float* packed) {
        return [packed](int p, F& xr, F& xi) {
            const F x0 = LoadFloats(packed + 2 * p);
            const F x1 = LoadFloats(packed + 2 * p + W);
            xr = V::EvenLanes(x0, x1);
            xi = V::OddLanes(x0, x1);
        };
    }

    // --- The passes of a whole frame.

    // Forward: points from `gather`, result as natural-order halves in
    // outRe/outIm (DC in outRe[0], Nyquist in outIm[0]) and, when asked for,
    // in the packed layout.
    template <class Gather>
    static void Forward(float* work, float* outRe, float* outIm, float* packed, Gather&& gather) {
        const FftTables& t = FftTwiddles();
        float* re = work;
        float* im = work + kFftComplexCount;
        gather(re, im);
        RowStages(re, im, t, 0);
        alignas(64) float natural[kFftRealCount];
        float* naturalRe = natural;
        float* naturalIm = natural + kFftComplexCount;
        ToNaturalOrder<V::kPairLanes>(re, im, naturalRe, naturalIm);
        NaturalStages(naturalRe, naturalIm, t, 0, [&](int p, F xr, F xi) {
            V::Store(naturalRe + p, xr);
            V::Store(naturalIm + p, xi);
        });
        Split(HalvesSource(naturalRe, naturalIm), outRe, outIm, -0.5f, t.splitWr[0], t.splitWi[0], nullptr,
              packed);
        const float dc = naturalRe[0];
        const float nyquist = naturalIm[0];
        outRe[kFftSplitCount] = naturalRe[kFftSplitCount];  // bin n/4 is its own mirror
        outIm[kFftSplitCount] = naturalIm[kFftSplitCount];
        outRe[0] = dc + nyquist;
        outIm[0] = dc - nyquist;
        if (packed) StorePackedEnds(packed, EndsOf(outRe, outIm));
    }

    // Inverse of the spectrum whose bins `loadBins` gives (as for Split) but
    // for `ends`, which is also written packed when asked for; `sink(p, re,
    // im)` receives the complex points, that is the time samples 2p ...
    // 2p + 2W - 1, as in NaturalStages.
    template <class LoadBins, class Sink>
    static void Inverse(LoadBins&& loadBins, const SpectrumEnds& ends, float* work, float* packed, Sink&& sink) {
        const FftTables& t = FftTwiddles();
        float* re = work;
        float* im = work + kFftComplexCount;
        // The split step's result waits in natural order, then the gather
        // permutes it into the rows.
        alignas(64) float natural[kFftRealCount];
        float* naturalRe = natural;
        float* naturalIm = natural + kFftComplexCount;
        Split(loadBins, naturalRe, naturalIm, 0.5f, t.splitWr[1], t.splitWi[1], packed, nullptr);
        if (packed) StorePackedEnds(packed, ends);
        naturalRe[0] = 0.5f * (ends.dc + ends.nyquist);
        naturalIm[0] = 0.5f * (ends.dc - ends.nyquist);
        naturalRe[kFftSplitCount] = ends.quarterRe;  // bin n/4 is its own mirror
        naturalIm[kFftSplitCount] = ends.quarterIm;
        GatherWithFirstStage(re, im, [&](int block, F& xr, F& xi) {
            NaturalBlock(naturalRe, naturalIm, block, xr, xi);
        });
        RowStages(re, im, t, 1);
        ToNaturalOrder<kNaturalLanes>(re, im, naturalRe, naturalIm);
        NaturalStages(naturalRe, naturalIm, t, 1, sink);
    }

    static void Analyze(const AnalysisFrame& f) {
        Forward(f.work, f.spectrumRe, f.spectrumIm, f.snapshot,
                [&](float* re, float* im) {
                    GatherWithFirstStage(re, im, [&](int block, F& xr, F& xi) {
                        WindowedBlock(f, block, xr, xi);
                    });
                });
    }

    static void Synthesize(const SynthesisFrame& f) {
        const F scale = Floats(kInverseScale);
        const auto overlapAdd = [&](int p, F xr, F xi) {
            F y[2];
            V::Interleave(xr, xi, y[0], y[1]);
            for (int j = 0; j < 2; ++j) {
                const int k = 2 * p + j * W;  // time sample
                if (k < kHop) {
                    const F t = V::Mul(V::Mul(LoadFloats(f.windowRise + k), y[j]), scale);
                    const F kept = V::Mul(LoadFloats(f.windowFall + k), LoadFloats(f.tail + k));
                    V::Store(f.output + k, V::Add(kept, t));
                } else {
                    // The rows of the first half came first: this tail entry
                    // has already been added.
                    V::Store(f.tail + k - kHop, V::Mul(y[j], scale));
                }
            }
        };
        Inverse(HalvesSource(f.spectrumRe, f.spectrumIm), EndsOf(f.spectrumRe, f.spectrumIm), f.work,
                f.snapshot, overlapAdd);
    }

    static void RealFft1024(float* data, int direction) {
        alignas(64) float work[kFftRealCount];
        if (direction > 0) {
            alignas(64) float spectrum[kFftRealCount];
            // The gather has read all of data before the split writes it.
            Forward(work, spectrum, spectrum + kFftComplexCount, data,
                    [&](float* re, float* im) {
                        GatherWithFirstStage(re, im, [&](int block, F& xr, F& xi) {
                            PackedBlock(data, block, xr, xi);
                        });
                    });
        } else {
            // The split has read all of data before the last stage writes it.
            Inverse(PackedSource(data), PackedEndsOf(data), work, nullptr, [&](int p, F xr, F xi) {
                StorePacked(data, p, xr, xi);
            });
        }
    }

    static constexpr FftPathTable kTable = {&Analyze, &Synthesize, &RealFft1024};
};

}  // namespace fused_fft
}  // namespace sheen
