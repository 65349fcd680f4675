#pragma once
#include <cstdint>
#include <string>

// The 16-byte key of the VX7395's mode-1 unlock: a process-wide setting that the front
// ends supply (settings file section "Config", key "IspUnlockKey", or a key file given on
// their command line). It is never compiled into the program and never printed or logged.
// Until a key is set, 16 zero bytes are sent. All functions are thread-safe.

constexpr size_t VX7395_UNLOCK_KEY_SIZE = 16;
constexpr const char* VX7395_UNLOCK_KEY_SETTING = "IspUnlockKey";

void VX7395_SetUnlockKey(const uint8_t key[VX7395_UNLOCK_KEY_SIZE]);
// Forgets the key: zero bytes are sent again.
void VX7395_ClearUnlockKey();
bool VX7395_IsUnlockKeySet();
// Copies the key to be sent (zeros when none is set) and returns whether one is set.
bool VX7395_GetUnlockKey(uint8_t out[VX7395_UNLOCK_KEY_SIZE]);

// Parses exactly 32 hexadecimal digits (either case), with whitespace allowed before and
// after them. Returns false, leaving out untouched, for anything else.
bool VX7395_ParseUnlockKey(const char* text, uint8_t out[VX7395_UNLOCK_KEY_SIZE]);

// Parses a settings value and sets it as the key. On a malformed value returns false,
// keeps the previous key and puts a message into *error (optional) that names the setting
// but never repeats the value.
bool VX7395_SetUnlockKeyFromText(const char* text, std::string* error);

// Reads a key file (the 32 digits, whitespace around them allowed) and sets its key.
// On failure returns false, keeps the previous key and describes the problem in *error
// (optional) without the file's contents.
bool VX7395_LoadUnlockKeyFile(const char* path, std::string* error);
