#include "server/store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>

#include "server/fields.h"
#include "server/log.h"
#include "server/schema.h"
#include "server/store_rows.h"

namespace kavd {
namespace {

// Resets a cached statement however the caller leaves.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    // A statement left unreset can hold its read transaction open, and old bindings would carry
    // over to the next caller of the same SQL.
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* operator*() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

// The length is given explicitly, so the text needs no terminator, and SQLITE_TRANSIENT makes
// SQLite copy it, so temporaries may be passed.
void BindText(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
  const unsigned char* p = sqlite3_column_text(s, i);
  // Asked for after the text, so the count is that of the UTF-8 form just fetched.
  const int n = sqlite3_column_bytes(s, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

}  // namespace

uint64_t NowFiletime() {
  using namespace std::chrono;
  const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // FILETIME counts 100 ns ticks from 1601, and the constant is the tick count from there to 1970.
  // One second after 1970 gives 116444736010000000.
  return 116444736000000000ULL + static_cast<uint64_t>(since1970 / 100);
}

SqliteStore::~SqliteStore() { Close(); }

bool SqliteStore::Open(const std::string& path, std::string* error, bool fullSync) {
  Close();
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
  // store at the same time.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // SQLite can hand back a connection even when opening fails, and it has to be closed all the
    // same.
    Close();
    return false;
  }
  // The admin command line writes to the same file while the server runs.
  sqlite3_busy_timeout(db_, 5000);
  if (!Exec("PRAGMA journal_mode=WAL;") || !Exec(fullSync ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;") ||
      !Exec("PRAGMA foreign_keys=ON;")) {
    *error = sqlite3_errmsg(db_);
    Close();
    return false;
  }
  if (!Migrate(error)) {
    Close();
    return false;
  }
  return true;
}

int SqliteStore::Synchronous() {
  Use q(Prepare("PRAGMA synchronous;"));
  if (!q || sqlite3_step(*q) != SQLITE_ROW) return -1;
  return sqlite3_column_int(*q, 0);
}

int SqliteStore::SchemaVersion() {
  // An empty table gives 0, so a new database, or one from before versioning, starts at the first
  // step. -1 means the version could not be read.
  Use q(Prepare("SELECT coalesce(max(version), 0) FROM schema_version;"));
  if (!q || sqlite3_step(*q) != SQLITE_ROW) return -1;
  return sqlite3_column_int(*q, 0);
}

bool SqliteStore::Migrate(std::string* error) {
  // IMMEDIATE: a second process opening the same file waits instead of migrating twice.
  if (!Exec("BEGIN IMMEDIATE;") || !Exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);")) {
    *error = sqlite3_errmsg(db_);
    Exec("ROLLBACK;");
    return false;
  }
  // Read only once the write lock is held, so steps that another process has just committed are
  // seen and not run again.
  const int at = SchemaVersion();
  if (at < 0 || at > kSchemaVersion) {
    *error = at < 0 ? "cannot read the schema version"
                    : "the database was made by a newer kavd (schema " + std::to_string(at) + ")";
    Exec("ROLLBACK;");
    return false;
  }
  for (const Migration& m : kMigrations) {
    // A database at version 1 skips step 1 and runs 2 and 3. Steps run in array order, so
    // kMigrations must stay sorted by version.
    if (m.version <= at) continue;
    if (!Exec(m.sqlite)) {
      *error = "schema step " + std::to_string(m.version) + " failed";
      Exec("ROLLBACK;");
      return false;
    }
  }
  bool ok = true;
  if (at < kSchemaVersion) {
    Use del(Prepare("DELETE FROM schema_version;"));
    ok = del && sqlite3_step(*del) == SQLITE_DONE;
    Use ins(Prepare("INSERT INTO schema_version(version) VALUES(?);"));
    if (ok && ins) {
      sqlite3_bind_int(*ins, 1, kSchemaVersion);
      ok = sqlite3_step(*ins) == SQLITE_DONE;
    }
  }
  if (!ok || !Exec("COMMIT;")) {
    *error = sqlite3_errmsg(db_);
    Exec("ROLLBACK;");
    return false;
  }
  return true;
}

bool SqliteStore::SignInVerifier(uint32_t member, int64_t nowUnix, std::string* verifier) {
  // A check whose expiry equals nowUnix already counts as expired. The row stays until
  // SetSignInVerifier overwrites it or the member is deleted.
  Use q(Prepare("SELECT verifier FROM signin_cache WHERE member = ? AND expires > ?;"));
  if (!q) return false;
  sqlite3_bind_int64(*q, 1, member);
  sqlite3_bind_int64(*q, 2, nowUnix);
  if (sqlite3_step(*q) != SQLITE_ROW) return false;
  *verifier = ColumnText(*q, 0);
  return true;
}

bool SqliteStore::SetSignInVerifier(uint32_t member, const std::string& verifier, int64_t expiresUnix) {
  // There is one row for each member, so a new check replaces the old one along with its expiry.
  Use q(Prepare(
      "INSERT INTO signin_cache(member, verifier, expires) VALUES(?, ?, ?)"
      " ON CONFLICT(member) DO UPDATE SET verifier = excluded.verifier, expires = excluded.expires;"));
  if (!q) return false;
  sqlite3_bind_int64(*q, 1, member);
  BindText(*q, 2, verifier);
  sqlite3_bind_int64(*q, 3, expiresUnix);
  return sqlite3_step(*q) == SQLITE_DONE;
}

void SqliteStore::Close() {
  if (!db_) return;
  // sqlite3_close refuses while statements remain, so the cached ones go first. Each finalize
  // removes a statement from the list, which is why the search restarts from the beginning.
  sqlite3_stmt* s = nullptr;
  while ((s = sqlite3_next_stmt(db_, nullptr)) != nullptr) sqlite3_finalize(s);
  sqlite3_close(db_);
  db_ = nullptr;
}

bool SqliteStore::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  Warn("database: %s", message ? message : "error");
  sqlite3_free(message);
  return false;
}

// Statements are prepared once and kept; SQLite finalizes them in Close.
sqlite3_stmt* SqliteStore::Prepare(const char* sql) {
  if (!db_) return nullptr;
  // The connection's own statement list is the cache, searched by exact SQL text. A statement
  // still in the middle of its rows is passed over, so a nested use of the same SQL gets a second
  // one instead of resetting the first.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
    if (sqlite3_sql(s) && std::strcmp(sqlite3_sql(s), sql) == 0 && !sqlite3_stmt_busy(s)) return s;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    Warn("database: %s", sqlite3_errmsg(db_));
    return nullptr;
  }
  return s;
}

