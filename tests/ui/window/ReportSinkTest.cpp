// The window's report sink: reports from worker threads reach the GUI thread in order and
// synchronously, reports on the GUI thread are handled at once, and detaching releases a
// worker that waits while the GUI thread is busy elsewhere.
#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/qt/GuiReportSink.h"

namespace {

class Recorder : public QObject, public CGuiReportSink::Receiver {
 public:
  struct Entry {
    bool message;
    uint32_t wParam;
    intptr_t lParam;
    std::string text;
    bool onGuiThread;
  };
  std::vector<Entry> entries;
  void HandlePortMessage(uint32_t wParam, const char* text) override {
    entries.push_back({true, wParam, 0, text, QThread::currentThread() == thread()});
  }
  void HandlePortProgress(uint32_t wParam, intptr_t lParam) override {
    entries.push_back({false, wParam, lParam, {}, QThread::currentThread() == thread()});
  }
};

}  // namespace

class ReportSinkTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void reportsOfEachWorkerArriveInOrderOnTheGuiThread() {
    Recorder recorder;
    CGuiReportSink& sink = CGuiReportSink::Instance();
    sink.Attach(&recorder, &recorder);
    constexpr int kWorkers = 4, kReports = 300;
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([w, &finished] {
        for (int k = 0; k < kReports; ++k) {
          char text[32];
          std::snprintf(text, sizeof text, "step %d", k);  // lives on this stack only
          ReportPortMessage(w, PORT_STATUS_OK, "%s", text);
          ReportPortProgress(w, k);
        }
        ++finished;
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kWorkers, 60000);
    for (auto& t : workers) t.join();
    sink.Detach(&recorder);

    QCOMPARE(static_cast<int>(recorder.entries.size()), kWorkers * kReports * 2);
    std::vector<int> next(kWorkers, 0);
    std::vector<bool> expectMessage(kWorkers, true);
    for (const auto& e : recorder.entries) {
      QVERIFY(e.onGuiThread);
      const int port = e.message ? PortOfMessage(e.wParam) : static_cast<int>(e.wParam);
      QVERIFY(port >= 0 && port < kWorkers);
      QCOMPARE(e.message, static_cast<bool>(expectMessage[port]));
      if (e.message) {
        QCOMPARE(KindOfMessage(e.wParam), PORT_STATUS_OK);
        QCOMPARE(QString::fromStdString(e.text), QStringLiteral("step %1").arg(next[port]));
      } else {
        QCOMPARE(e.lParam, static_cast<intptr_t>(next[port]));
        ++next[port];
      }
      expectMessage[port] = !expectMessage[port];
    }
  }

  void reportOnTheGuiThreadIsHandledAtOnce() {
    Recorder recorder;
    CGuiReportSink::Instance().Attach(&recorder, &recorder);
    ReportPortMessage(2, PORT_STATUS_FAILED, "%s", "100% done");
    ReportPortProgress(7, PROGRESS_JOB_ENDED);
    CGuiReportSink::Instance().Detach(&recorder);
    QCOMPARE(static_cast<int>(recorder.entries.size()), 2);
    QCOMPARE(recorder.entries[0].wParam, PortMessageWParam(2, 3));
    QCOMPARE(recorder.entries[0].text, std::string("100% done"));
    QCOMPARE(recorder.entries[1].wParam, 7u);
    QCOMPARE(recorder.entries[1].lParam, static_cast<intptr_t>(101));
  }

  // The GUI thread waits for a worker (as closing the window does) while that worker
  // waits in a report: detaching releases the worker, and its later reports are dropped.
  void detachReleasesAWaitingWorker() {
    Recorder recorder;
    CGuiReportSink& sink = CGuiReportSink::Instance();
    sink.Attach(&recorder, &recorder);
    std::atomic<bool> done{false};
    std::thread worker([&done] {
      ReportPortProgress(0, 5);  // waits: the GUI thread handles no events below
      ReportPortProgress(0, 6);  // dropped
      done = true;
    });
    while (!sink.HasWaitingReports()) std::this_thread::yield();
    sink.Detach(&recorder);
    worker.join();  // would hang if the worker were still waiting
    QVERIFY(done.load());
    QCoreApplication::processEvents();
    QVERIFY(recorder.entries.empty());
    ReportPortProgress(0, 7);  // on the GUI thread, detached: dropped too
    QVERIFY(recorder.entries.empty());
  }
};

QTEST_MAIN(ReportSinkTest)
#include "ReportSinkTest.moc"
