/*
 * Wraps another driver so that only the cables with the chosen serial numbers appear, numbered in
 * the order they were chosen. CreateDeviceInfoList has to run first: it maps each chosen serial to
 * the inner driver's index, and the other calls translate through that map. The map and the lists
 * of seen and ambiguous serials change together under one mutex.
 */
#include "station/CableSelection.h"

#include <algorithm>

namespace vxstation {

// Every entry starts at -1, so before the first listing each chosen cable counts as not attached.
// The size is taken from serials_, which must therefore be declared, and so initialised, before
// innerIndex_.
CableSelection::CableSelection(FtDriver& inner, std::vector<std::string> serials)
    : inner_(inner), serials_(std::move(serials)), innerIndex_(serials_.size(), -1) {}

FtStatus CableSelection::CreateDeviceInfoList(unsigned* deviceCount) {
  *deviceCount = 0;
  unsigned count = 0;
  // The inner driver is asked before the lock is taken, so a slow listing does not hold up the
  // readers.
  const FtStatus status = inner_.CreateDeviceInfoList(&count);
  std::vector<std::string> seen;
  if (status == FT_OK)
    for (unsigned i = 0; i < count; ++i) seen.push_back(inner_.CableSerial(static_cast<int>(i)));
  std::vector<int> index(serials_.size(), -1);
  std::vector<std::string> ambiguous;
  // With A and B chosen and B, A, B attached, A maps to index 1, while B matches 0 and then 2, so
  // it goes back to -1 and is listed as ambiguous.
  for (size_t s = 0; s < serials_.size(); ++s) {
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] != serials_[s]) continue;
      if (index[s] >= 0) {
        // Two cables with one serial number: neither can be told apart from the other.
        ambiguous.push_back(serials_[s]);
        index[s] = -1;
        break;
      }
      index[s] = static_cast<int>(i);
    }
  }
  std::lock_guard lock(mutex_);
  // Also done after a failed listing, so no index from an earlier one survives.
  innerIndex_ = std::move(index);
  seen_ = std::move(seen);
  ambiguous_ = std::move(ambiguous);
  // On success the count is that of the chosen serials, attached or not, so an absent cable keeps
  // its port number.
  if (status != FT_OK) return status;
  *deviceCount = static_cast<unsigned>(serials_.size());
  return FT_OK;
}

std::vector<std::string> CableSelection::Missing() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> missing;
  // Ambiguous serials hold -1 as well and must be left out here.
  for (size_t s = 0; s < serials_.size(); ++s)
    if (innerIndex_[s] < 0 && std::find(ambiguous_.begin(), ambiguous_.end(), serials_[s]) == ambiguous_.end())
      missing.push_back(serials_[s]);
  return missing;
}

std::vector<std::string> CableSelection::Ambiguous() const {
  std::lock_guard lock(mutex_);
  return ambiguous_;
}

std::vector<std::string> CableSelection::SeenSerials() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

int CableSelection::InnerIndex(int deviceIndex) const {
  std::lock_guard lock(mutex_);
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= innerIndex_.size()) return -1;
  return innerIndex_[static_cast<size_t>(deviceIndex)];
}

FtStatus CableSelection::Open(int deviceIndex, FtHandle* handle) {
  const int inner = InnerIndex(deviceIndex);
  if (inner < 0) return FT_DEVICE_NOT_FOUND;
  return inner_.Open(inner, handle);
}

std::string CableSelection::DescribeCable(int deviceIndex) {
  const int inner = InnerIndex(deviceIndex);
  if (inner >= 0) return inner_.DescribeCable(inner);
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= serials_.size()) return {};
  return "serial " + serials_[static_cast<size_t>(deviceIndex)] + " (not attached)";
}

std::string CableSelection::CableSerial(int deviceIndex) {
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= serials_.size()) return {};
  return serials_[static_cast<size_t>(deviceIndex)];
}

std::string CableSelection::CableProblem(int deviceIndex) {
  // InnerIndex locks the mutex itself, so it has to be called before this method takes the lock.
  const int inner = InnerIndex(deviceIndex);
  if (inner >= 0) return inner_.CableProblem(inner);
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= serials_.size()) return {};
  const std::string& serial = serials_[static_cast<size_t>(deviceIndex)];
  std::lock_guard lock(mutex_);
  if (std::find(ambiguous_.begin(), ambiguous_.end(), serial) != ambiguous_.end())
    return "more than one attached cable has serial number " + serial;
  return "cable " + serial + " is not attached";
}

}  // namespace vxstation
