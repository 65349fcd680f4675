#pragma once
#include <cstdint>
#include <string>

// The programmer extensions: small programs that the system loads into the RAM of an
// older chip whose ROM bootloader cannot erase the EEPROM. One per index-sector chip
// class, in the firmware image format.
//
// The program carries three embedded images with the header, layout, sizes, sections and
// entry points that the chips expect. They hold no code for the target's processor (their
// text is a fixed filler), so a real chip cannot run them; the operator names the real
// extension files with FP_SetExtensionOverride, and the simulated boards run the embedded
// ones.

struct FP_ExtensionInfo {
  uint32_t iChipClass;       // 0x8000, 0xB000 or 0xA000
  const char* pszClassName;  // "VX734x", "VX7345", "VX735x"
  uint32_t iImageLength;     // bytes of the embedded image
  uint32_t iReentryAddress;  // where eBL_ExecuteAt re-enters the ROM bootloader
};

// The embedded extension of a chip class with its length, or nullptr for a class without
// one. The data are followed by zero bytes, as a loaded file is, so a text section that
// runs past the end of the image reads zeros.
const uint8_t* FP_EmbeddedExtensionImage(uint32_t chipClass, uint32_t* length);

// The extension table entry of a chip class, or nullptr.
const FP_ExtensionInfo* FP_ExtensionInfoForClass(uint32_t chipClass);

// The image in force for a chip class: the operator's file when one is set, otherwise the
// embedded one. Returns false for a class without an extension. The data stay valid for
// the life of the process, even when the override is changed later.
bool FP_CurrentExtensionImage(uint32_t chipClass, const uint8_t** data, uint32_t* length);

// True when the image is one of the embedded stand-ins (no code for a real chip).
bool FP_IsEmbeddedExtensionImage(const uint8_t* image);

// The chip class named by "VX734x", "VX7345" or "VX735x" (any case) or by its number
// ("0x8000", "0xB000", "0xA000"); false for anything else.
bool FP_ExtensionClassFromName(const char* name, uint32_t* chipClass);

// Replaces the embedded extension of a chip class (named as above) by the image file at
// path, for every later job of the process. The file is read and checked as a firmware
// image (FP_LoadImage); a file that does not load, has no image header or whose text
// section lies outside the file is refused. An empty or null path goes back to the
// embedded image. Returns 0, or an FP_Status with a one-line reason in *error.
int FP_SetExtensionOverride(const char* classOrName, const char* path, std::string* error);

// "VX734x=/path/ext.bin": the form of the settings entry and the command-line option.
int FP_SetExtensionOverrideFromSpec(const char* spec, std::string* error);

// Back to the three embedded images.
void FP_ClearExtensionOverrides();
