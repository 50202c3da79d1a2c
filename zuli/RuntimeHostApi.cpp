#include "RuntimeHostApi.h"

#include <cmath>

namespace zuli
{
double wrapJumpFraction(double seconds, double length)
{
    double fraction = std::fmod(seconds / length, 1.0);
    if (fraction < 0.0)
        fraction += 1.0;
    // A tiny negative remainder rounds up to exactly 1; that is the loop's start.
    return fraction >= 1.0 ? 0.0 : fraction;
}
} // namespace zuli
