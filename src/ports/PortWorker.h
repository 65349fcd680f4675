#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "device/DeviceContext.h"
#include "jobs/JobSpec.h"

// The worker of one port: the port's record, the inputs of its next job and a thread of
// its own on which the jobs run one after another. The front end's thread (the "window
// thread") calls every operation here; the jobs run on the worker's thread.
//
// Hand-over: Begin*Job writes the job's inputs while the thread waits, then signals the
// start event; the thread reads them after it wakes. Between jobs the link stays open.
//
// Stopping while a job runs. RequestJobStop asks the running job to end: it sends no
// frame after the one on the wire, restarts the chip and returns PORT_JOB_STOPPED, well
// within a second. Stop alone does not ask that (the job runs to its end); its reports are
// synchronous calls into the front end (PortReportSink). Stop therefore waits for the
// running job to return, up to StopTimeout() (15 000 ms). Two rules keep this safe:
//   - A report sink must never block on a front-end thread that is inside Stop/StopAll.
//     Either the sink does its work on the calling thread (the command line's sink
//     serialises with a mutex), or the front end passes a pump to Stop/StopAll that
//     delivers pending reports while it waits (a Qt front end: processEvents), or the
//     sink drops reports while its front end is stopping.
//   - If the time runs out anyway, Stop detaches: the still-running thread keeps the
//     port's record, link and events (they live in a state object shared with the
//     thread) and releases them itself when its job has returned; the worker goes on with
//     a fresh record and can be started again at once. Nothing that the job uses is ever
//     freed under it. The report sink must therefore stay valid while
//     DetachedThreads() is not 0 (keep it alive for the whole process, or wait with
//     WaitForDetachedThreads before destroying it).
// What every port of one run shares beside the job's own options, for the Begin*Job calls
// that take them apart: the image the front end read once before any port started (null:
// a job loads the file at its path, as a tool's job does), and whether a board whose
// flash cannot be read back fails, and how many times a request goes at most.
struct RunInputs {
  FP_SharedRunImage image;
  bool requireVerified = false;
  int attempts = 1;  // sends of one request at most after bad replies (JobSpec::attempts)
};

// The programming job of a family from its inputs taken apart, as Begin*Job and the
// controller's Start*Job take them.
JobSpec ProgrammingJob(ChipFamily family, int eraseEeprom, int verify, const char* path, const RunInputs& run = {});

class PortWorker {
 public:
  // A job: the port's record (link open at the family's opening speed) and the job's
  // description; returns the job's result number. The default is RunPortJob
  // (jobs/Families.h): the family's programming or service job.
  using JobFunction = std::function<int(DeviceContext* context, const JobSpec& job)>;
  // Called repeatedly by a waiting Stop, on the stopping thread, so that a front end can
  // deliver reports meanwhile.
  using Pump = std::function<void()>;

  static constexpr std::chrono::milliseconds DEFAULT_STOP_TIMEOUT{15000};

  // Begin*Job results.
  static constexpr int BEGIN_OK = 0;
  static constexpr int BEGIN_OPEN_FAILED = -2;
  static constexpr int BEGIN_BUSY = -3;  // a job is still running on this port

  PortWorker();
  // Stops the thread as Stop does (an idle thread ends at once), then closes the link.
  ~PortWorker();
  PortWorker(const PortWorker&) = delete;
  PortWorker& operator=(const PortWorker&) = delete;

  // Creates the events and the thread. 0 when the thread runs (also when it already
  // ran); -1 when the thread cannot be created (everything is released again).
  int Start();
  // Asks the thread to end, waits for it (StopTimeout, calling pump meanwhile if given),
  // then releases the thread, the events and the link. Returns true when the thread
  // ended in time, false when it was detached (see above). The worker can be started
  // again afterwards.
  bool Stop(const Pump& pump = {});
  // Asks the thread to end without waiting for it (waits 5 ms).
  void RequestStop();
  // Asks the running job, if any, to end at its next frame boundary (see above) and returns
  // at once; the job's thread sees it through an atomic flag. The next Begin*Job starts its
  // job without it.
  void RequestJobStop();

  // Hands a job to the thread, the link opened (or set) at the family's opening speed:
  // BEGIN_OK; BEGIN_OPEN_FAILED when the link cannot be opened ("Error opening serial
  // port" on the error stream; the thread is not woken); BEGIN_BUSY, touching nothing,
  // while the port's previous job still runs. The job goes to the thread as it is given.
  int BeginJob(int port, int deviceIndex, JobSpec job);
  // The programming job of a family, from its inputs taken apart.
  int BeginBootloaderJob(int port, int deviceIndex, int eraseEeprom, int verify, const char* path,
                         const RunInputs& run = {});
  int BeginIspJob(int port, int deviceIndex, int eraseEeprom, int verify, const char* path, const RunInputs& run = {});
  // The cable's short name, which the diagnostic lines of the port's jobs carry with the
  // port number ("cable N" until one is set).
  void SetCableName(std::string name);
  // Closes the link if it is open. While a job runs the link belongs to the job: it is
  // closed when the job has returned.
  void CloseLink();

  // Run the worker's job as the family's on the calling thread (usable directly by tools
  // that need no thread).
  int RunIspJob();
  int RunBootloaderJob();

  // The port's record. The front end may use it only while the worker is not busy.
  DeviceContext& Context();
  const DeviceContext& Context() const;
  // The last job handed over, and its image path.
  const JobSpec& Job() const;
  const char* ImagePath() const;

  bool IsStarted() const;
  // True from a successful Begin*Job until the thread has returned from that job.
  bool IsBusy() const;
  // The result of the last job that ran to its end on this worker; -1 before the first.
  int LastJobResult() const;

  // Replaces the job function for later jobs (tools, tests, a simulated job).
  void SetJobFunction(JobFunction job);
  void SetStopTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds StopTimeout() const;

  // Threads that Stop detached and that have not ended yet, in the whole process.
  static int DetachedThreads();
  // Waits until DetachedThreads() is 0; false when the time passed first.
  static bool WaitForDetachedThreads(std::chrono::milliseconds timeout);

 private:
  struct State;
  // The thread's handle; destroying it does not end the thread.
  struct WorkerThread {
    std::thread thread;
    ~WorkerThread();
  };

  static void ThreadLoop(std::shared_ptr<State> state);
  static int RunJob(State& state);

  std::shared_ptr<State> state_;
  std::unique_ptr<WorkerThread> pThread;
  std::chrono::milliseconds stopTimeout_ = DEFAULT_STOP_TIMEOUT;
};
