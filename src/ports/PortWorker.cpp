#include "ports/PortWorker.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "device/FpStatus.h"
#include "diag/Diag.h"
#include "jobs/Families.h"
#include "link/Uart.h"
#include "ports/AutoResetEvent.h"
#include "util/Format.h"

// Everything the worker's thread uses. Shared between the worker and its thread, so
// that a thread that Stop had to leave running keeps it alive until its job returns.
struct PortWorker::State {
  DeviceContext context;
  JobSpec job;  // the job handed over last
  std::unique_ptr<AutoResetEvent> hStartEvent;
  std::unique_ptr<AutoResetEvent> hDoneEvent;
  std::atomic<int> bStopRequested{0};
  std::string cableName;
  std::string diagTag;  // "port N (cable)": the start of every diagnostic line of the port's jobs
  JobFunction run = RunPortJob;

  // Guards the fields below, which the two threads both touch.
  mutable std::mutex mutex;
  bool busy = false;
  bool closeLinkAfterJob = false;
  bool detached = false;
  int lastResult = -1;

  void ReleaseLinkAndDevices() {
    if (context.hLink) {
      UART_Close(context.hLink);
      context.hLink = nullptr;
    }
    context.pFlashDevices.reset();
    context.iFlashCount = 0;
  }

  ~State() { ReleaseLinkAndDevices(); }
};

namespace {

std::mutex g_detachedMutex;
std::condition_variable g_detachedCv;
int g_detachedThreads = 0;

// Waits for the event up to the timeout; with a pump, wakes every 10 ms to call it.
bool WaitWithPump(AutoResetEvent& event, std::chrono::milliseconds timeout, const PortWorker::Pump& pump) {
  if (!pump) return event.WaitFor(timeout);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto slice = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10), deadline - now);
    if (event.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(slice))) return true;
    pump();
  }
}

}  // namespace

PortWorker::WorkerThread::~WorkerThread() {
  if (thread.joinable()) thread.detach();
}

PortWorker::PortWorker() : state_(std::make_shared<State>()) {}

PortWorker::~PortWorker() { Stop(); }

int PortWorker::Start() {
  State& st = *state_;
  if (pThread) return 0;
  st.bStopRequested.store(0);
  st.hStartEvent = std::make_unique<AutoResetEvent>();
  st.hDoneEvent = std::make_unique<AutoResetEvent>();
  auto thread = std::make_unique<WorkerThread>();
  try {
    thread->thread = std::thread(&PortWorker::ThreadLoop, state_);
  } catch (const std::system_error& e) {
    DiagErr("port %d: cannot create the worker thread (%s)\n", st.context.iPort, e.what());
    st.hStartEvent.reset();
    st.hDoneEvent.reset();
    st.ReleaseLinkAndDevices();
    return -1;
  }
  // The thread keeps the normal priority: raising it above normal needs privileges on
  // Linux, and a port's timing comes from its cable's reads, not from the scheduler.
  pThread = std::move(thread);
  return 0;
}

bool PortWorker::Stop(const Pump& pump) {
  const std::shared_ptr<State> keep = state_;  // a detached thread may drop its reference any time
  State& st = *keep;
  st.bStopRequested.store(1);
  if (st.hStartEvent) st.hStartEvent->Set();
  bool ended = true;
  if (pThread) {
    ended = WaitWithPump(*st.hDoneEvent, stopTimeout_, pump);
    if (!ended) {
      // The job still runs (it is waiting in a report, or simply long). Leave the state
      // to the thread: it releases the link and the record when the job has returned.
      std::lock_guard lock(st.mutex);
      if (st.busy) {
        st.detached = true;
        std::lock_guard countLock(g_detachedMutex);
        ++g_detachedThreads;
      } else {
        ended = true;  // it finished between the timeout and now
      }
    }
    if (ended) {
      pThread->thread.join();
    } else {
      DiagErr("port %d: the running job did not end within %lld ms; it is left to finish on its own\n",
              st.context.iPort, static_cast<long long>(stopTimeout_.count()));
      pThread->thread.detach();
    }
    pThread.reset();
  }
  if (!ended) {
    JobFunction run = st.run;
    state_ = std::make_shared<State>();
    state_->run = std::move(run);
    return false;
  }
  st.hStartEvent.reset();
  st.hDoneEvent.reset();
  std::lock_guard lock(st.mutex);
  st.busy = false;
  st.closeLinkAfterJob = false;
  st.ReleaseLinkAndDevices();
  return true;
}

