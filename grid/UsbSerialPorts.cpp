/*
 * Finds USB serial ports through sysfs, where the device link of a tty entry resolves to a
 * directory whose path shows the bus it hangs on. Listing filters the tty entries by name, by that
 * path and by the presence of a device node. The serial number lookup starts from one port name
 * and climbs the same resolved path.
 */
#include "UsbSerialPorts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kovo
{
namespace
{
namespace fs = std::filesystem;

bool hasUsbSerialName(const std::string& name)
{
    return name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
}

// The device directory behind a tty in sysfs, resolved; empty when there is none.
fs::path resolvedDevice(const fs::path& ttyEntry)
{
    std::error_code error;
    const auto device = fs::canonical(ttyEntry / "device", error);
    return error ? fs::path{} : device;
}

// Looks for a path part that begins with "usb", such as the bus directory in
// ".../usb1/1-2/1-2:1.0". A part named "ttyUSB0" does not match, because the prefix must stand at
// the start and case counts.
bool runsThroughUsb(const fs::path& device)
{
    for (const auto& part : device)
        if (part.string().rfind("usb", 0) == 0)
            return true;
    return false;
}
} // namespace

std::vector<std::string> listUsbSerialPorts(const std::string& sysRoot, const std::string& devRoot)
{
    std::vector<std::string> ports;
    std::error_code error;
    fs::directory_iterator entries(fs::path(sysRoot) / "class" / "tty", error);
    if (error)
        return ports;
    for (const auto& entry : entries)
    {
        const auto name = entry.path().filename().string();
        if (!hasUsbSerialName(name))
            continue;
        const auto device = resolvedDevice(entry.path());
        if (device.empty() || !runsThroughUsb(device))
            continue;
        const auto node = fs::path(devRoot) / name;
        if (!fs::exists(node, error))
            continue;
        ports.push_back(node.string());
    }
    // Directory order is unspecified, and unique() drops only neighbouring duplicates, so the sort
    // comes first. "ttyUSB10" sorts before "ttyUSB2".
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::string usbSerialNumberForPort(const std::string& portPath, const std::string& sysRoot)
{
    // Only the last path part is used and links are not followed, so a port given by an alias with
    // another name yields an empty result.
    const auto name = fs::path(portPath).filename().string();
    if (!hasUsbSerialName(name))
        return {};
    const auto device = resolvedDevice(fs::path(sysRoot) / "class" / "tty" / name);
    if (device.empty())
        return {};
    // The interface directory sits inside the USB device's own, which carries the serial and the ids.
    std::error_code error;
    // Resolved like the device path, so that the lengths of the two can be compared in the loop.
    const auto top = fs::canonical(sysRoot, error);
    if (error)
        return {};
    // Each parent path is shorter, so the climb ends at the sysfs root at the latest.
    for (auto dir = device; dir.native().size() > top.native().size(); dir = dir.parent_path())
    {
        if (!fs::exists(dir / "idVendor", error) || !fs::exists(dir / "serial", error))
            continue;
        std::ifstream file(dir / "serial");
        std::string serial;
        std::getline(file, serial);
        // getline() has already taken the newline; this strips carriage returns and spaces left at
        // the end.
        while (!serial.empty() && (serial.back() == '\r' || serial.back() == ' '))
            serial.pop_back();
        return serial;
    }
    return {};
}
} // namespace kovo
