#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A simulated chip behind a simulated cable.
//
// HOW TO IMPLEMENT A BOARD (a chip model)
// ---------------------------------------
// Derive from SimBoard and implement the protected "model" hooks below. The base does
// everything that is the same for every chip:
//   - the target lines: CBUS2 (reset, low holds the chip in reset) and CBUS3 (program
//     mode). When reset is released the chip restarts; it enters its ROM loader only
//     when CBUS3 is low at that moment, otherwise it runs its own program and answers
//     nothing. Pins that are not outputs float high (pull-ups on the board).
//   - speeds: the chip listens and answers at ChipBaud(). Host bytes sent at another
//     speed reach the model as framing errors, i.e. 0x00 bytes; a reply sent while the
//     host listens at another speed reaches the host as 0x00 bytes. So a speed mismatch
//     never yields a valid frame, and the model's framing must resynchronise on junk.
//   - frame splitting: the base keeps the bytes received so far and asks the model
//     (FrameLength) where the first frame ends; whole frames go to HandleFrame.
//   - frame counting, the requests seen, and every fault of BoardFaults.
// So a model only parses its own frames:
//   OpeningBaud()   the speed after a restart into the ROM loader (115 200 or 38 400).
//   OnRestart()     the chip restarted into its ROM loader: reset the model's volatile
//                   state (lock, open memory, RAM program, ...). Flash/EEPROM persist.
//   FrameLength()   >0: the first frame is that many bytes (may exceed `count`: the base
//                   waits for more bytes); 0: more bytes are needed to tell; <0: the first
//                   byte cannot begin a frame and is dropped.
//   HandleFrame()   one whole frame (checksum not yet checked: the model checks it and
//                   leaves `reply` empty to stay silent). Fill `reply`: its bytes, the
//                   processing delay, `slow` + `hostTimeoutMs` for long operations such as
//                   an erase (the late-reply fault delays those beyond the host's
//                   timeout), `baudAfter` for a speed change (the reply itself still goes
//                   at the old speed), `restartAfter` for a reset request.
//   FrameType()     the message type of a frame, for RequestTypesSeen().
//   FlashLocked(), EepromLocked()  contents for inspection.
//   ReplyHeaderLength()  the bytes of a reply frame up to its first payload byte; a
//                   truncated reply keeps them and half of the rest.
//   SpoilLength()   gives a whole reply a length field that no valid frame has; returns
//                   true when the chip's transmitter then runs on (see Chatter below).
// A speed-change request must consult FaultsLocked().refuseBaud and answer it with the
// model's error status (and keep its speed) when set. Model hooks run with the board's
// lock held; they must not call the public functions of the board.
//
// Faults (BoardFaults) that the base applies: noAnswer (never answers), silentAfter
// (answers N frames, then nothing), line noise on chosen replies (damageEvery: every Nth
// reply; damageFrame: the reply to frame N; damageType: the first damageTypeTimes replies
// to requests of one type), spoilt as damageKind says: one bit of the frame after its
// length field flipped (the CRC/checksum then fails), cut short (the header and half of
// the rest), missing (the chip acted on the request but its reply never arrives) or the
// request lost on its way (the chip never acts on it and stays silent), lateSlowReplies (replies marked `slow` come
// hostTimeoutMs + lateMarginMs late), unplugAfter (the host's write of frame N + 1 finds
// the cable unplugged; the cable does this on the base's request). refuseBaud is
// applied by the model as said above. appRunning: the program-mode line never engages,
// so every restart runs the chip's own program, which prints a boot text and then a
// heartbeat line once a second at kApplicationBaud and never answers a frame.
// badLengthAfter: the reply to frame N + 1 carries an impossible length (SpoilLength);
// truncateAfter: the reply to frame N + 1 stops after its header and part of its body,
// later replies are whole.
//
// Chatter: bytes the chip sends of its own accord, not as a reply: the running
// program's text (appRunning), or a transmitter that runs on after a spoilt length and
// sends a steady stream at the chip's speed until the next reset, hearing nothing
// meanwhile. The cable takes them as time passes (TakeChatter).
namespace vxsim {

constexpr unsigned kApplicationBaud = 115200;  // the speed of the chip's own program

// How line noise spoils a chosen reply.
enum class ReplyDamage {
  BadCheck,     // one bit flipped after the length field: whole, but its CRC/checksum fails
  CutShort,     // the header and half of the rest arrive, then nothing
  Missing,      // the chip acted on the request; its reply is lost
  LostRequest,  // the request never reached the chip whole: no effect, no reply
};

struct BoardFaults {
  bool noAnswer = false;
  int silentAfter = -1;                            // answer this many frames, then nothing; -1 off
  int damageEvery = 0;                             // damage every Nth reply; 0 off
  int damageFrame = -1;                            // damage the reply to frame N (counted from 1 as FramesSeen); -1 off
  int damageType = -1;                             // damage replies to requests of this message type; -1 off
  int damageTypeTimes = 1;                         // ... the first this many of them
  ReplyDamage damageKind = ReplyDamage::BadCheck;  // how the three above spoil a reply
  bool lateSlowReplies = false;
  unsigned lateMarginMs = 500;  // how much later than the host's timeout
  bool refuseBaud = false;
  int unplugAfter = -1;      // unplug the cable when frame N + 1 arrives; -1 off
  bool appRunning = false;   // program mode never engages: the chip's own program runs
  int badLengthAfter = -1;   // the reply to frame N + 1 has an impossible length; -1 off
  int truncateAfter = -1;    // the reply to frame N + 1 is cut short; -1 off
  bool speedGlitch = false;  // the line glitches when the chip changes its speed
};

// How long after its speed-change reply a glitching chip's line puts a 0x00 on the wire.
constexpr unsigned kSpeedGlitchMs = 20;

// A reply that a model produces for one request frame.
struct BoardReply {
  std::vector<uint8_t> bytes;  // the whole reply frame; empty: no reply
  unsigned delayMs = 0;        // the chip's processing time (counted when the bench models time)
  bool slow = false;           // a long operation (erase): subject to lateSlowReplies
  unsigned hostTimeoutMs = 1000;
  unsigned baudAfter = 0;     // non-zero: the chip switches to this speed after replying
  bool restartAfter = false;  // the chip restarts after replying (a reset request)
};

// What the base hands to the cable for one write of the host.
struct BoardOutput {
  struct Chunk {
    std::vector<uint8_t> bytes;  // as the host will receive them (0x00s on a mismatch)
    unsigned chipBaud = 0;       // the speed the chip sent them at
    unsigned processingMs = 0;   // the chip's processing time (only when the bench models time)
    unsigned lateMs = 0;         // the late-reply fault's extra delay (always applied)
  };
  std::vector<Chunk> replies;
  bool unplug = false;  // the cable must be unplugged (unplugAfter fault); nothing was received
};

enum class ChipState { InReset, Loader, Application };

class SimBoard {
 public:
  virtual ~SimBoard() = default;
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  // --- called by the cable ---
  // A CBUS bit-bang value (high nibble outputs, low nibble levels) in the given bit mode
  // (0x20 CBUS bit-bang; any other mode makes every pin an input). Returns true when
  // the chip restarted or went into reset (the cable drops replies still on the wire).
  bool SetLines(uint8_t value, uint8_t mode);
  // Bytes written by the host at hostBaud; fills `out` with the replies they cause.
  void ReceiveFromHost(const uint8_t* data, size_t count, unsigned hostBaud, BoardOutput* out);

