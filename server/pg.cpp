/*
 * Wraps libpq calls so that results and connections free themselves and failures come back as
 * values, not exceptions. PgConn hands each statement's result to a PgResult, whose getters give
 * empty or zero values when there is nothing to read, so callers must ask ok() to tell a failure
 * from an empty answer. For notifications, ConsumeInput is called first and Notify then until it
 * returns false.
 */
#include "server/pg.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace kavd {

PgResult::~PgResult() {
  if (r_) PQclear(r_);
}

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  // Without this test, moving a result onto itself would clear it and keep the dangling pointer.
  if (this != &o) {
    if (r_) PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

bool PgResult::ok() const {
  if (!r_) return false;
  const ExecStatusType s = PQresultStatus(r_);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

int PgResult::rows() const { return ok() ? PQntuples(r_) : 0; }
// libpq also reports a row or column out of range as null, so text, i64 and bytes return their
// empty values for it.
bool PgResult::null(int row, int column) const { return !r_ || PQgetisnull(r_, row, column); }

std::string PgResult::text(int row, int column) const {
  if (null(row, column)) return {};
  return std::string(PQgetvalue(r_, row, column), static_cast<size_t>(PQgetlength(r_, row, column)));
}

int64_t PgResult::i64(int row, int column) const {
  if (null(row, column)) return 0;
  return std::strtoll(PQgetvalue(r_, row, column), nullptr, 10);
}

std::string PgResult::bytes(int row, int column) const {
  if (null(row, column)) return {};
  size_t n = 0;
  // Exec asks for results in text form, so a BYTEA column arrives escaped: \x4142 becomes the two
  // bytes AB. libpq allocates the copy, hence PQfreemem.
  unsigned char* p = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, column)), &n);
  if (!p) return {};
  std::string out(reinterpret_cast<const char*>(p), n);
  PQfreemem(p);
  return out;
}

long PgResult::affected() const {
  if (!r_) return 0;
  // For statements without a row count PQcmdTuples gives an empty string, which reads as 0.
  return std::strtol(PQcmdTuples(r_), nullptr, 10);
}

std::string PgResult::error() const { return r_ ? PQresultErrorMessage(r_) : "no result"; }

PgConn::~PgConn() { Close(); }

bool PgConn::Connect(const std::string& url, std::string* error) {
  Close();
  url_ = url;
  c_ = PQconnectdb(url.c_str());
  if (!c_ || PQstatus(c_) != CONNECTION_OK) {
    *error = c_ ? PQerrorMessage(c_) : "out of memory";
    while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
    // A failed connection object still has to be finished. Its message belongs to it and is
    // therefore copied before.
    Close();
    return false;
  }
  // Our notices (e.g. "relation already exists") are not errors; keep them off stderr.
  PQsetNoticeProcessor(c_, [](void*, const char*) {}, nullptr);
  return true;
}

void PgConn::Close() {
  if (c_) PQfinish(c_);
  c_ = nullptr;
}

bool PgConn::Connected() const { return c_ && PQstatus(c_) == CONNECTION_OK; }

PgResult PgConn::Exec(const char* sql, const std::vector<PgParam>& params) {
  if (!c_) return PgResult();
  if (PQstatus(c_) != CONNECTION_OK) {
    // A reset opens a new server session: LISTEN registrations and session settings of the old one
    // are gone.
    PQreset(c_);
    if (PQstatus(c_) != CONNECTION_OK) return PgResult();
  }
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const PgParam& p : params) {
    // The pointers lead into params, which outlives the blocking call. A null pointer would mean
    // SQL NULL, so an empty value is sent as an empty string.
    values.push_back(p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  return PgResult(PQexecParams(c_, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                               formats.data(), 0));
}

PgResult PgConn::ExecScript(const char* sql) {
  if (!c_) return PgResult();
  // The result is that of the last statement run; a failing one ends the script.
  return PgResult(PQexec(c_, sql));
}

int PgConn::Socket() const { return c_ ? PQsocket(c_) : -1; }

bool PgConn::ConsumeInput() { return c_ && PQconsumeInput(c_) == 1; }

bool PgConn::Notify(std::string* channel, std::string* payload) {
  if (!c_) return false;
  // PQnotifies does not read the socket, it only hands out what has already been received.
  PGnotify* n = PQnotifies(c_);
  if (!n) return false;
  *channel = n->relname ? n->relname : "";
  *payload = n->extra ? n->extra : "";
  PQfreemem(n);
  return true;
}

std::string PgConn::Error() const { return c_ ? PQerrorMessage(c_) : "not connected"; }

}  // namespace kavd
