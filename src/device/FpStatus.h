#pragma once
#include "device/DeviceContext.h"

// Status codes of the programmer layers (bootloader, older-family programmer, image
// loader, ISP flash operations).
enum FP_Status : int {
  FP_OK = 0,
  FP_FAILED = 1,
  FP_NO_MEMORY = 2,
  FP_WRITE_FAULT = 3,
  FP_READ_FAULT = 4,
  FP_OPEN_FAILED = 5,
  FP_BAD_ARGUMENT = 6,
  FP_NULL_ARGUMENT = 7,
  FP_IMAGE_MISMATCH = 8,
  FP_BAD_IMAGE = 9,
  FP_CHIP_UNSUPPORTED = 10,
  FP_ABORTED = 11,
  FP_VERIFY_MISMATCH = 12,
  FP_BAD_TRANSPORT = 13,
  FP_LINK_FAILURE = 14,
  FP_BOOTLOADER_UNSUPPORTED = 15,
  FP_FLASH_NOT_SELECTED = 16,
  FP_PROTECTED = 17,
};

// The text that opens a status message of this code ("Unknown" for codes above 17).
const char* FP_StatusText(int code);

// Composes the context's status message (the code's text, a blank, then the formatted
// detail, within 1 024 bytes) and returns the code unchanged.
int FP_SetStatus(DeviceContext* context, int code, const char* format, ...) __attribute__((format(VX_PRINTF, 3, 4)));

// Fills the context's system error text with the text of this thread's last error
// (errno) and returns it.
const char* FP_SystemErrorText(DeviceContext* context);