uint32_t SqliteStore::CreateMember(const USER_INFO_STRUCT& record, const std::string& passwordHash,
                                   uint32_t wanted, uint32_t base) {
  if (!db_ || passwordHash.empty() || wanted > kMaxMemberNumber) return 0;
  if (base < 1) base = 1;
  // Takes the write lock before the highest number is read, so two processes cannot both pick the
  // same next number.
  if (!Exec("BEGIN IMMEDIATE;")) return 0;
  uint32_t number = wanted;
  if (number == 0) {
    Use top(Prepare("SELECT coalesce(max(number), 0) FROM members;"));
    if (!top || sqlite3_step(*top) != SQLITE_ROW) {
      Exec("ROLLBACK;");
      return 0;
    }
    // With base 1000, a highest number of 5 gives 1000 and 1500 gives 1501. Gaps below the highest
    // number are not filled. At 2147483647 the next is out of range and becomes 0, which fails
    // below; the 64-bit type keeps the addition from overflowing.
    const int64_t next = sqlite3_column_int64(*top, 0) + 1;
    number = next < base ? base : (next > kMaxMemberNumber ? 0 : static_cast<uint32_t>(next));
  }
  if (number == 0) {
    Exec("ROLLBACK;");
    return 0;
  }
  // Works on a copy so that the password never reaches the record column; only the hash passed in
  // is stored.
  USER_INFO_STRUCT kept = record;
  kept.number = number;
  std::memset(kept.password, 0, sizeof(kept.password));
  kept.address = 0;
  TerminateRecord(&kept);
  bool ok;
  {
    // The inner block resets the statement before COMMIT or ROLLBACK runs. A number already taken
    // fails here on the primary key.
    Use ins(Prepare(
        "INSERT INTO members(number, email, nick, first_name, last_name, password_hash, record, created)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, strftime('%s','now'));"));
    ok = bool(ins);
    if (ok) {
      sqlite3_bind_int64(*ins, 1, number);
      BindText(*ins, 2, FieldText(kept.email));
      BindText(*ins, 3, FieldText(kept.nick));
      BindText(*ins, 4, FieldText(kept.firstName));
      BindText(*ins, 5, FieldText(kept.lastName));
      BindText(*ins, 6, passwordHash);
      sqlite3_bind_blob(*ins, 7, &kept, sizeof(kept), SQLITE_TRANSIENT);
      ok = sqlite3_step(*ins) == SQLITE_DONE;
    }
  }
  if (!ok || !Exec("COMMIT;")) {
    Exec("ROLLBACK;");
    return 0;
  }
  return number;
}

