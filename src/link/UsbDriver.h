#pragma once
#include "link/FtDriver.h"

// The driver of the USB cables on this platform, used while no other driver is selected
// (libftdi1 on Linux). One object for the life of the process.
FtDriver& DefaultUsbDriver();
