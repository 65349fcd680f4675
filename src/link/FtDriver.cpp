/*
 * Keeps the selected driver in an atomic pointer; null falls back to the USB default.
 */
#include "link/FtDriver.h"

#include <atomic>

#include "link/UsbDriver.h"

namespace {
std::atomic<FtDriver*> g_driver{nullptr};
}

void FtSetDriver(FtDriver* driver) { g_driver.store(driver); }

FtDriver& FtGetDriver() {
  if (FtDriver* d = g_driver.load()) return *d;
  return DefaultUsbDriver();
}
