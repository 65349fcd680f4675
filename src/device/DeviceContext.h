#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/FtDriver.h"
#include "platform/PrintfFormat.h"

constexpr size_t FP_STATUS_TEXT_SIZE = 1024;
constexpr uint32_t FP_MAX_IMAGE_SIZE = 0x80000;  // 524 288 bytes
constexpr uint32_t FP_IMAGE_SPARE_BYTES = 512;
constexpr uint32_t FP_IMAGE_FLAG_RAW = 0x1;

// What a job was asked to do and the chip did not allow, so that its record and its
// summary never claim it (bits of DeviceContext::iJobSkipped).
constexpr uint32_t FP_JOB_VERIFY_SKIPPED = 0x1;  // no read-back: the chip refuses reads of its flash
constexpr uint32_t FP_JOB_EEPROM_SKIPPED = 0x2;  // no EEPROM erase: the chip does not allow it
constexpr uint32_t FP_JOB_SIZE_ASSUMED = 0x4;    // the flash size could not be read and was assumed

// The result number of a job that the operator stopped, the same for every job of both
// families beside their own results (which stay below it). A stopped job counts as failed.
constexpr int PORT_JOB_STOPPED = 12;

// A firmware image read once for a whole run, before any port starts: the file's bytes
// followed by FP_IMAGE_SPARE_BYTES zero bytes, and their SHA-256. Never changed after it
// is read, so that every port of the run shares it and programs exactly these bytes,
// whatever happens to the file on disk meanwhile.
struct FP_RunImage {
  std::unique_ptr<uint8_t[]> pBytes;
  uint32_t iSize = 0;
  uint8_t abSha256[32] = {};
};
using FP_SharedRunImage = std::shared_ptr<const FP_RunImage>;

// One entry of a port's flash device list.
struct FlashDevice {
  const char* pszName = nullptr;
  uint32_t iSize = 0;
  uint8_t bManufacturerId = 0;
  uint8_t bDeviceId = 0;
  uint8_t bPreSelect = 0;
};

// A byte range of the flash: [iAddress, iAddress + iLength).
struct FlashRange {
  uint32_t iAddress = 0;
  uint32_t iLength = 0;
  bool operator==(const FlashRange&) const = default;
};

// One step of a job and the time it took.
struct JobPhase {
  const char* pszName = nullptr;  // "identify", "erase", "program", "verify", "eeprom", "reset"
  double dSeconds = 0;
};

// Everything about one port: its link, the loaded image, what was learned about the
// connected chip and the last programmer status. One per port, held by its worker for
// the whole life of the program and not cleared between jobs. Used by one thread at a
// time: the window thread while the worker is idle, the worker thread during a job.
struct DeviceContext {
  int32_t iPort = 0;
  int32_t iLastPercent = 0;
  FtHandle hLink = nullptr;
  uint32_t iBaudRate = 0;

  std::FILE* iImageFile = nullptr;  // the image file while it is being read
  uint32_t iImageFileLength = 0;
  std::unique_ptr<uint8_t[]> pImageBuffer;  // file bytes followed by 512 zero bytes
  uint32_t iImageDeviceId = 0;
  uint32_t iTextAddress = 0;
  uint32_t iTextLength = 0;
  uint32_t iBssAddress = 0;
  uint32_t iBssLength = 0;
  uint32_t iEntryPoint = 0;
  const uint8_t* pImageData = nullptr;  // first byte for flash address 0
  uint32_t iImageDataLength = 0;
  const uint8_t* pTextData = nullptr;
  uint32_t iImageFlags = 0;

  uint32_t iChipId = 0;
  uint32_t iDeviceId = 0;
  const char* pszChipName = nullptr;
  uint32_t iFlashCount = 0;
  std::unique_ptr<FlashDevice[]> pFlashDevices;
  uint32_t iRamSize = 0;
  uint32_t iBootloaderVersion = 0;
  uint8_t abMacAddress[8] = {};
  int32_t iByteOrder = 0;  // 0 big-endian, 1 little-endian
  uint8_t bEepromAvailable = 0;
  int32_t iCodeProtection = 0;
  uint32_t iSelectedFlash = 0;
  const uint8_t* pExtensionImage = nullptr;
  uint32_t iExtensionImageLength = 0;
  uint32_t iExtensionEntry = 0;

  // The job's inputs that every port of a run shares, set by the worker before each job:
  // the run's image (null: the job reads its image file itself) and whether a board whose
  // flash cannot be read back fails instead of passing "not verified".
  FP_SharedRunImage pRunImage;
  bool bRequireVerified = false;

  uint32_t iFlashSize = 0x90000;  // VX7395 flash size until its memory information is read
  uint8_t bFlashAccess = 0x0F;    // VX7395 flash access byte until it is read

  char szStatusText[FP_STATUS_TEXT_SIZE] = {};
  char szSystemErrorText[FP_STATUS_TEXT_SIZE] = {};

