/*
 * Turns serialosc messages into typed inputs and picks one grid from the listed devices, keeping
 * no state between calls. A message is matched by its address first and its argument types second,
 * and one that lacks the arguments its kind needs stays ignored. The resulting kind alone decides
 * the expected sender, so a message can be read before its origin is judged.
 */
#include "SerialOscMessages.h"

#include <algorithm>
#include <cctype>

namespace kovo
{
namespace
{
constexpr std::string_view kDefaultPrefix = "/monome";
constexpr std::string_view kKeySuffix = "/grid/key";

// Case is folded before the search, so "Monome Arc 4" is turned down. An empty type never enters
// the loop and counts as blank.
bool isArcOrBlankType(const std::string& type)
{
    std::string lower;
    lower.reserve(type.size());
    bool blank = true;
    // The character functions are undefined for negative values, so bytes above 127 must arrive
    // unsigned.
    for (unsigned char c : type)
    {
        lower.push_back(static_cast<char>(std::tolower(c)));
        blank = blank && std::isspace(c) != 0;
    }
    return blank || lower.find("arc") != std::string::npos;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The length test comes first because the subtraction would wrap round for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
} // namespace

std::optional<SerialOscDeviceEntry> pickSerialOscDevice(const SerialOscDeviceMap& devices)
{
    const SerialOscDeviceEntry* best = nullptr;
    // The map has no fixed order, so the whole of it is searched and the result does not depend on
    // which entry comes first.
    for (const auto& [id, entry] : devices)
    {
        if (entry.port <= 0 || isArcOrBlankType(entry.type))
            continue;
        // std::string compares as unsigned bytes, a prefix sorting first.
        if (best == nullptr || entry.id < best->id)
            best = &entry;
    }
    if (best == nullptr)
        return std::nullopt;
    return *best;
}

std::string normaliseSerialOscPrefix(const std::string& reported)
{
    if (reported.empty())
        return std::string(kDefaultPrefix);
    std::string result = reported.front() == '/' ? reported : "/" + reported;
    // A lone slash survives: "/" stays as it is, while "grid//" becomes "/grid".
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

SerialOscInput interpretSerialOscMessage(const OscMessageView& message)
{
    using Kind = SerialOscInput::Kind;
    SerialOscInput input;
    const auto address = message.address;
    if (address == "/serialosc/device")
    {
        if (message.argumentsStartWith("ssi"))
        {
            input.kind = Kind::deviceListed;
            input.id = message[0].text;
            input.type = message[1].text;
            input.port = message[2].intValue;
        }
    }
    else if (address == "/serialosc/add")
        input.kind = Kind::listAdded;
    else if (address == "/serialosc/remove")
    {
        // The kind is set before the argument check, so a removal without an id still counts, with
        // id left empty.
        input.kind = Kind::listRemoved;
        if (message.argumentsStartWith("s"))
            input.id = message[0].text;
    }
    else if (address == "/sys/id")
    {
        if (message.argumentsStartWith("s"))
        {
            input.kind = Kind::deviceId;
            input.id = message[0].text;
        }
    }
    else if (address == "/sys/size")
    {
        if (message.argumentsStartWith("ii"))
        {
            input.kind = Kind::deviceSize;
            input.cols = message[0].intValue;
            input.rows = message[1].intValue;
        }
    }
    else if (address == "/sys/prefix")
    {
        if (message.argumentsStartWith("s"))
        {
            input.kind = Kind::devicePrefix;
            input.prefix = message[0].text;
        }
    }
    else if (address == "/sys/rotation")
        input.kind = Kind::deviceRotation;
    else if (endsWith(address, kKeySuffix) && message.argumentsStartWith("iii"))
    {
        input.kind = Kind::key;
        // Arguments 3, -1, 2 give x 3, y 0 and pressed. No upper bound is applied to x and y here.
        input.key = {std::max(message[0].intValue, 0), std::max(message[1].intValue, 0), message[2].intValue != 0};
    }
    return input;
}

SerialOscSender expectedSender(SerialOscInput::Kind kind) noexcept
{
    using Kind = SerialOscInput::Kind;
    switch (kind)
    {
    case Kind::deviceListed:
    case Kind::listAdded:
    case Kind::listRemoved:
        return SerialOscSender::service;
    case Kind::deviceId:
    case Kind::deviceSize:
    case Kind::devicePrefix:
    case Kind::deviceRotation:
    case Kind::key:
        return SerialOscSender::device;
    case Kind::ignored:
        break;
    }
    return SerialOscSender::none;
}
} // namespace kovo
