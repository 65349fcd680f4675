#include "cli/CsvReport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Options.h"
#include "util/Sha256.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CsvReport, QuotesFieldsThatNeedIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" Error with flashing", "\" Error with flashing\""},
      {"50%", "50%"},
      // What a spreadsheet would run is made inert; plain numbers stay numbers.
      {"=1+2", "'=1+2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"-", "'-"},
      {"\tTAB", "'\tTAB"},
      {"=a,b", "\"'=a,b\""},
      {"\r=x", "\"'\r=x\""},
      {"-1", "-1"},
      {"+3.5", "+3.5"},
      {"2026-03-01 10:00:00", "2026-03-01 10:00:00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vxcli::CsvField(in), out) << in;
}

TEST(CsvReport, AppendsBehindEarlierRowsAndWritesTheHeaderOnce) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vxprog-csv-" + std::to_string(::getpid()) + ".csv")).string();
  std::filesystem::remove(path);
  vxcli::ReportRow row;
  row.dateTime = "2024-01-02 03:04:05";
  row.port = 3;
  row.cable = "Com5";
  row.family = "vx7395";
  row.image = "/tmp/fw, v2.bin";
  row.resultCode = 9;
  row.resultText = " Error with flashing";
  row.seconds = 12.34;
  std::string error;
  ASSERT_TRUE(vxcli::AppendReport(path, {row}, &error)) << error;
  const std::string first = ReadFile(path);
  EXPECT_EQ(first,
            vxcli::CsvHeader() +
                "2024-01-02 03:04:05,3,Com5,vx7395,,,\"/tmp/fw, v2.bin\",,9,\" Error with flashing\",12.3,no,0\n");

  // A file whose last line lost its line break (an editor, a full disk) gets one first.
  { std::ofstream(path, std::ios::app) << "handwritten"; }
  row.port = 4;
  ASSERT_TRUE(vxcli::AppendReport(path, {row, row}, &error)) << error;
  const std::string all = ReadFile(path);
  EXPECT_EQ(all.rfind(first + "handwritten\n", 0), 0u);
  EXPECT_EQ(all.find("date_time", 1), std::string::npos);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);
  std::filesystem::remove(path);
}

class CsvReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vxprog-csvfile-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    row_.dateTime = "2024-01-02 03:04:05";
    row_.port = 1;
    row_.resultText = "VX7395 MAC : 00:11:22:33:44:55:66:77 Flash Program OK!";
    row_.verified = true;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  void CheckOlderHeader(const std::string& old);

  std::filesystem::path dir_;
  vxcli::ReportRow row_;
};

// A report of an older layout (no verified column, or no retries column) is never mixed with
// new rows and never rewritten: the rows go to a file beside it, and the choice says so.
TEST_F(CsvReportFileTest, OlderHeaderIsLeftAloneAndRowsGoBesideIt) {
  for (const char* header : {"date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds",
                             "date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds,"
                             "verified"}) {
    SCOPED_TRACE(header);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    CheckOlderHeader(std::string(header) + "\n2023-05-06 07:08:09,1,Com3,vx7395,VX7395,,/fw.bin,ab,0,OK,3.0\n");
  }
  // A file that an earlier program put beside its report for the verified layout is left
  // alone too.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  const std::string v2 =
      "date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds,verified\n";
  { std::ofstream(Path("r.v2.csv"), std::ios::binary) << v2; }
  CheckOlderHeader("date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds\n");
  EXPECT_EQ(ReadFile(Path("r.v2.csv")), v2);
}

void CsvReportFileTest::CheckOlderHeader(const std::string& old) {
  { std::ofstream(Path("r.csv"), std::ios::binary) << old; }
  std::string error;
  EXPECT_FALSE(vxcli::AppendReport(Path("r.csv"), {row_}, &error));
  EXPECT_NE(error.find("another header"), std::string::npos) << error;

  std::string target, note;
  ASSERT_TRUE(vxcli::ChooseReportFile(Path("r.csv"), &target, &note, &error)) << error;
  EXPECT_EQ(target, Path("r.v3.csv"));
  EXPECT_NE(note.find("older header"), std::string::npos) << note;
  EXPECT_NE(note.find(target), std::string::npos) << note;
  ASSERT_TRUE(vxcli::AppendReport(target, {row_}, &error)) << error;
  EXPECT_EQ(ReadFile(Path("r.csv")), old);
  EXPECT_EQ(ReadFile(target), vxcli::CsvHeader() + vxcli::CsvLine(row_));
  EXPECT_EQ(vxcli::CsvLine(row_).substr(vxcli::CsvLine(row_).size() - 7), ",yes,0\n");

  // The next run finds the new file again and appends to it; a current report is used as
  // it is.
  ASSERT_TRUE(vxcli::ChooseReportFile(Path("r.csv"), &target, &note, &error)) << error;
  EXPECT_EQ(target, Path("r.v3.csv"));
  ASSERT_TRUE(vxcli::ChooseReportFile(Path("r.v3.csv"), &target, &note, &error)) << error;
  EXPECT_EQ(target, Path("r.v3.csv"));
  EXPECT_EQ(note, "");
}

