/*
 * Answers four on/off questions from environment variables through one shared value test; each
 * answer stays in a function-local static, so changing a variable after its first query does
 * nothing until the process restarts.
 */
#include "EditorDiagnostics.h"

#include "StartupPolicy.h"

#include <cstdlib>

bool isUiScaleDebugOn() noexcept
{
    static const bool on = isDiagnosticSwitchValueOn(std::getenv("KOVO_DEBUG_UI_SCALE"));
    return on;
}

bool isUiTimingDebugOn() noexcept
{
    static const bool on = isDiagnosticSwitchValueOn(std::getenv("KOVO_DEBUG_UI_TIMING"));
    return on;
}

bool isFooterWaveformDebugOn() noexcept
{
    static const bool on = isDiagnosticSwitchValueOn(std::getenv("KOVO_DEBUG_FOOTER_WAVEFORM"));
    return on;
}

bool isHoldDebugOn() noexcept
{
    static const bool on = isDiagnosticSwitchValueOn(std::getenv("KOVO_DEBUG_HOLDS"));
    return on;
}
