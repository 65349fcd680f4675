#pragma once
#include <cstdint>

#include "device/DeviceContext.h"

// Firmware image files: the whole file read into the context, its header (three
// layouts, or none) recognised. All return an FP_Status.
int FP_LoadImage(DeviceContext* context, const char* path);
int FP_ParseImage(DeviceContext* context, const uint8_t* data, uint32_t size);
int FP_ReleaseImage(DeviceContext* context);
