#include "records/DatabaseChoice.h"

#include <gtest/gtest.h>

namespace {

// A Windows build has no line server: its URIs are refused there with the reason.
#ifdef _WIN32
constexpr bool kLineServer = false;
#else
constexpr bool kLineServer = true;
#endif

// Paths and server URIs are taken; URIs the recorder cannot use are refused with a reason
// that never shows a password.
TEST(DatabaseChoice, TakesPathsAndServersRefusesOtherUris) {
  const struct {
    const char* database;
    bool ok;
  } cases[] = {
      {"", true},
      {"production.sqlite", true},
      {"/var/lib/vxprog/line 3: st1.sqlite", true},
      {"postgresql://vxprog@records.line.example/production", kLineServer},
      {"postgres://u@h1:5432,h2:5433/db", kLineServer},
      {"postgresql:///production", kLineServer},
      {"postgresql://u:secret@h:99999/db", false},
      {"postgresql://u:secret@h:54x/db", false},
      {"postgresql://u:secret@h/db?sslmode", false},
      {"sqlite:///x.db", false},
      {"SQLite:x.db", false},
      {"file:x.db", false},
      {"mysql://u:secret@h/db", false},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(vxrecords::CheckDatabaseChoice(c.database, &error), c.ok) << c.database;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.empty(), c.ok) << c.database;
  }
}

}  // namespace
