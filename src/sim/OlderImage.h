#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A program image in the older chips' file format, as a simulated older chip needs to
// know it: where its text goes in RAM, what the text holds, where its bss lies and where
// it starts. The simulated chip reads the header on its own (it shares no code with the
// host's image loader), so that a misreading on one side shows up on the other.
namespace vxsim {

struct OlderProgramImage {
  uint32_t builtForDeviceId = 0;
  uint32_t textAddress = 0;
  uint32_t textLength = 0;
  uint32_t bssAddress = 0;
  uint32_t bssLength = 0;
  uint32_t entry = 0;
  // The text section, textLength bytes. It starts 60 bytes into the file and may reach
  // up to 60 bytes past the file's end; those bytes are zeros.
  std::vector<uint8_t> text;
};

// Reads the header of an image in the big-endian, little-endian or whole-file layout.
// Returns false with a message for an image without a recognised header, one too short
// to hold the header, or one whose text section is longer than the file.
bool ParseOlderProgramImage(const uint8_t* data, size_t size, OlderProgramImage* image, std::string* error);

// Reads a whole image file and parses it. Returns false with a message on failure.
bool LoadOlderProgramImage(const std::string& path, OlderProgramImage* image, std::string* error);

}  // namespace vxsim
