/*
 * Carries out the FtdiApi interface with libftdi1 and libusb, through one shared object without
 * fields of its own. Most methods hand their arguments and result straight through. FindAll turns
 * the library's linked list into entries that own their device references, and the EEPROM methods
 * add checks around the library's calls. A context comes from New, is opened with UsbOpenDev
 * before any transfer, and ends with UsbClose and Free.
 */
#include "link/FtdiApi.h"

#include <libusb.h>

namespace {

// The FT232R's 128-byte EEPROM holds its checksum in the last word: 0xAAAA, then each
// word XORed in and the sum rotated left by one bit.
bool Ft232rEepromValid(ftdi_context* ctx) {
  constexpr int kBytes = 128;
  unsigned char buf[kBytes] = {};
  // Copies the bytes that ftdi_read_eeprom left in the context, so that read has to come first;
  // nothing is fetched from the chip here.
  if (ftdi_get_eeprom_buf(ctx, buf, kBytes) < 0) return false;
  bool blank = true;
  uint16_t checksum = 0xAAAA;
  for (int i = 0; i < kBytes / 2 - 1; ++i) {
    // The low byte comes first: bytes 0x23, 0xAA make the word 0xAA23.
    const uint16_t word = static_cast<uint16_t>(buf[2 * i] | buf[2 * i + 1] << 8);
    blank = blank && word == 0xFFFF;
    checksum = static_cast<uint16_t>((checksum ^ word) << 1 | (checksum ^ word) >> 15);
  }
  // The blank flag covers the 63 words before the checksum. Those words at 0xFFFF leave the sum at
  // 0xAAAA, so a last word of 0xAAAA would match; the flag still refuses such contents.
  return !blank && checksum == static_cast<uint16_t>(buf[kBytes - 2] | buf[kBytes - 1] << 8);
}

class RealFtdiApi final : public FtdiApi {
 public:
  ftdi_context* New() override {
    ftdi_context* ctx = ftdi_new();
    // The kernel's ftdi_sio driver is detached while the cable is open and bound again when
    // it is closed, so that the cable's /dev/ttyUSB* comes back after a run.
    if (ctx) ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    // Null reaches the caller when libftdi1 could not make a context.
    return ctx;
  }
  void Free(ftdi_context* ctx) override { ftdi_free(ctx); }

  int FindAll(ftdi_context* ctx, uint16_t vendor, uint16_t product, std::vector<FtdiFoundDevice>& out) override {
    ftdi_device_list* list = nullptr;
    const int found = ftdi_usb_find_all(ctx, &list, vendor, product);
    if (found < 0) return found;
    for (ftdi_device_list* entry = list; entry; entry = entry->next) {
      FtdiFoundDevice device;
      // The list drops its references when it is freed; each entry keeps its own.
      libusb_ref_device(entry->dev);
      // The deleter gives back the reference taken above once the last copy of the pointer is
      // gone.
      device.device = std::shared_ptr<libusb_device>(entry->dev, libusb_unref_device);
      device.productId = product;
      device.vendorId = vendor;
      device.location.push_back(libusb_get_bus_number(entry->dev));
      uint8_t ports[8];
      const int depth = libusb_get_port_numbers(entry->dev, ports, sizeof ports);
      // A failed port query gives a negative depth, so the location is then the bus number alone.
      // A bridge on bus 1 behind ports 2 and 3 gets {1, 2, 3}.
      for (int i = 0; i < depth; ++i) device.location.push_back(ports[i]);
      out.push_back(std::move(device));
    }
    // Freed only after the loop, when each entry already holds its own reference to its device.
    ftdi_list_free(&list);
    return found;
  }

  int GetStrings(ftdi_context* ctx, libusb_device* device, std::string& description, std::string& serial) override {
    char descriptionText[128] = {};
    char serialText[128] = {};
    // The null buffer of length 0 makes libftdi1 skip the manufacturer string.
    const int result = ftdi_usb_get_strings(ctx, device, nullptr, 0, descriptionText, sizeof descriptionText,
                                            serialText, sizeof serialText);
    // Both output strings keep their earlier values on an error.
    if (result < 0) return result;
    description = descriptionText;
    serial = serialText;
    return 0;
  }

