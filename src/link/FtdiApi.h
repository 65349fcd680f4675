#pragma once
#include <ftdi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The few libftdi1 calls that the libftdi1 backend makes, behind one small interface so
// that tests can put a stand-in with libftdi1 1.5's behaviour in place of the library.
// Each method is a direct pass-through to the libftdi1 function named beside it; the
// backend also reads and writes the context fields usb_read_timeout,
// usb_write_timeout, bitbang_enabled and type directly, as libftdi1 users do.

// One attached bridge found by FindAll.
struct FtdiFoundDevice {
  std::shared_ptr<libusb_device> device;  // holds a reference while the entry lives
  uint16_t productId = 0;
  std::vector<uint8_t> location;  // bus number, then the port numbers from the root hub
  uint16_t vendorId = 0x0403;
};

class FtdiApi {
 public:
  virtual ~FtdiApi() = default;

  virtual ftdi_context* New() = 0;           // ftdi_new
  virtual void Free(ftdi_context* ctx) = 0;  // ftdi_free
  // ftdi_usb_find_all for one vendor/product pair: appends what it finds to out and
  // returns their number, or a negative libftdi1 error.
  virtual int FindAll(ftdi_context* ctx, uint16_t vendor, uint16_t product, std::vector<FtdiFoundDevice>& out) = 0;
  // ftdi_usb_get_strings: the product description and serial number of a found device.
  virtual int GetStrings(ftdi_context* ctx, libusb_device* device, std::string& description, std::string& serial) = 0;
  virtual int UsbOpenDev(ftdi_context* ctx, libusb_device* device) = 0;  // ftdi_usb_open_dev
  virtual int UsbClose(ftdi_context* ctx) = 0;                           // ftdi_usb_close
  virtual int UsbReset(ftdi_context* ctx) = 0;                           // ftdi_usb_reset
  virtual int TciFlush(ftdi_context* ctx) = 0;                           // ftdi_tciflush
  virtual int TcoFlush(ftdi_context* ctx) = 0;                           // ftdi_tcoflush
  virtual int SetLineProperty(ftdi_context* ctx, ftdi_bits_type bits, ftdi_stopbits_type stopBits,
                              ftdi_parity_type parity) = 0;                                  // ftdi_set_line_property
  virtual int SetFlowControl(ftdi_context* ctx, int flowControl) = 0;                        // ftdi_setflowctrl
  virtual int SetBitmode(ftdi_context* ctx, unsigned char bitmask, unsigned char mode) = 0;  // ftdi_set_bitmode
  virtual int SetBaudrate(ftdi_context* ctx, int baudRate) = 0;                              // ftdi_set_baudrate
  virtual int SetLatencyTimer(ftdi_context* ctx, unsigned char latencyMs) = 0;               // ftdi_set_latency_timer
  virtual int GetLatencyTimer(ftdi_context* ctx, unsigned char* latencyMs) = 0;              // ftdi_get_latency_timer
  virtual int ReadDataSetChunksize(ftdi_context* ctx, unsigned chunkSize) = 0;          // ftdi_read_data_set_chunksize
  virtual int WriteDataSetChunksize(ftdi_context* ctx, unsigned chunkSize) = 0;         // ftdi_write_data_set_chunksize
  virtual int ReadData(ftdi_context* ctx, unsigned char* buffer, int size) = 0;         // ftdi_read_data
  virtual int WriteData(ftdi_context* ctx, const unsigned char* buffer, int size) = 0;  // ftdi_write_data
  // ftdi_read_eeprom and ftdi_eeprom_decode, then ftdi_get_eeprom_value for
  // CBUS_FUNCTION_0 to CBUS_FUNCTION_9 into functions; 0 or a negative libftdi1 error.
  virtual int ReadCbusFunctions(ftdi_context* ctx, int (&functions)[10]) = 0;
  // One EEPROM word: ftdi_read_eeprom_location, and for the write the bridge's write
  // request itself (libftdi1's ftdi_write_eeprom_location refuses the words that carry
  // the chip's configuration, and ftdi_write_eeprom writes every word). 0 or negative.
  virtual int ReadEepromWord(ftdi_context* ctx, int word, uint16_t* value) {
    (void)ctx;
    (void)word;
    (void)value;
    return -1;
  }
  virtual int WriteEepromWord(ftdi_context* ctx, int word, uint16_t value) {
    (void)ctx;
    (void)word;
    (void)value;
    return -1;
  }
  virtual ftdi_version_info LibraryVersion() = 0;          // ftdi_get_library_version
  virtual const char* ErrorString(ftdi_context* ctx) = 0;  // ftdi_get_error_string
};

// The library itself.
FtdiApi& LibFtdiApi();
