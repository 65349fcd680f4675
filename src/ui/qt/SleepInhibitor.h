#pragma once
#include <QDBusUnixFileDescriptor>
#include <QString>

#include "station/RunListener.h"

// The window's hold on the machine's sleep during a run is the station's (the run takes
// and gives it back).
using CSleepInhibitor = vxstation::SleepHold;

// The hold through systemd-logind on the system bus: Inhibit("sleep:idle", ...) returns a
// file descriptor that blocks idle and sleep until it is closed. Where there is no system
// bus or no logind, Take notes it once in the diagnostics log and holds nothing; the run
// goes on as usual.
class CLogindSleepInhibitor : public CSleepInhibitor {
 public:
  // busAddress: a D-Bus address to use instead of the system bus (tests); empty for the
  // system bus.
  explicit CLogindSleepInhibitor(QString busAddress = {});
  ~CLogindSleepInhibitor() override;
  CLogindSleepInhibitor(const CLogindSleepInhibitor&) = delete;
  CLogindSleepInhibitor& operator=(const CLogindSleepInhibitor&) = delete;

  void Take() override;
  void Release() override;
  bool IsHeld() const override { return lock_.isValid(); }

 private:
  QString busAddress_;
  QString connectionName_;  // the private connection to busAddress_, once opened
  QDBusUnixFileDescriptor lock_;
  bool unavailableNoted_ = false;  // the missing bus or logind has been logged
};
