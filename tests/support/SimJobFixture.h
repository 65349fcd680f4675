#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "device/DeviceContext.h"
#include "device/PortReport.h"
#include "link/FtDriver.h"
#include "link/Uart.h"
#include "sim/SimBench.h"

// A fixture for whole jobs on simulated boards: while a test runs, the bench (emptied
// before and after) drives the cables, `sink` takes the port reports, and `dir` is an
// empty folder of the test's own; a cable opened for `ctx` is closed at the end.
template <class Sink>
class SimJobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vxsim::Bench::Instance().Clear();
    FtSetDriver(&vxsim::Bench::Instance().Driver());
    SetPortReportSink(&sink);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests: Suite/Name/0
    dir = std::filesystem::temp_directory_path() / ("vx_job_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (ctx.hLink) UART_Close(ctx.hLink);
    SetPortReportSink(nullptr);
    FtSetDriver(nullptr);
    vxsim::Bench::Instance().Clear();
    std::filesystem::remove_all(dir);
  }

  Sink sink;
  DeviceContext ctx;
  std::filesystem::path dir;
};