void PortWorker::RequestStop() {
  state_->bStopRequested.store(1);
  if (state_->hStartEvent) state_->hStartEvent->Set();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void PortWorker::RequestJobStop() { state_->context.bStopRequested.store(true); }

int PortWorker::BeginJob(int port, int deviceIndex, JobSpec job) {
  State& st = *state_;
  std::lock_guard lock(st.mutex);
  std::string diagTag =
      vx::Format("port %d (%s)", port + 1,
                 st.cableName.empty() ? vx::Format("cable %d", deviceIndex).c_str() : st.cableName.c_str());
  vx::DiagThreadTag tag(diagTag);
  if (st.busy) {
    DiagErr("a job is still running; the new job is refused\n");
    return BEGIN_BUSY;
  }
  st.diagTag = std::move(diagTag);  // the thread is idle: it reads the tag only during a job
  const unsigned baud = FamilyOf(job.family).openingBaud;
  st.job = std::move(job);
  st.context.iPort = port;
  st.context.bStopRequested.store(false);  // a stop asked of an earlier job is not this one's
  st.closeLinkAfterJob = false;
  if (st.context.hLink) {
    UART_SetBaudRate(st.context.hLink, baud);
  } else if (UART_Open(deviceIndex, baud, &st.context.hLink) != 0) {
    DiagErr("Error opening serial port\n");
    return BEGIN_OPEN_FAILED;
  }
  if (st.hStartEvent) {
    st.busy = true;
    st.hStartEvent->Set();
  }
  return BEGIN_OK;
}

JobSpec ProgrammingJob(ChipFamily family, int eraseEeprom, int verify, const char* path, const RunInputs& run) {
  JobSpec job;
  job.family = family;
  job.operation = JobOperation::Program;
  job.image = run.image;
  job.imagePath = path ? path : "";
  job.verify = verify != 0;
  job.eraseEeprom = eraseEeprom != 0;
  job.requireVerified = run.requireVerified;
  job.attempts = run.attempts;
  return job;
}

int PortWorker::BeginBootloaderJob(int port, int deviceIndex, int eraseEeprom, int verify, const char* path,
                                   const RunInputs& run) {
  return BeginJob(port, deviceIndex, ProgrammingJob(ChipFamily::Older, eraseEeprom, verify, path, run));
}

int PortWorker::BeginIspJob(int port, int deviceIndex, int eraseEeprom, int verify, const char* path,
                            const RunInputs& run) {
  return BeginJob(port, deviceIndex, ProgrammingJob(ChipFamily::Vx7395, eraseEeprom, verify, path, run));
}

void PortWorker::SetCableName(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->cableName = std::move(name);
}

void PortWorker::CloseLink() {
  State& st = *state_;
  std::lock_guard lock(st.mutex);
  if (st.busy) {
    st.closeLinkAfterJob = true;
    return;
  }
  if (st.context.hLink) {
    UART_Close(st.context.hLink);
    st.context.hLink = nullptr;
  }
}

int PortWorker::RunJob(State& st) {
  vx::DiagThreadTag tag(st.diagTag);
  return st.run(&st.context, st.job);
}

int PortWorker::RunIspJob() {
  JobSpec job = state_->job;
  job.family = ChipFamily::Vx7395;
  return state_->run(&state_->context, job);
}

int PortWorker::RunBootloaderJob() {
  JobSpec job = state_->job;
  job.family = ChipFamily::Older;
  return state_->run(&state_->context, job);
}

void PortWorker::ThreadLoop(std::shared_ptr<State> state) {
  State& st = *state;
  for (;;) {
    st.hStartEvent->Wait();
    bool ran = false;
    int result = -1;
    if (st.bStopRequested.load() != 1) {
      result = RunJob(st);
      ran = true;
    }
    {
      std::lock_guard lock(st.mutex);
      if (ran) st.lastResult = result;
      st.busy = false;
      if (st.closeLinkAfterJob) {
        st.closeLinkAfterJob = false;
        if (st.context.hLink) {
          UART_Close(st.context.hLink);
          st.context.hLink = nullptr;
        }
      }
    }
    if (st.bStopRequested.load() != 0) break;
  }
  st.hDoneEvent->Set();
  bool detached = false;
  {
    std::lock_guard lock(st.mutex);
    detached = st.detached;
  }
  // A detached thread holds the last reference: dropping it closes the link and frees
  // the record before the thread is counted as gone.
  state.reset();
  if (detached) {
    std::lock_guard lock(g_detachedMutex);
    --g_detachedThreads;
    g_detachedCv.notify_all();
  }
}

DeviceContext& PortWorker::Context() { return state_->context; }
const DeviceContext& PortWorker::Context() const { return state_->context; }
const JobSpec& PortWorker::Job() const { return state_->job; }
const char* PortWorker::ImagePath() const { return state_->job.imagePath.c_str(); }
bool PortWorker::IsStarted() const { return pThread != nullptr; }

bool PortWorker::IsBusy() const {
  std::lock_guard lock(state_->mutex);
  return state_->busy;
}

int PortWorker::LastJobResult() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastResult;
}

void PortWorker::SetJobFunction(JobFunction job) {
  std::lock_guard lock(state_->mutex);
  if (state_->busy) return;  // the running job keeps its function
  state_->run = std::move(job);
}

void PortWorker::SetStopTimeout(std::chrono::milliseconds timeout) { stopTimeout_ = timeout; }
std::chrono::milliseconds PortWorker::StopTimeout() const { return stopTimeout_; }

int PortWorker::DetachedThreads() {
  std::lock_guard lock(g_detachedMutex);
  return g_detachedThreads;
}

bool PortWorker::WaitForDetachedThreads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_detachedMutex);
  return g_detachedCv.wait_for(lock, timeout, [] { return g_detachedThreads == 0; });
}
