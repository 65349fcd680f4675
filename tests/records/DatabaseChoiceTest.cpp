#include "records/DatabaseChoice.h"

#include <gtest/gtest.h>

#include "records/PgStore.h"

namespace {

// Paths and server URIs are taken; URIs the recorder cannot use are refused with a reason
// that never shows a password. Without the PostgreSQL client (a Windows that has none, as
// under Wine) a server's URI cannot be read: it is taken as it is, and the records are held
// locally until a client is there.
TEST(DatabaseChoice, TakesPathsAndServersRefusesOtherUris) {
  std::string why;
  const bool parsed = vxrecords::PgStore::ClientAvailable(&why);
  const struct {
    const char* database;
    bool ok;
  } cases[] = {
      {"", true},
      {"production.sqlite", true},
      {"/var/lib/vxprog/line 3: st1.sqlite", true},
      {"postgresql://vxprog@records.line.example/production", true},
      {"postgres://u@h1:5432,h2:5433/db", true},
      {"postgresql:///production", true},
      {"postgresql://u:secret@h:99999/db", !parsed},
      {"postgresql://u:secret@h:54x/db", !parsed},
      {"postgresql://u:secret@h/db?sslmode", !parsed},
      {"postgresql://u@h/db?password=secret&sslmode", !parsed},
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

// A server's name in messages never carries its password, whether the client library
// could read the URI or not.
TEST(DatabaseChoice, ServerNamesLeaveThePasswordOut) {
  for (const char* uri :
       {"postgresql://line:secret@records/production", "postgresql://records/production?password=secret",
        "postgresql://line:secret@records/db?sslmode", "postgresql://records/db?a=1&password=secret&b"}) {
    const std::string shown = vxrecords::PgStore::Redact(uri);
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("records"), std::string::npos) << shown;
  }
}

}  // namespace
