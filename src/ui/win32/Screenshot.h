// A window's client area as a PNG file.
#pragma once

#include <windows.h>

#include <string>

namespace vxwin {

// Copies what hwnd's client area shows and writes it to path (UTF-8) as PNG; false with
// why when it could not.
bool WriteClientPng(HWND hwnd, const std::string& path, std::string& why);

}  // namespace vxwin
