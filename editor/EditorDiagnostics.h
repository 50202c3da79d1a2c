#pragma once

// The editor's diagnostic switches. Each reads its variable once per process, at first use (thread-safe), and is
// on when the variable is set, not empty and does not begin with '0'.
bool isUiScaleDebugOn() noexcept;        // KOVO_DEBUG_UI_SCALE: the "[UI_SCALE]" lines
bool isUiTimingDebugOn() noexcept;       // KOVO_DEBUG_UI_TIMING: the "[UIDBG_SNAPSHOT" lines
bool isFooterWaveformDebugOn() noexcept; // KOVO_DEBUG_FOOTER_WAVEFORM: the "[FOOTER_WAVEFORM" lines
bool isHoldDebugOn() noexcept;           // KOVO_DEBUG_HOLDS: "[holds]" lines as holds end and hold keys are let go
