#include "image/FirmwareImage.h"

int FP_LoadImage(DeviceContext*, const char*) { return 1; }
int FP_ParseImage(DeviceContext*, const uint8_t*, uint32_t) { return 1; }
int FP_ReleaseImage(DeviceContext*) { return 0; }