bool SqliteStore::PasswordHash(uint32_t number, std::string* hash) {
  Use q(Prepare("SELECT password_hash FROM members WHERE number = ?;"));
  if (!q) return false;
  sqlite3_bind_int64(*q, 1, number);
  if (sqlite3_step(*q) != SQLITE_ROW) return false;
  *hash = ColumnText(*q, 0);
  return true;
}

bool SqliteStore::Member(uint32_t number, USER_INFO_STRUCT* out) {
  Use q(Prepare("SELECT record FROM members WHERE number = ?;"));
  if (!q) return false;
  sqlite3_bind_int64(*q, 1, number);
  if (sqlite3_step(*q) != SQLITE_ROW) return false;
  // The record is stored as the raw bytes of the struct, so its size is checked before copying.
  // Changing the size of USER_INFO_STRUCT would make every row already stored fail this check.
  if (sqlite3_column_bytes(*q, 0) != static_cast<int>(sizeof(*out))) {
    Warn("database: member %u has a damaged record", number);
    return false;
  }
  std::memcpy(out, sqlite3_column_blob(*q, 0), sizeof(*out));
  // The row's key overrides the number inside the record. Password and address are cleared again
  // because ReplaceRecord stores whatever it is given in them.
  out->number = number;
  std::memset(out->password, 0, sizeof(out->password));
  out->address = 0;
  TerminateRecord(out);
  return true;
}

std::vector<SEARCH_INFO_STRUCT> SqliteStore::Search(const SearchCriteria& c, size_t limit) {
  std::vector<SEARCH_INFO_STRUCT> found;
  // Without any criterion the query would match every member, so an empty search finds nothing.
  if (c.Empty() || limit == 0) return found;
  // Every criterion given must hold; names match as case-insensitive prefixes, the e-mail
  // address as a whole without regard to case (LIKE folds ASCII).
  Use q(Prepare(
      "SELECT number, email, nick, first_name, last_name FROM members"
      " WHERE (?1 = 0 OR number = ?1)"
      " AND (?2 = '' OR email LIKE ?3 ESCAPE '\\')"
      " AND (?4 = '' OR nick LIKE ?5 ESCAPE '\\')"
      " AND (?6 = '' OR first_name LIKE ?7 ESCAPE '\\')"
      " AND (?8 = '' OR last_name LIKE ?9 ESCAPE '\\')"
      " ORDER BY number LIMIT ?10;"));
  if (!q) return found;
  sqlite3_bind_int64(*q, 1, c.number);
  const std::string* texts[] = {&c.email, &c.nick, &c.firstName, &c.lastName};
  // Each text takes two parameters, the plain text for the "not given" test and its pattern: the
  // e-mail address uses 2 and 3, the last name 8 and 9.
  for (int i = 0; i < 4; ++i) {
    BindText(*q, 2 + 2 * i, *texts[i]);
    // An e-mail address matches only as a whole, so addresses cannot be gathered by prefix.
    BindText(*q, 3 + 2 * i, LikePattern(*texts[i], i != 0));
  }
  sqlite3_bind_int64(*q, 10, static_cast<int64_t>(limit));
  while (sqlite3_step(*q) == SQLITE_ROW) {
    SEARCH_INFO_STRUCT s;
    // Clears the whole struct, so no leftover memory travels in bytes that the fields below do not
    // fill.
    std::memset(&s, 0, sizeof(s));
    s.number = static_cast<uint32_t>(sqlite3_column_int64(*q, 0));
    SetField(s.email, ColumnText(*q, 1));
    SetField(s.nick, ColumnText(*q, 2));
    SetField(s.firstName, ColumnText(*q, 3));
    SetField(s.lastName, ColumnText(*q, 4));
    found.push_back(s);
  }
  return found;
}

