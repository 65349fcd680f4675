#include "device/DeviceContext.h"

#include "device/FpStatus.h"

// A fresh record carries the message of a step that worked.
DeviceContext::DeviceContext() { FP_SetStatus(this, FP_OK, ""); }