  // The record of the current or last job, cleared by FP_BeginJob when a job starts.
  uint8_t abImageSha256[32] = {};  // SHA-256 of the image bytes this job loaded
  bool bImageLoaded = false;       // abImageSha256 and iImageSize describe this job's image
  uint32_t iImageSize = 0;         // bytes of the image this job loaded (kept after it is released)
  bool bMacRead = false;           // abMacAddress was read from this job's chip
  bool bVerified = false;          // the flash was read back and matched the image
  uint32_t iJobSkipped = 0;        // FP_JOB_* bits
  // The real cause of a failure, where the port's line names a generic one (a refused
  // unlock key behind "check cabling and power"); empty when the line says it all.
  char szFailureCause[FP_STATUS_TEXT_SIZE] = {};
  // Send every chunk of the image, also those that an erased flash already holds (the
  // original request sequence); FP_BeginJob takes it from FP_SetExactSequence.
  bool bExactSequence = false;
  // The flash was erased and a blank check after the erase passed, and nothing has been
  // written since: a chunk of 0xFF bytes needs no write. Programming uses it up.
  bool bEraseProven = false;
  // The image ranges whose chunks were all 0xFF and were not sent (adjacent chunks merged,
  // in address order); they hold the image only if a check after programming proves it.
  std::vector<FlashRange> vSkippedRanges;
  // The chip's name as the job's chip line gives it ("VX7395", "VX7342", ...); null until
  // the job has identified the chip.
  const char* pszJobChip = nullptr;
  // The steps of the job that have ended, with their durations in seconds, in order
  // (FP_BeginPhase); the step under way is pszPhase, begun at tPhaseStart.
  std::vector<JobPhase> vPhases;
  const char* pszPhase = nullptr;
  std::chrono::steady_clock::time_point tPhaseStart;

  // The operator asked the running job to stop (set from another thread; the port's worker
  // clears it before it hands over the next job). The job notices it before its next
  // frame, so that no frame is ever cut in half on the wire, and while it waits for a
  // reply, which it then gives up.
  std::atomic<bool> bStopRequested{false};
  // The job noticed the stop and sent no frame since; it ends as stopped. Cleared by
  // FP_BeginJob.
  bool bJobStopped = false;

  // How many times a request of this job was sent again after a damaged, cut short or
  // missing reply (cleared by FP_BeginJob), and how many sends each request gets at most
  // (1: no request is ever repeated); the worker sets iAttempts from the job's settings.
  int iRetries = 0;
  int iAttempts = 1;
  // What was wrong with the last reply the frame layers received (FP_REPLY_*), and whether
  // the chip has sent one whole, well-formed reply in this job (a board that never answered
  // is not asked again: it is absent or not in its loader). Cleared by FP_BeginJob.
  int iReplyFault = 0;
  bool bBoardAnswered = false;

  DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;
};

// Called by the protocol layers before each request frame: true when the job must send no
// more frames because the operator stopped it. The first such call marks the job stopped
// and names the step it was stopped in as the job's failure cause.
bool FP_JobStopRequested(DeviceContext* context);
// The same for a wait for a reply (a UartStopCheck; the argument is the DeviceContext): a
// stop seen there ends the wait, and the job then sends no further frame.
bool FP_JobStopInWait(void* context);

// Starts a job from a clean record: no image identity, MAC, proof or failure cause of an
// earlier job survives into this one (the link, speed and chip tables stay).
void FP_BeginJob(DeviceContext* context);

// The process-wide choice of the front end: every job sends every chunk (true) or leaves
// out the chunks of 0xFF bytes that a proven erase already holds (false, the default).
void FP_SetExactSequence(bool exact);
bool FP_ExactSequence();

// True when the chunk is all 0xFF, the value of an erased flash byte.
bool FP_ChunkIsErased(const uint8_t* data, uint32_t length);
// Notes a chunk that programming left out, merging it with the range before it.
void FP_NoteSkippedChunk(DeviceContext* context, uint32_t address, uint32_t length);
// The bytes of vSkippedRanges.
uint32_t FP_SkippedBytes(const DeviceContext& context);

// Ends the step under way (its time goes into vPhases) and begins the named one; a null
// name only ends it. The record of a job names the time of each step it knows.
void FP_BeginPhase(DeviceContext* context, const char* name);

// A MAC address of all 0x00 or all 0xFF bytes: an unprogrammed address area, not a board's.
bool FP_MacIsBlank(const uint8_t (&mac)[8]);

// What the job was asked for and the chip did not allow, as one line for the port's final
// line, the summary and the record ("not verified: ..."); empty when nothing was left out.
std::string FP_SkippedText(const DeviceContext& context);

// Records the real cause of the job's failure (the first one wins) and logs it; the port's
// worker tags the line with its port and cable.
void FP_SetFailureCause(DeviceContext* context, const char* format, ...) __attribute__((format(VX_PRINTF, 2, 3)));