bool SqliteStore::ReplaceRecord(const USER_INFO_STRUCT& given) {
  // Only the terminators are enforced on this copy. Password and address are stored as given, so
  // callers should start from a record read with Member, where both are zero.
  USER_INFO_STRUCT record = given;
  TerminateRecord(&record);
  Use q(Prepare(
      "UPDATE members SET email = ?, nick = ?, first_name = ?, last_name = ?, record = ? WHERE number = ?;"));
  if (!q) return false;
  BindText(*q, 1, FieldText(record.email));
  BindText(*q, 2, FieldText(record.nick));
  BindText(*q, 3, FieldText(record.firstName));
  BindText(*q, 4, FieldText(record.lastName));
  sqlite3_bind_blob(*q, 5, &record, sizeof(record), SQLITE_TRANSIENT);
  sqlite3_bind_int64(*q, 6, record.number);
  // An update that matches no row still ends in SQLITE_DONE; the change count is what tells that
  // the member does not exist.
  return sqlite3_step(*q) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

int64_t SqliteStore::AddEvent(uint32_t member, uint16_t type, uint32_t sender, uint64_t time, const std::string& data) {
  if (data.size() > kMaxEventData) return 0;
  Use q(Prepare("INSERT INTO events(member, type, sender, time, data) VALUES(?, ?, ?, ?, ?);"));
  if (!q) return 0;
  sqlite3_bind_int64(*q, 1, member);
  sqlite3_bind_int(*q, 2, type);
  sqlite3_bind_int64(*q, 3, sender);
  // SQLite integers are signed, so the time is stored as int64_t and cast back in Events, which
  // restores the same value.
  sqlite3_bind_int64(*q, 4, static_cast<int64_t>(time));
  sqlite3_bind_blob(*q, 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(*q) != SQLITE_DONE) return 0;  // also: no such member (foreign key)
  return sqlite3_last_insert_rowid(db_);
}

// Passing the id of the last event received as `after` fetches the next batch. A failed query also
// returns an empty list.
std::vector<StoredEvent> SqliteStore::Events(uint32_t member, int64_t after, size_t limit) {
  std::vector<StoredEvent> events;
  Use q(Prepare(
      "SELECT id, type, sender, time, data FROM events WHERE member = ? AND id > ? ORDER BY id LIMIT ?;"));
  if (!q) return events;
  sqlite3_bind_int64(*q, 1, member);
  sqlite3_bind_int64(*q, 2, after);
  sqlite3_bind_int64(*q, 3, static_cast<int64_t>(limit));
  while (sqlite3_step(*q) == SQLITE_ROW) {
    StoredEvent e;
    e.id = sqlite3_column_int64(*q, 0);
    e.type = static_cast<uint16_t>(sqlite3_column_int(*q, 1));
    e.sender = static_cast<uint32_t>(sqlite3_column_int64(*q, 2));
    e.time = static_cast<uint64_t>(sqlite3_column_int64(*q, 3));
    const void* p = sqlite3_column_blob(*q, 4);
    const int n = sqlite3_column_bytes(*q, 4);
    // SQLite returns a null pointer for an empty blob, and the data then stays empty.
    if (p && n > 0) e.data.assign(static_cast<const char*>(p), static_cast<size_t>(n));
    events.push_back(std::move(e));
  }
  return events;
}

bool SqliteStore::DeleteEvent(int64_t id) {
  Use q(Prepare("DELETE FROM events WHERE id = ?;"));
  if (!q) return false;
  sqlite3_bind_int64(*q, 1, id);
  // Also true when no event has this id, so deleting twice does no harm.
  return sqlite3_step(*q) == SQLITE_DONE;
}

bool SqliteStore::CountMessages(uint32_t member, uint32_t sender, size_t* fromSender, size_t* all) {
  // The comparison counts 1 for each matching row: messages from 7, 7 and 9 with sender 7 give 3
  // in all and 2 from the sender. SUM over no rows is NULL, which COALESCE turns into 0.
  Use q(Prepare("SELECT COUNT(*), COALESCE(SUM(sender = ?), 0) FROM events WHERE member = ? AND type = ?;"));
  if (!q) return false;
  sqlite3_bind_int64(*q, 1, sender);
  sqlite3_bind_int64(*q, 2, member);
  sqlite3_bind_int(*q, 3, PK_MESSAGE);
  if (sqlite3_step(*q) != SQLITE_ROW) return false;
  *all = static_cast<size_t>(sqlite3_column_int64(*q, 0));
  *fromSender = static_cast<size_t>(sqlite3_column_int64(*q, 1));
  return true;
}

std::string LikePattern(const std::string& text, bool prefix) {
  std::string p;
  for (char c : text) {
    // Escapes LIKE's wildcards and the escape character itself, so they match literally: "a_b" as
    // a prefix becomes "a\_b%". The backslash must agree with the ESCAPE clause in Search.
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return prefix ? p + '%' : p;
}

bool Store::UpdateMember(const SEARCH_INFO_STRUCT& details) {
  USER_INFO_STRUCT record;
  if (!Member(details.number, &record)) return false;
  // Overlays the front of the record, so SEARCH_INFO_STRUCT must keep the same layout as the start
  // of USER_INFO_STRUCT. The number copied is the one just looked up, and the rest of the record
  // is kept.
  std::memcpy(&record, &details, sizeof(details));
  return ReplaceRecord(record);
}

bool Store::SetPrivacy(uint32_t number, uint8_t flags) {
  USER_INFO_STRUCT record;
  if (!Member(number, &record)) return false;
  // The flags live in the first reserved byte of the record, so they need no column of their own.
  record.reserved[0] = flags & kPrivacyKnown;
  return ReplaceRecord(record);
}

// Makes each text field end within its array, whatever bytes came in. Text that fills a field
// completely loses its last byte; shorter text is unchanged.
void TerminateRecord(USER_INFO_STRUCT* r) {
  r->email[sizeof(r->email) - 1] = 0;
  r->nick[sizeof(r->nick) - 1] = 0;
  r->firstName[sizeof(r->firstName) - 1] = 0;
  r->lastName[sizeof(r->lastName) - 1] = 0;
  r->password[sizeof(r->password) - 1] = 0;
  r->city[sizeof(r->city) - 1] = 0;
  r->stateProvince[sizeof(r->stateProvince) - 1] = 0;
  r->country[sizeof(r->country) - 1] = 0;
  r->phone[sizeof(r->phone) - 1] = 0;
  r->webPage[sizeof(r->webPage) - 1] = 0;
}

bool IsPostgresLocation(const std::string& location) {
  // A location shorter than the scheme simply compares unequal. The match is case-sensitive and
  // only at the start.
  return location.compare(0, 13, "postgresql://") == 0 || location.compare(0, 11, "postgres://") == 0;
}

std::unique_ptr<Store> OpenPostgresStore(const std::string& url, std::string* error);

std::unique_ptr<Store> OpenStore(const std::string& location, std::string* error, bool fullSync) {
  // Any other text is taken as an SQLite path, and Open creates the file if it does not exist.
  if (IsPostgresLocation(location)) return OpenPostgresStore(location, error);
  auto store = std::make_unique<SqliteStore>();
  if (!store->Open(location, error, fullSync)) return nullptr;
  return store;
}

}  // namespace kavd
