#pragma once
// The children running now, kept where an interrupt handler can reach them (a signal
// handler on Linux, a console control handler's thread on Windows): plain atomics in a
// fixed table, no locks and no allocation. Used by the ChildProcess files of both
// platforms; Handle is what ends a child (a process group, a job object), empty = Handle{}.
#include <atomic>

namespace vxplatform {

template <typename Handle>
class RunningChildren {
 public:
  // The slot that holds handle, or -1 when all are taken (the child then runs unnoted).
  int Note(Handle handle) {
    for (int i = 0; i < kSlots; ++i) {
      Handle none{};
      if (slots_[i].compare_exchange_strong(none, handle)) return i;
    }
    return -1;
  }

  void Ended(int slot) {
    if (slot >= 0) slots_[slot].store(Handle{});
  }

  // Calls end(handle) for each child noted now.
  template <typename End>
  void EndAll(End end) {
    for (std::atomic<Handle>& slot : slots_) {
      const Handle handle = slot.load();
      if (handle != Handle{}) end(handle);
    }
  }

 private:
  static constexpr int kSlots = 16;
  std::atomic<Handle> slots_[kSlots] = {};
};

}  // namespace vxplatform
