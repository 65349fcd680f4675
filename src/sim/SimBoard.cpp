#include "sim/SimBoard.h"

namespace vxsim {

namespace {
constexpr uint8_t kResetPin = 0x04;    // CBUS2
constexpr uint8_t kProgramPin = 0x08;  // CBUS3
constexpr uint8_t kCbusBitBang = 0x20;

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
    input_.clear();
    return changed;
  }
  if (wasReset) {
    // Reset released: the chip samples the program-mode line now.
    Restart(programLow_);
    return true;
  }
  return false;
}

void SimBoard::Restart(bool intoLoader) {
  input_.clear();
  if (intoLoader) {
    state_ = ChipState::Loader;
    chipBaud_ = OpeningBaud();
    OnRestart();
  } else {
    state_ = ChipState::Application;
  }
}

void SimBoard::ReceiveFromHost(const uint8_t* data, size_t count, unsigned hostBaud, BoardOutput* out) {
  std::lock_guard lock(mutex_);
  if (state_ != ChipState::Loader) return;  // in reset or running its own program: deaf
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

    BoardReply reply;
    HandleFrame(frame.data(), frame.size(), &reply);
    const bool silenced = faults_.noAnswer || (faults_.silentAfter >= 0 && frames_ > faults_.silentAfter);
    if (!reply.bytes.empty() && !silenced) {
      ++replies_;
      if (faults_.damageEvery > 0 && replies_ % faults_.damageEvery == 0) reply.bytes.back() ^= 0xFF;
      BoardOutput::Chunk chunk;
      chunk.chipBaud = chipBaud_;
      chunk.processingMs = reply.delayMs;
      if (reply.slow && faults_.lateSlowReplies) chunk.lateMs = reply.hostTimeoutMs + faults_.lateMarginMs;
      if (hostBaud == chipBaud_)
        chunk.bytes = std::move(reply.bytes);
      else
        chunk.bytes.assign(reply.bytes.size(), 0);
      out->replies.push_back(std::move(chunk));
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