  // --- settings and inspection (any thread) ---
  void SetFaults(const BoardFaults& faults);
  BoardFaults Faults() const;
  ChipState State() const;
  unsigned ChipBaud() const;  // the speed in force
  int FramesSeen() const;     // whole frames received in the loader since creation
  // Frames the chip had begun to receive when a reset or restart dropped them: a host
  // that stopped in the middle of sending one.
  int FramesCutShort() const;
  std::vector<std::vector<uint8_t>> RequestsSeen() const;
  std::vector<int> RequestTypesSeen() const;
  void ClearRequestsSeen();
  std::vector<uint8_t> Flash() const;
  std::vector<uint8_t> Eeprom() const;
  virtual std::string Describe() const = 0;  // e.g. "VX7395 MAC 00:11:..."

  // --- chatter, for the cable ---
  // Changes whenever the chip starts to send of its own accord; 0 before it ever did.
  uint64_t ChatterEpoch() const;
  // The chatter bytes of that epoch due `elapsedUs` after it began and not taken yet,
  // as a host listening at hostBaud receives them (0x00s at another speed). *nextUs:
  // when more will be due, counted from the same start; 0 for never (the chatter ended
  // or another epoch began).
  std::vector<uint8_t> TakeChatter(uint64_t epoch, uint64_t elapsedUs, unsigned hostBaud, uint64_t* nextUs);

 protected:
  SimBoard() = default;

  virtual unsigned OpeningBaud() const = 0;
  virtual void OnRestart() = 0;
  virtual long FrameLength(const uint8_t* data, size_t count) const = 0;
  virtual void HandleFrame(const uint8_t* frame, size_t length, BoardReply* reply) = 0;
  virtual int FrameType(const std::vector<uint8_t>& frame) const = 0;
  virtual std::vector<uint8_t> FlashLocked() const = 0;
  virtual std::vector<uint8_t> EepromLocked() const = 0;
  virtual size_t ReplyHeaderLength() const = 0;
  virtual bool SpoilLength(std::vector<uint8_t>* reply) const = 0;

  // For the model's hooks (lock already held).
  const BoardFaults& FaultsLocked() const { return faults_; }
  unsigned ChipBaudLocked() const { return chipBaud_; }
  void SetChipBaudLocked(unsigned baud) { chipBaud_ = baud; }
  // For a model's own inspection functions.
  std::mutex& BoardMutex() const { return mutex_; }

 private:
  enum class Chatter { None, Application, RunOn };

  void Restart(bool intoLoader);
  // Drops the bytes received so far, counting an unfinished frame among them.
  void DropInput();
  void StartChatter(Chatter kind, unsigned baud);

  mutable std::mutex mutex_;
  BoardFaults faults_;
  ChipState state_ = ChipState::Application;
  bool resetLow_ = false;
  bool programLow_ = false;
  unsigned chipBaud_ = 0;
  int frames_ = 0;
  int cutShort_ = 0;
  int replies_ = 0;
  int typeDamaged_ = 0;  // replies damaged so far for damageType
  std::vector<uint8_t> input_;
  std::vector<std::vector<uint8_t>> seen_;
  Chatter chatter_ = Chatter::None;
  uint64_t chatterEpoch_ = 0;
  unsigned chatterBaud_ = 0;
  uint64_t chatterSent_ = 0;  // lines (Application) or bytes (RunOn) taken so far
};

}  // namespace vxsim
