/*
 * Builds one libftdi1 driver on first use as the default.
 */
#include "link/LibFtdiDriver.h"
#include "link/UsbDriver.h"

FtDriver& DefaultUsbDriver() {
  static LibFtdiDriver libftdi;
  return libftdi;
}
