#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kovo
{
// A left and right sample held together, so that the two channels of a voice run through its per-sample chain in
// one pair of SIMD lanes. Every operation acts on each lane on its own with the same IEEE arithmetic as the scalar
// code, so a pair gives exactly the results two scalar runs would.
#if defined(__GNUC__) || defined(__clang__)
using StereoPair = double __attribute__((vector_size(16)));

#if defined(__SSE2__)
// Built in registers: two scalar stores read back as one pair would stall store forwarding.
inline StereoPair stereo(double left, double right) noexcept
{
    return reinterpret_cast<StereoPair>(_mm_unpacklo_pd(_mm_set_sd(left), _mm_set_sd(right)));
}
inline StereoPair loadStereo(const double* left, const double* right) noexcept
{
    return reinterpret_cast<StereoPair>(_mm_loadh_pd(_mm_load_sd(left), right));
}
// Each lane clamped to [low, high]; a NaN lane stays NaN.
inline StereoPair clampLanes(StereoPair x, double low, double high) noexcept
{
    // minpd and maxpd answer their second operand when either is NaN, so x goes second.
    const __m128d raised = _mm_max_pd(_mm_set1_pd(low), reinterpret_cast<__m128d>(x));
    return reinterpret_cast<StereoPair>(_mm_min_pd(_mm_set1_pd(high), raised));
}
// a > b ? ifGreater : otherwise, without a branch: audio data decides it, so a branch would often be mispredicted.
inline double selectIfGreater(double a, double b, double ifGreater, double otherwise) noexcept
{
    const __m128d mask = _mm_cmpgt_sd(_mm_set_sd(a), _mm_set_sd(b));
    return _mm_cvtsd_f64(
        _mm_or_pd(_mm_and_pd(mask, _mm_set_sd(ifGreater)), _mm_andnot_pd(mask, _mm_set_sd(otherwise))));
}
inline void storeStereo(double* left, double* right, StereoPair pair) noexcept
{
    _mm_storel_pd(left, reinterpret_cast<__m128d>(pair));
    _mm_storeh_pd(right, reinterpret_cast<__m128d>(pair));
}
#else
inline StereoPair stereo(double left, double right) noexcept
{
    return StereoPair{left, right};
}
inline StereoPair loadStereo(const double* left, const double* right) noexcept
{
    return StereoPair{*left, *right};
}
inline double selectIfGreater(double a, double b, double ifGreater, double otherwise) noexcept
{
    return a > b ? ifGreater : otherwise;
}
inline void storeStereo(double* left, double* right, StereoPair pair) noexcept
{
    *left = pair[0];
    *right = pair[1];
}
#endif
inline StereoPair stereo(double both) noexcept
{
    return StereoPair{both, both};
}
inline double leftOf(StereoPair pair) noexcept
{
    return pair[0];
}
inline double rightOf(StereoPair pair) noexcept
{
    return pair[1];
}
inline StereoPair lanewiseMin(StereoPair a, StereoPair b) noexcept
{
    return b < a ? b : a;
}
inline StereoPair lanewiseMax(StereoPair a, StereoPair b) noexcept
{
    return a < b ? b : a;
}
#if !defined(__SSE2__)
inline StereoPair clampLanes(StereoPair x, double low, double high) noexcept
{
    return lanewiseMin(lanewiseMax(x, stereo(low)), stereo(high));
}
#endif
#else
struct StereoPair
{
    double lanes[2] = {0.0, 0.0};
    double operator[](int i) const noexcept { return lanes[i]; }
    double& operator[](int i) noexcept { return lanes[i]; }
};
inline StereoPair stereo(double left, double right) noexcept
{
    return StereoPair{{left, right}};
}
inline StereoPair stereo(double both) noexcept
{
    return StereoPair{{both, both}};
}
inline StereoPair loadStereo(const double* left, const double* right) noexcept
{
    return stereo(*left, *right);
}
inline double selectIfGreater(double a, double b, double ifGreater, double otherwise) noexcept
{
    return a > b ? ifGreater : otherwise;
}
inline void storeStereo(double* left, double* right, StereoPair pair) noexcept
{
    *left = pair[0];
    *right = pair[1];
}
inline double leftOf(StereoPair pair) noexcept
{
    return pair[0];
}
inline double rightOf(StereoPair pair) noexcept
{
    return pair[1];
}
inline StereoPair operator+(StereoPair a, StereoPair b) noexcept
{
    return stereo(a[0] + b[0], a[1] + b[1]);
}
inline StereoPair operator-(StereoPair a, StereoPair b) noexcept
{
    return stereo(a[0] - b[0], a[1] - b[1]);
}
inline StereoPair operator*(StereoPair a, StereoPair b) noexcept
{
    return stereo(a[0] * b[0], a[1] * b[1]);
}
inline StereoPair operator/(StereoPair a, StereoPair b) noexcept
{
    return stereo(a[0] / b[0], a[1] / b[1]);
}
inline StereoPair operator-(StereoPair a) noexcept
{
    return stereo(-a[0], -a[1]);
}
inline StereoPair& operator+=(StereoPair& a, StereoPair b) noexcept
{
    return a = a + b;
}
inline StereoPair operator+(StereoPair a, double b) noexcept
{
    return a + stereo(b);
}
inline StereoPair operator-(StereoPair a, double b) noexcept
{
    return a - stereo(b);
}
inline StereoPair operator*(StereoPair a, double b) noexcept
{
    return a * stereo(b);
}
inline StereoPair operator*(double a, StereoPair b) noexcept
{
    return stereo(a) * b;
}
inline StereoPair operator-(double a, StereoPair b) noexcept
{
    return stereo(a) - b;
}
inline StereoPair lanewiseMin(StereoPair a, StereoPair b) noexcept
{
    return stereo(b[0] < a[0] ? b[0] : a[0], b[1] < a[1] ? b[1] : a[1]);
}
inline StereoPair lanewiseMax(StereoPair a, StereoPair b) noexcept
{
    return stereo(a[0] < b[0] ? b[0] : a[0], a[1] < b[1] ? b[1] : a[1]);
}
inline StereoPair clampLanes(StereoPair x, double low, double high) noexcept
{
    return lanewiseMin(lanewiseMax(x, stereo(low)), stereo(high));
}
#endif
// Where a dying recursive filter counts as silent: far below anything audible, and far above the limit cycles a
// filter's histories keep near the denormal floor (flushed denormals act as a quantiser there), so dying away ends.
// A history this small is lost in the rounding of any sample that sounds.
constexpr double kSilenceFloor = 1e-250;
inline bool isSilent(double value) noexcept
{
    return value < kSilenceFloor && value > -kSilenceFloor;
}
inline bool isSilent(StereoPair pair) noexcept
{
    return isSilent(leftOf(pair)) && isSilent(rightOf(pair));
}
} // namespace kovo