// A report begun on Windows (a byte-order mark, CR LF) is continued as it is: the header
// is recognised behind the mark and the new rows take its line end, so that a spreadsheet
// reads the file alike from its first row to its last.
TEST_F(CsvReportFileTest, AReportFromWindowsKeepsItsMarkAndLineEnds) {
  std::string header = vxcli::CsvHeader();
  header.insert(header.size() - 1, "\r");
  std::string row = vxcli::CsvLine(row_);
  row.insert(row.size() - 1, "\r");
  const std::string before = "\xEF\xBB\xBF" + header + row;
  { std::ofstream(Path("r.csv"), std::ios::binary) << before; }
  std::string target, note, error;
  ASSERT_TRUE(vxcli::ChooseReportFile(Path("r.csv"), &target, &note, &error)) << error;
  EXPECT_EQ(target, Path("r.csv"));
  ASSERT_TRUE(vxcli::AppendReport(target, {row_}, &error)) << error;
  EXPECT_EQ(ReadFile(target), before + row);
}

// A full disk: the row that does not fit is not left torn in the file; the rows before it
// stay. (A file size limit makes the write short the way a full disk does.)
TEST_F(CsvReportFileTest, ShortWriteLeavesNoTornRow) {
  const std::string path = Path("r.csv");
  std::string error;
  ASSERT_TRUE(vxcli::AppendReport(path, {row_}, &error)) << error;
  const std::string before = ReadFile(path);

  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = before.size() + 20;  // room for a part of the next row only
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool appended = vxcli::AppendReport(path, {row_}, &error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_FALSE(appended);
  EXPECT_NE(error.find("not added"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(path), before);
  ASSERT_TRUE(vxcli::AppendReport(path, {row_}, &error)) << error;
  EXPECT_EQ(ReadFile(path), before + vxcli::CsvLine(row_));
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(vx::Sha256::HexOf("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(vx::Sha256::HexOf("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes: two blocks
  EXPECT_EQ(vx::Sha256::HexOf(two.data(), two.size()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1000000, 'a');
  vx::Sha256 sha;  // fed in uneven pieces
  for (size_t at = 0; at < million.size(); at += 999)
    sha.Update(million.data() + at, std::min<size_t>(999, million.size() - at));
  const auto d = sha.Final();
  EXPECT_EQ(d[0], 0xcd);
  EXPECT_EQ(d[31], 0xd0);
  EXPECT_EQ(vx::Sha256::HexOfFile("/nonexistent/file"), "");
}

TEST(VxprogOptions, UsageErrors) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"program"},
      {"flash", "a.bin"},
      {"program", "a.bin", "--ports", "257"},
      {"program", "a.bin", "--ports", "1,x"},
      {"program", "a.bin", "--ports", ""},
      {"program", "a.bin", "--family", "vx9999"},
      {"program", "a.bin", "--simulate", "0"},
      {"program", "a.bin", "--simulate"},
      {"program", "a.bin", "--tty", "/dev/ttyUSB0", "--simulate", "2"},
      {"program", "a.bin", "--no-reset-lines"},
      {"program", "a.bin", "--cable", "A1", "--board", "vx7395"},
      {"list", "--cable"},
      {"program", "a.bin", "b.bin"},
      {"program", "a.bin", "--frobnicate"},
  };
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(vxcli::ParseOptions(args, &error).has_value()) << (args.empty() ? "" : args.back());
    EXPECT_FALSE(error.empty());
  }
}

// An abbreviation that fits several options names them all rather than calling the
// option unknown; an unambiguous one, or an exact name that begins another, is taken.
TEST(VxprogOptions, AmbiguousAbbreviationNamesTheCandidates) {
  std::string error;
  EXPECT_FALSE(vxcli::ParseOptions({"program", "a.bin", "--f", "older"}, &error).has_value());
  EXPECT_EQ(error, "option --f is ambiguous; it could be --family, --format or --fast");
  EXPECT_FALSE(vxcli::ParseOptions({"program", "a.bin", "--s=x"}, &error).has_value());
  EXPECT_EQ(error.rfind("option --s is ambiguous; it could be --skip-erased, --settings, ", 0), 0u) << error;
  EXPECT_FALSE(vxcli::ParseOptions({"program", "a.bin", "--frob"}, &error).has_value());
  EXPECT_EQ(error, "unknown option --frob");
  auto o = vxcli::ParseOptions({"program", "a.bin", "--fam", "older", "--verify"}, &error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->family, ChipFamily::Older);
}

TEST(VxprogOptions, DefaultsAndChoices) {
  std::string error;
  auto o = vxcli::ParseOptions({"program", "fw.bin"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->family, ChipFamily::Vx7395);
  EXPECT_TRUE(o->ports.empty());
  EXPECT_TRUE(o->verify);
  EXPECT_FALSE(o->eraseEeprom);
  EXPECT_FALSE(o->cables.Simulated());

  o = vxcli::ParseOptions({"--family", "older", "program", "--ports", "5,1,5", "fw.bin", "--no-verify",
                           "--erase-eeprom", "--simulate", "2", "--board", "unplugged", "--board", "vx7342"},
                          &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->family, ChipFamily::Older);
  EXPECT_EQ(o->ports, (std::vector<int>{4, 0}));
  EXPECT_FALSE(o->verify);
  EXPECT_TRUE(o->eraseEeprom);
  ASSERT_EQ(o->cables.simCables.size(), 4u);
  EXPECT_EQ(o->cables.simCables[2].kind, vxstation::SimCableRequest::Kind::Unplugged);
  EXPECT_EQ(o->cables.simCables[3].description, "vx7342");

  // The window's names for the same options are vxprog's too.
  o = vxcli::ParseOptions({"list", "--cable", "A3", "--cable", "A1"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->cables.serials, (std::vector<std::string>{"A3", "A1"}));
  o = vxcli::ParseOptions({"list", "--simulate", "1", "--no-wire-time"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->cables.wireTime);
}

}  // namespace
