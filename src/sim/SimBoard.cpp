#include "sim/SimBoard.h"

#include <algorithm>

namespace vxsim {

namespace {
constexpr uint8_t kResetPin = 0x04;    // CBUS2
constexpr uint8_t kProgramPin = 0x08;  // CBUS3
constexpr uint8_t kCbusBitBang = 0x20;

// The chip's own program: a boot text shortly after the restart, then a heartbeat line
// once a second.
constexpr uint64_t kBootTextUs = 20000;
constexpr uint64_t kHeartbeatUs = 1000000;
constexpr char kBootText[] =
    "\r\nBoot v1.2 (build 0311)\r\nclock 48 MHz, RAM ok, flash ok\r\nconfig loaded\r\napp start\r\n";
// A transmitter that runs on fills the bridge's receive buffer; older bytes are lost.
constexpr uint64_t kMaxRunOnBytes = 65536;

uint64_t LineDueUs(uint64_t line) { return kBootTextUs + line * kHeartbeatUs; }

// A pin that is not an output floats high (the board's pull-ups).
bool PinLow(uint8_t value, uint8_t mode, uint8_t pin) {
  if (mode != kCbusBitBang) return false;
  const bool output = (value >> 4) & pin;
  return output && !(value & pin);
}
}  // namespace

bool SimBoard::SetLines(uint8_t value, uint8_t mode) {
  std::lock_guard lock(mutex_);
  const bool wasReset = resetLow_;
  resetLow_ = PinLow(value, mode, kResetPin);
  programLow_ = PinLow(value, mode, kProgramPin);
  if (resetLow_) {
    const bool changed = state_ != ChipState::InReset;
    state_ = ChipState::InReset;
    DropInput();
    chatter_ = Chatter::None;  // a chip in reset sends nothing
    return changed;
  }
  if (wasReset) {
    // Reset released: the chip samples the program-mode line now.
    Restart(programLow_);
    return true;
  }
  return false;
}

void SimBoard::DropInput() {
  // Bytes that cannot begin a frame are dropped as they come, so what is left here is
  // the start of a frame.
  if (!input_.empty()) ++cutShort_;
  input_.clear();
}

void SimBoard::Restart(bool intoLoader) {
  DropInput();
  chatter_ = Chatter::None;
  if (intoLoader && !faults_.appRunning) {
    state_ = ChipState::Loader;
    chipBaud_ = OpeningBaud();
    OnRestart();
  } else {
    state_ = ChipState::Application;
    if (faults_.appRunning) StartChatter(Chatter::Application, kApplicationBaud);
  }
}

void SimBoard::StartChatter(Chatter kind, unsigned baud) {
  chatter_ = kind;
  chatterBaud_ = baud;
  chatterSent_ = 0;
  ++chatterEpoch_;
}

uint64_t SimBoard::ChatterEpoch() const {
  std::lock_guard lock(mutex_);
  return chatterEpoch_;
}

std::vector<uint8_t> SimBoard::TakeChatter(uint64_t epoch, uint64_t elapsedUs, unsigned hostBaud, uint64_t* nextUs) {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out;
  *nextUs = 0;
  if (epoch != chatterEpoch_ || chatter_ == Chatter::None) return out;
  if (chatter_ == Chatter::Application) {
    for (; LineDueUs(chatterSent_) <= elapsedUs; ++chatterSent_) {
      const std::string line =
          chatterSent_ == 0 ? std::string(kBootText) : "alive " + std::to_string(chatterSent_) + "\r\n";
      out.insert(out.end(), line.begin(), line.end());
    }
    *nextUs = LineDueUs(chatterSent_);
  } else {
    // A character takes 10 bit times.
    const uint64_t due = elapsedUs * chatterBaud_ / 10000000;
    const uint64_t from = std::max(chatterSent_, due > kMaxRunOnBytes ? due - kMaxRunOnBytes : 0);
    for (uint64_t i = from; i < due; ++i) out.push_back(static_cast<uint8_t>(i));
    chatterSent_ = due;
    const uint64_t nextByteUs = (due + 1) * 10000000 / chatterBaud_ + 1;
    *nextUs = std::max(nextByteUs, elapsedUs + 1000);  // no finer than a millisecond
  }
  if (hostBaud != chatterBaud_) std::fill(out.begin(), out.end(), uint8_t{0});
  return out;
}

void SimBoard::ReceiveFromHost(const uint8_t* data, size_t count, unsigned hostBaud, BoardOutput* out) {
  std::lock_guard lock(mutex_);
  if (state_ != ChipState::Loader) return;  // in reset or running its own program: deaf
  if (chatter_ == Chatter::RunOn) return;   // stuck sending: hears nothing until a reset
  if (faults_.unplugAfter >= 0 && frames_ >= faults_.unplugAfter) {
    out->unplug = true;
    return;
  }
  // At a wrong speed every character is a framing error, read as 0x00.
  if (hostBaud == chipBaud_)
    input_.insert(input_.end(), data, data + count);
  else
    input_.insert(input_.end(), count, uint8_t{0});

  for (;;) {
    if (input_.empty()) return;
    const long length = FrameLength(input_.data(), input_.size());
    if (length < 0) {
      input_.erase(input_.begin());
      continue;
    }
    if (length == 0 || static_cast<size_t>(length) > input_.size()) return;
    std::vector<uint8_t> frame(input_.begin(), input_.begin() + length);
    input_.erase(input_.begin(), input_.begin() + length);
    ++frames_;
    seen_.push_back(frame);

    // Line noise chosen for this exchange (the reply count goes on only for answers given).
    bool damaged = faults_.damageFrame > 0 && frames_ == faults_.damageFrame;
    if (faults_.damageType >= 0 && FrameType(frame) == faults_.damageType && typeDamaged_ < faults_.damageTypeTimes) {
      ++typeDamaged_;
      damaged = true;
    }
    if (faults_.damageEvery > 0 && (replies_ + 1) % faults_.damageEvery == 0) damaged = true;
    if (damaged && faults_.damageKind == ReplyDamage::LostRequest) {
      ++replies_;  // the reply that would have come
      continue;    // the chip never saw the request whole: it does nothing and says nothing
    }

    BoardReply reply;
    HandleFrame(frame.data(), frame.size(), &reply);
    const bool silenced = faults_.noAnswer || (faults_.silentAfter >= 0 && frames_ > faults_.silentAfter);
    bool runsOn = false;
    if (damaged && !reply.bytes.empty() && !silenced) {
      const size_t header = std::min(ReplyHeaderLength(), reply.bytes.size());
      switch (faults_.damageKind) {
        case ReplyDamage::BadCheck:
          if (reply.bytes.size() > header) {
            // Noise hits one bit somewhere after the length field, another place each time.
            const size_t at = header + static_cast<size_t>(replies_) * 37 % (reply.bytes.size() - header);
            reply.bytes[at] ^= static_cast<uint8_t>(1u << (replies_ % 8));
          }
          break;
        case ReplyDamage::CutShort:
          reply.bytes.resize(header + (reply.bytes.size() - header) / 2);
          break;
        case ReplyDamage::Missing:
        case ReplyDamage::LostRequest:
          reply.bytes.clear();
          ++replies_;
          break;
      }
    }
    if (!reply.bytes.empty() && !silenced) {
      ++replies_;
      if (faults_.truncateAfter >= 0 && frames_ == faults_.truncateAfter + 1) {
        const size_t header = std::min(ReplyHeaderLength(), reply.bytes.size());
        reply.bytes.resize(header + (reply.bytes.size() - header) / 2);
      }
      if (faults_.badLengthAfter >= 0 && frames_ == faults_.badLengthAfter + 1) runsOn = SpoilLength(&reply.bytes);
      BoardOutput::Chunk chunk;
      chunk.chipBaud = chipBaud_;
      chunk.processingMs = reply.delayMs;
      if (reply.slow && faults_.lateSlowReplies) chunk.lateMs = reply.hostTimeoutMs + faults_.lateMarginMs;
      if (hostBaud == chipBaud_)
        chunk.bytes = std::move(reply.bytes);
      else
        chunk.bytes.assign(reply.bytes.size(), 0);
      out->replies.push_back(std::move(chunk));
      if (reply.baudAfter != 0 && faults_.speedGlitch) {
        // The chip's transmitter switching speed: the host reads one 0x00 a little later.
        BoardOutput::Chunk glitch;
        glitch.chipBaud = reply.baudAfter;
        glitch.lateMs = kSpeedGlitchMs;
        glitch.bytes = {0x00};
        out->replies.push_back(std::move(glitch));
      }
    }
    if (runsOn) {
      // The transmitter runs on at the speed in force; the request's effects are lost.
      StartChatter(Chatter::RunOn, chipBaud_);
      input_.clear();
      return;
    }
    if (reply.baudAfter != 0) chipBaud_ = reply.baudAfter;
    if (reply.restartAfter) {
      Restart(programLow_);
      return;
    }
  }
}

void SimBoard::SetFaults(const BoardFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  typeDamaged_ = 0;
  // A board whose own program runs already talks; one that stopped talking is quiet.
  if (state_ == ChipState::Application && faults_.appRunning && chatter_ == Chatter::None)
    StartChatter(Chatter::Application, kApplicationBaud);
  if (!faults_.appRunning && chatter_ == Chatter::Application) chatter_ = Chatter::None;
}

BoardFaults SimBoard::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

ChipState SimBoard::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

unsigned SimBoard::ChipBaud() const {
  std::lock_guard lock(mutex_);
  return chipBaud_;
}

int SimBoard::FramesSeen() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

int SimBoard::FramesCutShort() const {
  std::lock_guard lock(mutex_);
  return cutShort_;
}

std::vector<std::vector<uint8_t>> SimBoard::RequestsSeen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<int> SimBoard::RequestTypesSeen() const {
  std::lock_guard lock(mutex_);
  std::vector<int> types;
  types.reserve(seen_.size());
  for (const auto& frame : seen_) types.push_back(FrameType(frame));
  return types;
}

void SimBoard::ClearRequestsSeen() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

std::vector<uint8_t> SimBoard::Flash() const {
  std::lock_guard lock(mutex_);
  return FlashLocked();
}

std::vector<uint8_t> SimBoard::Eeprom() const {
  std::lock_guard lock(mutex_);
  return EepromLocked();
}

}  // namespace vxsim
