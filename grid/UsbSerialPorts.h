#pragma once

#include <string>
#include <vector>

namespace kovo
{
// The serial ports with a USB device behind them, as sysfs shows them (ttyUSB*, ttyACM*), named by their
// device node ("/dev/ttyACM0"); sorted byte by byte, without duplicates. Only nodes present under devRoot
// count. The roots are parameters so that a test can lay out a tree of its own.
std::vector<std::string> listUsbSerialPorts(const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

// The serial number of the USB device behind a port ("/dev/ttyUSB0"), empty when sysfs shows none.
std::string usbSerialNumberForPort(const std::string& portPath, const std::string& sysRoot = "/sys");
} // namespace kovo
