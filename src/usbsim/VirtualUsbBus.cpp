/*
 * Shows FtdiBridge objects to another process as USB devices, through a umockdev testbed whose
 * ioctl handler plays the kernel's usbfs. Add puts a handler on a device node and then describes
 * the device to the testbed; a child started with Environment then sees both. OnIoctl receives the
 * child's requests and passes transfers to Submit, which has the bridge answer at once and queues
 * the finished URB on the device, where a later reap picks it up. Entries stay in the device list
 * after RemoveUnplugged, so counters, settings and unreaped URBs outlive an unplugged cable.
 */
#include "usbsim/VirtualUsbBus.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "util/Format.h"

namespace vxusb {

// One URB that the bridge has answered and the host has not reaped yet. The data objects
// are umockdev's copies of the client's urb and buffer; reaping hands the urb back.
struct DoneUrb {
  UMockdevIoctlData* urb = nullptr;
  // Null when the URB was submitted with a buffer length of 0.
  UMockdevIoctlData* buffer = nullptr;
};

// Held by unique_ptr because OnIoctl gets its raw address as signal data: the list may grow and
// move its pointers, but the Device itself must stay where it is.
struct VirtualUsbBus::Device {
  std::unique_ptr<FtdiBridge> bridge;
  UMockdevIoctlBase* handler = nullptr;
  std::string devnode;  // /dev/bus/usb/001/NNN
  std::string sysfs;    // /sys/devices/...
  // Guards done only; the bridge locks for itself.
  std::mutex mutex;
  std::deque<DoneUrb> done;
  bool removed = false;

  ~Device() {
    // URBs that were answered but never reaped still hold the references Submit took for them.
    for (DoneUrb& u : done) {
      if (u.buffer) g_object_unref(u.buffer);
      if (u.urb) g_object_unref(u.urb);
    }
    if (handler) g_object_unref(handler);
  }
};

struct VirtualUsbBus::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<Device>> devices;
};

namespace {

// Two lower-case digits a byte without separators, as the description's H: line needs them: 0x12,
// 0x01 gives "1201".
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) s += vx::Format("%02x", b);
  return s;
}

// Completes an ioctl as the kernel does: 0, or -1 with the errno of a negative result.
void Complete(UMockdevIoctlClient* client, int result) {
  if (result < 0)
    umockdev_ioctl_client_complete(client, -1, -result);
  else
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Serves one submitted URB at once: the bridge answers a control request, takes bulk OUT
// bytes, or fills a bulk IN buffer with what has arrived (at least the status bytes).
// Returns 0 or a negative errno for the submit itself.
int Submit(VirtualUsbBus::Device& dev, UMockdevIoctlData* arg) {
  // Each resolve gives a reference that this function owns until it is either dropped on a failure
  // or moved into the done queue.
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (!urbData) return -EFAULT;
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  UMockdevIoctlData* buffer = nullptr;
  if (urb->buffer_length > 0) {
    buffer = umockdev_ioctl_data_resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                         static_cast<gsize>(urb->buffer_length), nullptr);
    if (!buffer) {
      g_object_unref(urbData);
      return -EFAULT;
    }
  }
  uint8_t* bytes = buffer ? buffer->data : nullptr;
  const size_t length = static_cast<size_t>(urb->buffer_length);
  int status = 0;
  int actual = 0;
  // A control URB's buffer starts with the 8-byte setup packet and the data follows it. One
  // shorter than 8 bytes matches no branch and ends with -EINVAL as its status.
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
    uint8_t setup[8];
    std::memcpy(setup, bytes, 8);
    // The data length is the packet's little-endian wLength, cut to the room after the setup:
    // bytes 0x40, 0x00 ask for 64, but a 26-byte buffer leaves 18.
    const size_t dataLength = std::min<size_t>(static_cast<size_t>(setup[6] | setup[7] << 8), length - 8);
    const bool in = (setup[0] & 0x80) != 0;
    const ControlResult r = dev.bridge->Control(setup, in ? nullptr : bytes + 8, in ? 0 : dataLength);
    status = r.status;
    if (status == 0 && in) {
      const size_t n = std::min(r.data.size(), dataLength);
      std::memcpy(bytes + 8, r.data.data(), n);
      // The actual length counts data only, without the 8 setup bytes.
      actual = static_cast<int>(n);
    } else if (status == 0) {
      actual = static_cast<int>(dataLength);
    }
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x02) {
    const int n = dev.bridge->BulkOut(bytes, length);
    if (n < 0)
      status = n;
    else
      actual = n;
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x81) {
    const int n = dev.bridge->BulkIn(bytes, length);
    if (n < 0)
      status = n;
    else
      actual = n;
  } else {
    status = -EINVAL;
  }
  // An unplugged cable fails the submit itself, so nothing is queued. Other errors, such as the
  // -EPIPE of a stall, leave the submit successful and reach the host in the URB's status when it
  // reaps.
  if (status == -ENODEV) {
    if (buffer) g_object_unref(buffer);
    g_object_unref(urbData);
    return -ENODEV;
  }
  urb->status = status;
  urb->actual_length = actual;
  // Status and length are set before the URB is queued, since a reap may take it as soon as the
  // lock is free. Both references now belong to the queue.
  std::lock_guard lock(dev.mutex);
  dev.done.push_back({urbData, buffer});
  return 0;
}

