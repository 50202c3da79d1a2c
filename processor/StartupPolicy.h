#pragma once

#include <cstdint>
#include <string>

class KovoProcessor;

// Decisions taken from the plug-in wrapper type and the environment.

// The text of a wrapper type as the framework numbers them (0 undefined .. 8 LV2); any other number is
// "undefined". Any thread.
const char* wrapperTypeName(int wrapperType) noexcept;

// How finely the LFO step paces loop-window pushes.
enum class ControlProfile : std::uint8_t
{
    Default = 0,
    Smooth = 1,
    LowCpu = 2,
};

// KOVO_CONTROL_PROFILE's rule: lower-cased, not trimmed, matched exactly; a null value is Default.
ControlProfile controlProfileFromText(const char* value);

// Reads KOVO_CONTROL_PROFILE and stores the profile in the processor. Message thread.
void readControlProfileFromEnvironment(KovoProcessor& processor);

// KOVO_ZULI_RUNTIME_IN_PLUGIN's rule: trimmed and lower-cased, "1", "true", "yes" or "on"; null or empty is off.
bool isRuntimeInPluginValueOn(const char* value);

// The rule of every KOVO_DEBUG_ switch: set, not empty, and not beginning with '0'.
bool isDiagnosticSwitchValueOn(const char* value) noexcept;

// Each switch reads its variable once per process, at first use; later changes are ignored. Any thread.
bool isDebugOverrunsEnabled() noexcept;
bool isDebugDuplicateEnabled() noexcept;
bool isDebugMonomePatternEnabled() noexcept;
