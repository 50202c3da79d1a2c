/*
 * Tests the search for USB serial ports on a made-up sysfs and /dev tree in a temporary directory,
 * so the result does not depend on the machine's own devices. FakeSysfs lays out tty entries with
 * or without a USB device behind them, and the tests hand its two roots to the functions being
 * checked.
 */
#include "UsbSerialPorts.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kovo
{
namespace
{
namespace fs = std::filesystem;

// A small sysfs and /dev of our own: tty entries whose device links lead into a USB device or elsewhere.
class FakeSysfs
{
public:
    // Members are initialised in the order they are declared, so folder has to stay above root,
    // which is taken from it.
    FakeSysfs() : root(folder.path())
    {
        fs::create_directories(root / "sys" / "class" / "tty");
        fs::create_directories(root / "dev");
    }

    // A tty whose device is the interface `usbPath`/`interfaceName` of a USB device with `serial`.
    void addUsbTty(const std::string& name, const std::string& usbPath, const std::string& serial, bool withNode = true)
    {
        const auto usbDevice = root / "sys" / "devices" / "pci0000:00" / usbPath;
        // For "usb1/1-4/1-4.2" this is the directory "1-4.2:1.0" inside the device's own
        // directory. The tty links to the interface, while the serial number lies one level above
        // it.
        const auto interface = usbDevice / (fs::path(usbPath).filename().string() + ":1.0");
        fs::create_directories(interface);
        write(usbDevice / "idVendor", "0403\n");
        // The file ends in a newline, as sysfs attributes do, but the expected serial numbers have
        // none, so the lookup must strip it.
        write(usbDevice / "serial", serial + "\n");
        addTty(name, interface, withNode);
    }

    void addTty(const std::string& name, const fs::path& device, bool withNode = true)
    {
        const auto entry = root / "sys" / "class" / "tty" / name;
        fs::create_directories(entry);
        // An empty path leaves the entry without a device link, as for a virtual terminal.
        if (!device.empty())
            fs::create_directory_symlink(device, entry / "device");
        // An ordinary empty file stands in for the device node.
        if (withNode)
            write(root / "dev" / name, "");
    }

    std::string sys() const { return (root / "sys").string(); }
    std::string dev() const { return (root / "dev").string(); }
    fs::path path() const { return root; }

private:
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

    testing::TemporaryDirectory folder;
    fs::path root;
};

TEST(UsbSerialPortsTest, ListsUsbBackedPortsSortedByteByByte)
{
    FakeSysfs tree;
    tree.addUsbTty("ttyACM2", "usb1/1-2", "m1000002");
    tree.addUsbTty("ttyACM10", "usb1/1-3", "m1000010");
    tree.addUsbTty("ttyUSB0", "usb2/2-1", "m128-0042");
    tree.addUsbTty("ttyUSB1", "usb2/2-2", "m64-0001", false); // no device node
    const auto platform = tree.path() / "sys" / "devices" / "platform" / "serial8250";
    fs::create_directories(platform);
    tree.addTty("ttyS0", platform);     // not a USB port
    tree.addTty("ttyACM7", platform);   // named like one, but nothing USB behind it
    tree.addTty("ttyUSB9", fs::path{}); // no device at all
    tree.addTty("tty1", fs::path{});

    const auto ports = listUsbSerialPorts(tree.sys(), tree.dev());
    // "ttyACM10" comes before "ttyACM2" because '1' is below '2'; the order is by character, not
    // by number.
    const std::vector<std::string> expected = {tree.dev() + "/ttyACM10", tree.dev() + "/ttyACM2",
                                               tree.dev() + "/ttyUSB0"};
    EXPECT_EQ(ports, expected);
}

TEST(UsbSerialPortsTest, FindsTheSerialNumberBehindAPort)
{
    FakeSysfs tree;
    tree.addUsbTty("ttyUSB0", "usb2/2-1", "m128-0042");
    tree.addUsbTty("ttyACM0", "usb1/1-4/1-4.2", "m1000123");
    struct Case
    {
        std::string port;
        std::string serial;
    };
    // The ports are given under /dev although the tree lies elsewhere: only the sysfs root is
    // passed in. An unknown port gives an empty string.
    const Case cases[] = {
        {"/dev/ttyUSB0", "m128-0042"},
        {"/dev/ttyACM0", "m1000123"},
        {"/dev/ttyACM5", ""},
        {"/dev/pts/3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usbSerialNumberForPort(c.port, tree.sys()), c.serial) << c.port;
}

TEST(UsbSerialPortsTest, MissingSysfsListsNothing)
{
    // A missing directory has to give an empty list, not an exception.
    EXPECT_TRUE(listUsbSerialPorts("/nonexistent-sysfs", "/dev").empty());
}
} // namespace
} // namespace kovo