// Returns TRUE once the client has been answered and FALSE for a request not handled here, which
// umockdev then treats as unhandled.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto& dev = *static_cast<VirtualUsbBus::Device*>(data);
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const bool plugged = dev.bridge->Plugged();

  switch (static_cast<unsigned long>(request)) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
      *reinterpret_cast<guint32*>(d->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                             USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
      g_object_unref(d);
      Complete(client, 0);
      return TRUE;
    }
    case USBDEVFS_GETDRIVER: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
      auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
      const bool bound = dev.bridge->KernelDriverBound();
      if (bound) std::snprintf(g->driver, sizeof g->driver, "%s", "ftdi_sio");
      g_object_unref(d);
      // Being unplugged goes before the driver state; -ENODATA is how usbfs says that no driver is
      // bound.
      Complete(client, !plugged ? -ENODEV : bound ? 0 : -ENODATA);
      return TRUE;
    }
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
      const int code = reinterpret_cast<usbdevfs_ioctl*>(d->data)->ioctl_code;
      g_object_unref(d);
      if (!plugged) {
        Complete(client, -ENODEV);
      } else if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        // Read before the detach, which clears it: the first disconnect gets 0, a second one
        // -ENODATA.
        const bool bound = dev.bridge->KernelDriverBound();
        dev.bridge->DetachKernelDriver();
        Complete(client, bound ? 0 : -ENODATA);
      } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
        dev.bridge->AttachKernelDriver();
        Complete(client, 0);
      } else {
        Complete(client, -ENOTTY);
      }
      return TRUE;
    }
    case USBDEVFS_DISCONNECT_CLAIM:
      if (!plugged) {
        Complete(client, -ENODEV);
        return TRUE;
      }
      // Detaching first keeps the claim below from being refused with -EBUSY on account of
      // ftdi_sio.
      dev.bridge->DetachKernelDriver();
      [[fallthrough]];
    case USBDEVFS_CLAIMINTERFACE: {
      const int r = dev.bridge->ClaimInterface();
      Complete(client, r);
      return TRUE;
    }
    // The model keeps no claim, configuration or halt state, so these change nothing and only
    // report whether the cable is there.
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
      Complete(client, plugged ? 0 : -ENODEV);
      return TRUE;
    case USBDEVFS_SUBMITURB: {
      const int r = plugged ? Submit(dev, arg) : -ENODEV;
      Complete(client, r);
      return TRUE;
    }
    // Both forms answer without waiting: URBs finish at submit, so an empty queue has nothing on
    // its way.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      DoneUrb u;
      {
        std::lock_guard lock(dev.mutex);
        if (!dev.done.empty()) {
          u = dev.done.front();
          dev.done.pop_front();
        }
      }
      // The plug state matters only once the queue is empty. URBs finished before an unplug are
      // still handed out, as the REAP_AFTER_DISCONNECT capability promises.
      if (!u.urb) {
        Complete(client, plugged ? -EAGAIN : -ENODEV);
        return TRUE;
      }
      UMockdevIoctlData* ptr = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
      // Writes the client's own URB address into the pointer it passed.
      umockdev_ioctl_data_set_ptr(ptr, 0, u.urb);
      g_object_unref(ptr);
      Complete(client, 0);
      if (u.buffer) g_object_unref(u.buffer);
      g_object_unref(u.urb);
      return TRUE;
    }
    case USBDEVFS_DISCARDURB:
      // Every URB is answered when it is submitted: there is none in flight to discard.
      Complete(client, -EINVAL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

VirtualUsbBus::VirtualUsbBus() : impl_(std::make_unique<Impl>()) { impl_->testbed = umockdev_testbed_new(); }

VirtualUsbBus::~VirtualUsbBus() {
  if (impl_->testbed) g_object_unref(impl_->testbed);
}

bool VirtualUsbBus::Add(std::unique_ptr<FtdiBridge> bridge, std::string* error) {
  auto dev = std::make_unique<Device>();
  // Entries are never erased, so an address is not given out twice; the first device gets 2 and
  // port 1-1.
  const int address = static_cast<int>(impl_->devices.size()) + 2;  // 1 is the root hub
  dev->devnode = vx::Format("/dev/bus/usb/001/%03d", address);
  dev->bridge = std::move(bridge);
  dev->handler = umockdev_ioctl_base_new();
  g_signal_connect(dev->handler, "handle-ioctl", G_CALLBACK(OnIoctl), dev.get());
  // The handler must be in place before the device appears, so that an open that
  // follows the device's arrival finds it.
  GError* gerror = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, dev->devnode.c_str(), dev->handler, &gerror)) {
    if (error) *error = gerror ? gerror->message : "cannot attach the ioctl handler";
    if (gerror) g_error_free(gerror);
    return false;
  }
  // P: is the sysfs path, N: the device node, E: the uevent properties, A: the text attributes and
  // H: a binary attribute in hex. The doubled backslash leaves a literal \n in the text, which
  // umockdev turns into the attribute's closing newline.
  const std::string description = vx::Format(
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d\n"
      "N: bus/usb/001/%03d\n"
      "E: SUBSYSTEM=usb\n"
      "E: DEVTYPE=usb_device\n"
      "E: DRIVER=usb\n"
      "E: BUSNUM=001\n"
      "E: DEVNUM=%03d\n"
      "E: DEVNAME=/dev/bus/usb/001/%03d\n"
      "E: PRODUCT=403/%x/%x\n"
      "A: busnum=1\\n\n"
      "A: devnum=%d\\n\n"
      "A: speed=12\\n\n"
      "A: bConfigurationValue=1\\n\n"
      "A: idVendor=0403\\n\n"
      "A: idProduct=%04x\\n\n"
      "A: serial=%s\\n\n"
      "H: descriptors=%s\n",
      address - 1, address, address, address, dev->bridge->Product(), dev->bridge->Release(), address,
      dev->bridge->Product(), dev->bridge->Serial().c_str(), Hex(dev->bridge->Descriptors()).c_str());
  // Must name the same device as the P: line, with /sys in front, because RemoveUnplugged finds
  // the device by it.
  dev->sysfs = vx::Format("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%d", address - 1);
  if (!umockdev_testbed_add_from_string(impl_->testbed, description.c_str(), &gerror)) {
    if (error) *error = gerror ? gerror->message : "cannot add the device";
    if (gerror) g_error_free(gerror);
    return false;
  }
  impl_->devices.push_back(std::move(dev));
  return true;
}

