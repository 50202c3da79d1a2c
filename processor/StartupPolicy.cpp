/*
 * Turns environment text and wrapper numbers into start-up decisions. The parsing rules take plain
 * text and are kept apart from getenv. The debug switches are read into constants during static
 * initialisation and their getters just return them, while the control profile is read at each
 * call and pushed into the processor.
 */
#include "StartupPolicy.h"

#include "KovoProcessor.h"

#include <cctype>
#include <cstdlib>
#include <iterator>

namespace
{
std::string lowerCased(std::string text)
{
    // tolower is undefined for negative values other than EOF, and a non-ASCII char can be
    // negative, hence the cast to unsigned char.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // The kept text is the half-open range first..last: " on " ends with 1 and 3, and an all-blank
    // text with first equal to last, which gives an empty result.
    std::size_t first = 0, last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Thread-safe static initialisation makes the first reader the only one that looks at the environment.
bool readSwitchOnce(const char* name) noexcept
{
    return isDiagnosticSwitchValueOn(std::getenv(name));
}
} // namespace

const char* wrapperTypeName(int wrapperType) noexcept
{
    // The position is the wrapper number, so the order must not change: 3 gives "au".
    static constexpr const char* kNames[] = {"undefined", "vst",        "vst3",  "au", "auv3",
                                             "aax",       "standalone", "unity", "lv2"};
    if (wrapperType < 0 || wrapperType >= static_cast<int>(std::size(kNames)))
        return kNames[0];
    return kNames[wrapperType];
}

ControlProfile controlProfileFromText(const char* value)
{
    // Must come before lowerCased, since a std::string cannot be built from a null pointer.
    if (value == nullptr)
        return ControlProfile::Default;
    const auto text = lowerCased(value);
    if (text == "smooth")
        return ControlProfile::Smooth;
    if (text == "lowcpu" || text == "low_cpu")
        return ControlProfile::LowCpu;
    // Unknown text lands here too, including " smooth" with its leading blank.
    return ControlProfile::Default;
}

void readControlProfileFromEnvironment(KovoProcessor& processor)
{
    processor.setControlProfile(controlProfileFromText(std::getenv("KOVO_CONTROL_PROFILE")));
}

bool isRuntimeInPluginValueOn(const char* value)
{
    if (value == nullptr || *value == 0)
        return false;
    const auto text = lowerCased(trimmed(value));
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

bool isDiagnosticSwitchValueOn(const char* value) noexcept
{
    // The first character decides: "0" and "01" are off, "1" and "off" are on.
    return value != nullptr && *value != 0 && *value != '0';
}

namespace
{
// Read before main: the audio thread asks for the overrun and key-pattern switches every block, and must find them
// set rather than run a guarded start-up and getenv itself.
const bool debugOverruns = readSwitchOnce("KOVO_DEBUG_OVERRUNS");
const bool debugDuplicate = readSwitchOnce("KOVO_DEBUG_DUPLICATE");
const bool debugMonomePattern = readSwitchOnce("KOVO_DEBUG_MONOME_PATTERN");
} // namespace

bool isDebugOverrunsEnabled() noexcept
{
    return debugOverruns;
}

bool isDebugDuplicateEnabled() noexcept
{
    return debugDuplicate;
}

bool isDebugMonomePatternEnabled() noexcept
{
    return debugMonomePattern;
}
