#pragma once
#include <memory>
#include <string>
#include <vector>

#include "usbsim/FtdiBridge.h"

// A virtual USB bus of FTDI bridges for the real libusb-1.0 (and libftdi1 above it):
// an umockdev testbed with each bridge as a device in a mocked sysfs and a
// /dev/bus/usb node whose usbdevfs ioctls (control and bulk URBs submitted, reaped and
// discarded, claim and release, kernel driver detach) the bridge answers. A program
// started with LD_PRELOAD=libumockdev-preload.so.0 and the testbed's UMOCKDEV_DIR in its
// environment (Environment()) sees the bridges as attached USB devices.
namespace vxusb {

class VirtualUsbBus {
 public:
  VirtualUsbBus();
  ~VirtualUsbBus();
  VirtualUsbBus(const VirtualUsbBus&) = delete;
  VirtualUsbBus& operator=(const VirtualUsbBus&) = delete;

  // Puts a bridge on bus 1 at the next address. False with a message on failure.
  bool Add(std::unique_ptr<FtdiBridge> bridge, std::string* error);
  // Removes from the bus every device whose cable was pulled (as the kernel does when a
  // device goes away); call it from time to time.
  void RemoveUnplugged();
  // The environment a program needs to see the bus: LD_PRELOAD and UMOCKDEV_DIR, added
  // to (or in front of) the given one.
  std::vector<std::string> Environment(char** base) const;
  // Every bridge powered off and on, as when its cable is re-plugged.
  void PowerCycle();
  // Requests answered so far over all bridges (each one an ioctl round trip).
  unsigned long Requests() const;
  // One line per bridge with the settings the host left in it.
  std::vector<std::string> BridgeSettings() const;

  struct Device;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vxusb
