#pragma once

namespace kovo
{
// The head diagnostics switch. The environment variable KOVO_DEBUG_HEADS is read once per process, on
// first use; it is on when set, not empty and not beginning with the digit zero. Any thread.
bool headDebugEnabled() noexcept;

// The rule applied to the variable's value (null means unset).
bool isDebugSwitchValueOn(const char* value) noexcept;

// Tests only: forces the switch on or off for the rest of the process, whatever the environment says.
void overrideHeadDebugForTesting(bool on) noexcept;
} // namespace kovo
