// A fresh database in the test run's throwaway PostgreSQL cluster (tools/pgtest.sh), dropped
// again when the test ends. Tests find the cluster through KAVD_TEST_PG_URL_FILE.
#pragma once
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "server/pg.h"

namespace kavd {

class TestDatabase {
 public:
  // False (and url empty) when no cluster is configured or it cannot be reached.
  bool Create(std::string* error) {
    const char* file = getenv("KAVD_TEST_PG_URL_FILE");
    if (!file) {
      *error = "KAVD_TEST_PG_URL_FILE is not set";
      return false;
    }
    std::ifstream in(file);
    std::getline(in, admin_);
    if (admin_.empty()) {
      *error = std::string("no URL in ") + file;
      return false;
    }
    static std::atomic<int> counter{0};
    name_ = "kavd_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    PgConn db;
    if (!db.Connect(admin_, error)) return false;
    db.Exec(("DROP DATABASE IF EXISTS " + name_ + ";").c_str());
    PgResult r = db.Exec(("CREATE DATABASE " + name_ + ";").c_str());
    if (!r.ok()) {
      *error = r.error();
      return false;
    }
    const size_t at = admin_.find("/postgres?");
    url = admin_.substr(0, at) + "/" + name_ + admin_.substr(at + 9);
    return true;
  }
  ~TestDatabase() {
    if (url.empty()) return;
    std::string error;
    PgConn db;
    if (db.Connect(admin_, &error)) db.Exec(("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE);").c_str());
  }

  std::string url;

 private:
  std::string admin_, name_;
};

}  // namespace kavd
