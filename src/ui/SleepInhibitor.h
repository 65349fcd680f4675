#pragma once
#include <QDBusUnixFileDescriptor>
#include <QString>

// Keeps the machine from falling asleep while boards are being programmed: a board cut off
// mid-job stays half programmed. The window takes the hold when a run starts and gives it
// back when the run ends or the window closes.
class CSleepInhibitor {
 public:
  virtual ~CSleepInhibitor() = default;
  // Takes the hold; a second call while held does nothing.
  virtual void Take() = 0;
  // Gives the hold back; harmless when none is held.
  virtual void Release() = 0;
  virtual bool IsHeld() const = 0;
};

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
