/*
 * Keeps one key for the whole process in a mutex-guarded store and fills it from a byte array, a
 * settings text or a key file. Both text routes end in ParseRange, and only a complete parse goes
 * on to VX7395_SetUnlockKey, so a malformed value leaves the previous key in force. Local copies
 * of the key are overwritten once they have been handed on.
 */
#include "isp/IspUnlockKey.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/ErrorText.h"
#include "platform/File.h"
#include "util/Format.h"

namespace {

// Longer files are not key files; reading stops there.
constexpr size_t kMaxKeyFileBytes = 4096;

// The mutex covers key and set together: each access to them holds it, so no reader sees a new key
// with the old flag.
struct KeyStore {
  std::mutex mutex;
  uint8_t key[VX7395_UNLOCK_KEY_SIZE] = {};
  bool set = false;
};

KeyStore& Store() {
  // Built on the first call, so the store is ready even for a caller that runs during static
  // initialisation.
  static KeyStore store;
  return store;
}

void Wipe(void* p, size_t n) {
  // Writing through volatile keeps the optimiser from dropping stores to a buffer that is not read
  // again.
  volatile auto* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lies outside 0..15, so ParseRange can recognise a bad digit by its sign.
  return -1;
}

// The cast matters: isspace is undefined for a negative char other than EOF, and bytes above 0x7F
// can be negative.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Parses [begin, end) into out; the shared part of the text and file parsers.
bool ParseRange(const char* begin, const char* end, uint8_t out[VX7395_UNLOCK_KEY_SIZE]) {
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
  // Exactly 32 characters must be left after trimming: 32 digits behind a "0x" prefix make 34 and
  // are refused.
  if (end - begin != static_cast<long>(2 * VX7395_UNLOCK_KEY_SIZE)) return false;
  // Decoded into a local first, so that a bad digit late in the text cannot leave out half
  // written.
  uint8_t key[VX7395_UNLOCK_KEY_SIZE];
  for (size_t i = 0; i < VX7395_UNLOCK_KEY_SIZE; ++i) {
    const int hi = HexValue(begin[2 * i]);
    const int lo = HexValue(begin[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      Wipe(key, sizeof key);
      return false;
    }
    // "3F" gives hi 3 and lo 15, so the byte is 48 | 15 = 63.
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(out, key, sizeof key);
  Wipe(key, sizeof key);
  return true;
}

}  // namespace

void VX7395_SetUnlockKey(const uint8_t key[VX7395_UNLOCK_KEY_SIZE]) {
  if (!key) return;
  KeyStore& s = Store();
  std::lock_guard lock(s.mutex);
  std::memcpy(s.key, key, VX7395_UNLOCK_KEY_SIZE);
  s.set = true;
}

void VX7395_ClearUnlockKey() {
  KeyStore& s = Store();
  std::lock_guard lock(s.mutex);
  Wipe(s.key, sizeof s.key);
  s.set = false;
}

bool VX7395_IsUnlockKeySet() {
  KeyStore& s = Store();
  std::lock_guard lock(s.mutex);
  return s.set;
}

bool VX7395_GetUnlockKey(uint8_t out[VX7395_UNLOCK_KEY_SIZE]) {
  KeyStore& s = Store();
  std::lock_guard lock(s.mutex);
  // out is filled whether or not a key is set, under the same lock as the flag returned; it must
  // not be null.
  std::memcpy(out, s.key, VX7395_UNLOCK_KEY_SIZE);
  return s.set;
}

bool VX7395_ParseUnlockKey(const char* text, uint8_t out[VX7395_UNLOCK_KEY_SIZE]) {
  if (!text || !out) return false;
  return ParseRange(text, text + std::strlen(text), out);
}

bool VX7395_SetUnlockKeyFromText(const char* text, std::string* error) {
  uint8_t key[VX7395_UNLOCK_KEY_SIZE];
  if (!VX7395_ParseUnlockKey(text, key)) {
    if (error) *error = vx::Format("%s must be 32 hexadecimal digits", VX7395_UNLOCK_KEY_SETTING);
    return false;
  }
  VX7395_SetUnlockKey(key);
  Wipe(key, sizeof key);
  return true;
}

bool VX7395_LoadUnlockKeyFile(const char* path, std::string* error) {
  if (!path) {
    if (error) *error = "no unlock key file given";
    return false;
  }
  // By UTF-8 name on every platform; a FIFO is refused, never waited on.
  int openError = 0;
  std::FILE* file = vxplatform::OpenForReading(path, nullptr, &openError);
  if (!file) {
    // No stream and openError still 0 means that the path was refused for its kind, so there is no
    // errno text to show.
    const std::string why = openError != 0 ? vxplatform::ErrnoText(openError) : "not a regular file";
    if (error) *error = vx::Format("cannot open unlock key file \"%s\": %s", path, why.c_str());
    return false;
  }
  // One byte more than the limit: a longer file fills all 4097 bytes, which the length test below
  // then refuses.
  char text[kMaxKeyFileBytes + 1];
  const size_t length = std::fread(text, 1, sizeof text, file);
  // Must be asked before fclose, after which the stream may not be used.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  bool ok = false;
  uint8_t key[VX7395_UNLOCK_KEY_SIZE];
  if (readError) {
    if (error) *error = vx::Format("cannot read unlock key file \"%s\"", path);
  } else if (length > kMaxKeyFileBytes || !ParseRange(text, text + length, key)) {
    if (error)
      *error = vx::Format("unlock key file \"%s\" must hold the %s as 32 hexadecimal digits", path,
                          VX7395_UNLOCK_KEY_SETTING);
  } else {
    VX7395_SetUnlockKey(key);
    ok = true;
  }
  // The success and failure branches meet here, since text holds the key's digits as much as key
  // holds its bytes.
  Wipe(text, sizeof text);
  Wipe(key, sizeof key);
  return ok;
}