void VirtualUsbBus::RemoveUnplugged() {
  for (auto& dev : impl_->devices) {
    // The removed flag makes the event go out once per device, however often this is called; a
    // cable plugged in again later is not announced.
    if (dev->removed || dev->bridge->Plugged()) continue;
    dev->removed = true;
    // Sent while the device is still in the testbed, which needs it there to raise the event.
    umockdev_testbed_uevent(impl_->testbed, dev->sysfs.c_str(), "remove");
    umockdev_testbed_remove_device(impl_->testbed, dev->sysfs.c_str());
  }
}

// Copies base, which may be null, and replaces the two variables umockdev needs. An existing
// LD_PRELOAD is kept behind the umockdev library: "LD_PRELOAD=a.so" becomes
// "LD_PRELOAD=libumockdev-preload.so.0 a.so".
std::vector<std::string> VirtualUsbBus::Environment(char** base) const {
  std::vector<std::string> env;
  std::string preload = "libumockdev-preload.so.0";
  for (char** e = base; e && *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      preload += " " + entry.substr(11);
      continue;
    }
    // Dropped so that the child sees only this testbed's directory, added below.
    if (entry.rfind("UMOCKDEV_DIR=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("LD_PRELOAD=" + preload);
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  env.push_back(std::string("UMOCKDEV_DIR=") + root);
  g_free(root);
  return env;
}

void VirtualUsbBus::PowerCycle() {
  for (const auto& dev : impl_->devices) dev->bridge->PowerCycle();
}

// Includes removed devices. A submit that OnIoctl refuses because the cable is unplugged never
// reaches the bridge and is not counted.
unsigned long VirtualUsbBus::Requests() const {
  unsigned long n = 0;
  for (const auto& dev : impl_->devices) n += dev->bridge->Requests();
  return n;
}

std::vector<std::string> VirtualUsbBus::BridgeSettings() const {
  std::vector<std::string> lines;
  for (const auto& dev : impl_->devices) lines.push_back(dev->bridge->Settings());
  return lines;
}

}  // namespace vxusb
