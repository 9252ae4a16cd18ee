// A thin wrapper over libpq: one connection, statements with bound parameters only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace kavd {

class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* r) : r_(r) {}
  ~PgResult();
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  bool ok() const;  // the statement succeeded
  int rows() const;
  bool null(int row, int column) const;
  std::string text(int row, int column) const;
  int64_t i64(int row, int column) const;
  std::string bytes(int row, int column) const;  // a BYTEA column
  long affected() const;                          // rows an INSERT/UPDATE/DELETE touched
  std::string error() const;

 private:
  pg_result* r_ = nullptr;
};

// A parameter: text, or binary bytes (for BYTEA columns).
struct PgParam {
  std::string value;
  bool binary = false;
  static PgParam Bytes(const void* p, size_t n) { return {std::string(static_cast<const char*>(p), n), true}; }
};
inline PgParam P(const std::string& s) { return {s, false}; }
inline PgParam P(int64_t v) { return {std::to_string(v), false}; }

class PgConn {
 public:
  PgConn() = default;
  ~PgConn();
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  bool Connect(const std::string& url, std::string* error);
  void Close();
  bool Connected() const;
  // Runs one statement; a connection found broken before it is reset first.
  PgResult Exec(const char* sql, const std::vector<PgParam>& params = {});
  // Runs several statements without parameters (the schema steps).
  PgResult ExecScript(const char* sql);
  // The connection's socket, for an event loop waiting for notifications; -1 when closed.
  int Socket() const;
  // Reads what arrived on the socket; then Notify returns the notifications one by one.
  bool ConsumeInput();
  bool Notify(std::string* channel, std::string* payload);
  std::string Error() const;

 private:
  pg_conn* c_ = nullptr;
  std::string url_;
};

}  // namespace kavd