  int UsbOpenDev(ftdi_context* ctx, libusb_device* device) override { return ftdi_usb_open_dev(ctx, device); }
  int UsbClose(ftdi_context* ctx) override { return ftdi_usb_close(ctx); }
  int UsbReset(ftdi_context* ctx) override { return ftdi_usb_reset(ctx); }
  int TciFlush(ftdi_context* ctx) override { return ftdi_tciflush(ctx); }
  int TcoFlush(ftdi_context* ctx) override { return ftdi_tcoflush(ctx); }
  int SetLineProperty(ftdi_context* ctx, ftdi_bits_type bits, ftdi_stopbits_type stopBits,
                      ftdi_parity_type parity) override {
    return ftdi_set_line_property(ctx, bits, stopBits, parity);
  }
  int SetFlowControl(ftdi_context* ctx, int flowControl) override { return ftdi_setflowctrl(ctx, flowControl); }
  int SetBitmode(ftdi_context* ctx, unsigned char bitmask, unsigned char mode) override {
    return ftdi_set_bitmode(ctx, bitmask, mode);
  }
  int SetBaudrate(ftdi_context* ctx, int baudRate) override { return ftdi_set_baudrate(ctx, baudRate); }
  int SetLatencyTimer(ftdi_context* ctx, unsigned char latencyMs) override {
    return ftdi_set_latency_timer(ctx, latencyMs);
  }
  int GetLatencyTimer(ftdi_context* ctx, unsigned char* latencyMs) override {
    return ftdi_get_latency_timer(ctx, latencyMs);
  }
  int ReadDataSetChunksize(ftdi_context* ctx, unsigned chunkSize) override {
    return ftdi_read_data_set_chunksize(ctx, chunkSize);
  }
  int WriteDataSetChunksize(ftdi_context* ctx, unsigned chunkSize) override {
    return ftdi_write_data_set_chunksize(ctx, chunkSize);
  }
  int ReadData(ftdi_context* ctx, unsigned char* buffer, int size) override {
    return ftdi_read_data(ctx, buffer, size);
  }
  int WriteData(ftdi_context* ctx, const unsigned char* buffer, int size) override {
    return ftdi_write_data(ctx, buffer, size);
  }

  // Each step needs the one before: the read fills the context's EEPROM buffer, the decoder turns
  // that buffer into settings, and the loop fetches them. The result counts only when 0 is
  // returned, since a failure in the loop leaves the earlier entries filled.
  int ReadCbusFunctions(ftdi_context* ctx, int (&functions)[10]) override {
    int result = ftdi_read_eeprom(ctx);
    if (result < 0) return result;
    // The decoder prints a checksum error onto the process's standard error, into the
    // operator's display: an FT232R EEPROM that is blank or fails its checksum is taken
    // as unknown here, without asking the decoder.
    if (ctx->type == TYPE_R && !Ft232rEepromValid(ctx)) return -1;
    // Verbosity 0 keeps the decoder from printing the settings it finds.
    result = ftdi_eeprom_decode(ctx, 0);
    if (result < 0) return result;
    for (int i = 0; i < 10; ++i) {
      // Relies on libftdi1 numbering CBUS_FUNCTION_0 to CBUS_FUNCTION_9 consecutively.
      result = ftdi_get_eeprom_value(ctx, static_cast<ftdi_eeprom_value>(CBUS_FUNCTION_0 + i), &functions[i]);
      if (result < 0) return result;
    }
    return 0;
  }

  int ReadEepromWord(ftdi_context* ctx, int word, uint16_t* value) override {
    unsigned short read = 0;
    const int result = ftdi_read_eeprom_location(ctx, word, &read);
    // The caller's value changes only when the read succeeded.
    if (result == 0) *value = read;
    return result;
  }

  int WriteEepromWord(ftdi_context* ctx, int word, uint16_t value) override {
    // This request goes to libusb directly, so the checks for a missing context or a closed device
    // are made here.
    if (!ctx || !ctx->usb_dev) return -2;
    // The new word travels in the request's value field and its address in the index field, so
    // there is no data stage. The context's write timeout, in milliseconds, bounds the wait.
    const int result =
        libusb_control_transfer(ctx->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_WRITE_EEPROM_REQUEST, value,
                                static_cast<uint16_t>(word), nullptr, 0, static_cast<unsigned>(ctx->usb_write_timeout));
    return result < 0 ? result : 0;
  }

  ftdi_version_info LibraryVersion() override { return ftdi_get_library_version(); }
  const char* ErrorString(ftdi_context* ctx) override { return ftdi_get_error_string(ctx); }
};

}  // namespace

FtdiApi& LibFtdiApi() {
  // Built on the first call and kept until the process ends, so callers may hold the reference.
  static RealFtdiApi api;
  return api;
}
