/*
 * Keeps members, their stored events and a sign-in cache in PostgreSQL, and lets several server
 * nodes share who is online through the same database. Opening a store connects and then brings
 * the schema up to date, so later queries can rely on the tables. The cluster side writes through
 * the store's connection but listens on a second one, where notices sent with pg_notify arrive and
 * are parsed. Start has to succeed before the other cluster calls, since it draws the node id they
 * write. Tick keeps the heartbeat fresh, removes stale nodes and reports when members must be
 * announced again.
 */
#include "server/store_pg.h"

#include <openssl/rand.h>

#include <cstring>

#include "server/fields.h"
#include "server/log.h"
#include "server/schema.h"
#include "server/store_rows.h"

namespace kavd {
namespace {

// Goes unquoted into LISTEN, which folds it to lower case, while pg_notify takes the name
// literally. A name with capitals would therefore never reach the listeners.
constexpr char kChannel[] = "kavd";
// Held while the schema is brought up to date, so nodes starting together migrate once.
constexpr char kMigrationLock[] = "SELECT pg_advisory_xact_lock(7367001);";
// Held while a number is chosen, so two nodes never hand out the same one.
constexpr char kNumberLock[] = "SELECT pg_advisory_xact_lock(7367002);";

// Gives six decimals, so 1.5 becomes 1.500000; the queries cast it to float8.
std::string Seconds(double s) { return std::to_string(s); }

}  // namespace

// Returns null on failure with the reason in error; a store that connected but could not migrate
// is destroyed here.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, std::string* error) {
  auto store = std::make_unique<PgStore>();
  if (!store->Open(url, error)) return nullptr;
  return store;
}

bool PgStore::Open(const std::string& url, std::string* error) {
  if (!db_.Connect(url, error)) return false;
  return Migrate(error);
}

// An empty table has no maximum, and coalesce turns that into version 0. Migrate depends on the
// difference from -1, which means the version could not be read: 0 runs the steps, -1 stops.
int PgStore::SchemaVersion() {
  PgResult r = db_.Exec("SELECT coalesce(max(version), 0) FROM schema_version;");
  return r.rows() == 1 ? static_cast<int>(r.i64(0, 0)) : -1;
}

// Everything runs in one transaction. PostgreSQL can roll back table changes too, so a failing
// step undoes the earlier ones and the database stays at its old version.
bool PgStore::Migrate(std::string* error) {
  auto fail = [&](const std::string& what, const PgResult& r) {
    *error = what + ": " + r.error();
    // Besides undoing the work, this ends the aborted transaction, in which PostgreSQL would
    // reject every further query on the connection.
    db_.Exec("ROLLBACK;");
    return false;
  };
  PgResult r = db_.Exec("BEGIN;");
  if (!r.ok()) return fail("cannot begin", r);
  // Must come before the version is read: a second node waits here until the first commits, then
  // sees the new version and skips the steps. The lock belongs to the transaction, so COMMIT or
  // ROLLBACK releases it.
  if (!(r = db_.Exec(kMigrationLock)).ok()) return fail("cannot lock", r);
  if (!(r = db_.Exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);")).ok())
    return fail("cannot create schema_version", r);
  const int at = SchemaVersion();
  if (at < 0 || at > kSchemaVersion) {
    *error = at < 0 ? "cannot read the schema version"
                    : "the database was made by a newer kavd (schema " + std::to_string(at) + ")";
    db_.Exec("ROLLBACK;");
    return false;
  }
  for (const Migration& m : kMigrations) {
    // Steps up to the recorded version are already in the database: with at = 2, step 2 is skipped
    // and step 3 runs.
    if (m.version <= at) continue;
    if (!(r = db_.ExecScript(m.postgres)).ok()) return fail("schema step " + std::to_string(m.version), r);
  }
  // Deleting before inserting leaves a single row, whether the table was empty or held an older
  // version.
  if (at < kSchemaVersion) {
    if (!(r = db_.Exec("DELETE FROM schema_version;")).ok()) return fail("schema version", r);
    if (!(r = db_.Exec("INSERT INTO schema_version(version) VALUES($1);", {P(int64_t{kSchemaVersion})})).ok())
      return fail("schema version", r);
  }
  if (!(r = db_.Exec("COMMIT;")).ok()) return fail("cannot commit the schema", r);
  return true;
}

// Returns the member's number, or 0 when nothing was stored. A nonzero wanted is used as it stands
// or refused if taken; 0 asks for one above the highest in use, but not below base, so gaps are
// not filled.
uint32_t PgStore::CreateMember(const USER_INFO_STRUCT& record, const std::string& passwordHash, uint32_t wanted,
                               uint32_t base) {
  if (passwordHash.empty() || wanted > kMaxMemberNumber) return 0;
  if (base < 1) base = 1;
  if (!db_.Exec("BEGIN;").ok()) return 0;
  auto rollback = [&] {
    db_.Exec("ROLLBACK;");
    return 0u;
  };
  // Held until the transaction ends, so no other CreateMember can insert between reading the
  // maximum and committing the new row.
  if (!db_.Exec(kNumberLock).ok()) return rollback();
  uint32_t number = wanted;
  if (number == 0) {
    PgResult top = db_.Exec("SELECT coalesce(max(number), 0) FROM members;");
    if (top.rows() != 1) return rollback();
    const int64_t next = top.i64(0, 0) + 1;
    // With base 1000, a highest number of 41 gives next = 42, which is raised to 1000; a highest
    // of 1500 gives 1501. Beyond kMaxMemberNumber the result is 0, which rolls back below. The sum
    // is made in 64 bits so that it cannot wrap before this check.
    number = next < base ? base : (next > kMaxMemberNumber ? 0 : static_cast<uint32_t>(next));
  }
  if (number == 0) return rollback();
  USER_INFO_STRUCT kept = record;
  kept.number = number;
  // The stored record must not carry the password; what is kept of it is passwordHash, in a column
  // of its own.
  std::memset(kept.password, 0, sizeof(kept.password));
  kept.address = 0;
  TerminateRecord(&kept);
  // The text columns repeat fields of the record so that Search can match them in SQL, while
  // Member reads the blob. A number already taken gives zero affected rows instead of an error,
  // and the check after this treats that as a refusal.
  PgResult ins = db_.Exec(
      "INSERT INTO members(number, email, nick, first_name, last_name, password_hash, record, created)"
      " VALUES($1, $2, $3, $4, $5, $6, $7, extract(epoch FROM now())::bigint)"
      " ON CONFLICT (number) DO NOTHING;",
      {P(int64_t{number}), P(FieldText(kept.email)), P(FieldText(kept.nick)), P(FieldText(kept.firstName)),
       P(FieldText(kept.lastName)), P(passwordHash), PgParam::Bytes(&kept, sizeof(kept))});
  if (!ins.ok() || ins.affected() != 1) return rollback();
  if (!db_.Exec("COMMIT;").ok()) return rollback();
  return number;
}

// An unknown member and a failed query both give false, and hash is then left as it was.
bool PgStore::PasswordHash(uint32_t number, std::string* hash) {
  PgResult r = db_.Exec("SELECT password_hash FROM members WHERE number = $1;", {P(int64_t{number})});
  if (r.rows() != 1) return false;
  *hash = r.text(0, 0);
  return true;
}

bool PgStore::Member(uint32_t number, USER_INFO_STRUCT* out) {
  PgResult r = db_.Exec("SELECT record FROM members WHERE number = $1;", {P(int64_t{number})});
  if (r.rows() != 1) return false;
  const std::string record = r.bytes(0, 0);
  // The blob is the raw struct, so its size must match this build's layout; a shorter one would
  // make memcpy read past its end. Changing the struct's size makes existing rows unreadable here.
  if (record.size() != sizeof(*out)) {
    Warn("database: member %u has a damaged record", number);
    return false;
  }
  std::memcpy(out, record.data(), sizeof(*out));
  // The key column wins over the number inside the blob. Password and address are cleared on the
  // way out whatever the blob holds.
  out->number = number;
  std::memset(out->password, 0, sizeof(out->password));
  out->address = 0;
  TerminateRecord(out);
  return true;
}

std::vector<SEARCH_INFO_STRUCT> PgStore::Search(const SearchCriteria& c, size_t limit) {
  std::vector<SEARCH_INFO_STRUCT> found;
  // Without this check empty criteria would switch off each condition below and match every
  // member.
  if (c.Empty() || limit == 0) return found;
  // As in SQLite: every criterion given must hold; names are case-insensitive prefixes, the
  // e-mail address matches only as a whole.
  PgResult r = db_.Exec(
      "SELECT number, email, nick, first_name, last_name FROM members"
      " WHERE ($1::bigint = 0 OR number = $1::bigint)"
      " AND ($2 = '' OR lower(email) LIKE lower($3) ESCAPE '\\')"
      " AND ($4 = '' OR lower(nick) LIKE lower($5) ESCAPE '\\')"
      " AND ($6 = '' OR lower(first_name) LIKE lower($7) ESCAPE '\\')"
      " AND ($8 = '' OR lower(last_name) LIKE lower($9) ESCAPE '\\')"
      " ORDER BY number LIMIT $10;",
      {P(int64_t{c.number}), P(c.email), P(LikePattern(c.email, false)), P(c.nick), P(LikePattern(c.nick, true)),
       P(c.firstName), P(LikePattern(c.firstName, true)), P(c.lastName), P(LikePattern(c.lastName, true)),
       P(static_cast<int64_t>(limit))});
  for (int i = 0; i < r.rows(); ++i) {
    SEARCH_INFO_STRUCT s;
    // Zeroed first, so padding and the unused ends of the fields do not carry stack contents to
    // the caller.
    std::memset(&s, 0, sizeof(s));
    s.number = static_cast<uint32_t>(r.i64(i, 0));
    SetField(s.email, r.text(i, 1));
    SetField(s.nick, r.text(i, 2));
    SetField(s.firstName, r.text(i, 3));
    SetField(s.lastName, r.text(i, 4));
    found.push_back(s);
  }
  return found;
}

// Rewrites the searchable columns together with the blob, or Search and Member would disagree. The
// row is found by the record's own number; if there is none, no row is affected and the result is
// false. The password hash stays as it is.
bool PgStore::ReplaceRecord(const USER_INFO_STRUCT& given) {
  USER_INFO_STRUCT record = given;
  TerminateRecord(&record);
  PgResult r = db_.Exec(
      "UPDATE members SET email = $1, nick = $2, first_name = $3, last_name = $4, record = $5 WHERE number = $6;",
      {P(FieldText(record.email)), P(FieldText(record.nick)), P(FieldText(record.firstName)),
       P(FieldText(record.lastName)), PgParam::Bytes(&record, sizeof(record)), P(int64_t{record.number})});
  return r.ok() && r.affected() == 1;
}

// Returns the new event's id, or 0 when the data is too long, the member does not exist or the
// query fails. The existence check is part of the insert: for an unknown member the SELECT yields
// no row, so nothing is stored and RETURNING gives no id.
int64_t PgStore::AddEvent(uint32_t member, uint16_t type, uint32_t sender, uint64_t time, const std::string& data) {
  if (data.size() > kMaxEventData) return 0;
  PgResult r = db_.Exec(
      "INSERT INTO events(member, type, sender, time, data) SELECT $1, $2, $3, $4, $5"
      " WHERE EXISTS (SELECT 1 FROM members WHERE number = $1) RETURNING id;",
      {P(int64_t{member}), P(int64_t{type}), P(int64_t{sender}), P(static_cast<int64_t>(time)),
       PgParam::Bytes(data.data(), data.size())});
  return r.rows() == 1 ? r.i64(0, 0) : 0;
}

// Ids must be strictly above after, so a caller pages by passing the last id it received: with ids
// 5, 8 and 9, after = 5 and limit = 1 give 8.
std::vector<StoredEvent> PgStore::Events(uint32_t member, int64_t after, size_t limit) {
  std::vector<StoredEvent> events;
  PgResult r = db_.Exec(
      "SELECT id, type, sender, time, data FROM events WHERE member = $1 AND id > $2 ORDER BY id LIMIT $3;",
      {P(int64_t{member}), P(after), P(static_cast<int64_t>(limit))});
  for (int i = 0; i < r.rows(); ++i) {
    StoredEvent e;
    e.id = r.i64(i, 0);
    e.type = static_cast<uint16_t>(r.i64(i, 1));
    e.sender = static_cast<uint32_t>(r.i64(i, 2));
    e.time = static_cast<uint64_t>(r.i64(i, 3));
    e.data = r.bytes(i, 4);
    events.push_back(std::move(e));
  }
  return events;
}

// True whenever the statement ran, even if no event had that id, so deleting twice is not an
// error.
bool PgStore::DeleteEvent(int64_t id) { return db_.Exec("DELETE FROM events WHERE id = $1;", {P(id)}).ok(); }

// Only events of type PK_MESSAGE count. Both totals come from one query and so agree: three
// messages, two of them from sender, give all = 3 and fromSender = 2.
bool PgStore::CountMessages(uint32_t member, uint32_t sender, size_t* fromSender, size_t* all) {
  PgResult r = db_.Exec(
      "SELECT COUNT(*), COUNT(*) FILTER (WHERE sender = $2) FROM events WHERE member = $1 AND type = $3;",
      {P(int64_t{member}), P(int64_t{sender}), P(int64_t{PK_MESSAGE})});
  if (r.rows() != 1) return false;
  *all = static_cast<size_t>(r.i64(0, 0));
  *fromSender = static_cast<size_t>(r.i64(0, 1));
  return true;
}

// An entry is valid only while its expiry is later than nowUnix; in the very second of expiry it
// no longer matches. Both times come from the caller, not from the database clock.
bool PgStore::SignInVerifier(uint32_t member, int64_t nowUnix, std::string* verifier) {
  PgResult r = db_.Exec("SELECT verifier FROM signin_cache WHERE member = $1 AND expires > $2;",
                        {P(int64_t{member}), P(nowUnix)});
  if (r.rows() != 1) return false;
  *verifier = r.text(0, 0);
  return true;
}

// There is one entry per member, so a later call replaces both the verifier and its expiry.
bool PgStore::SetSignInVerifier(uint32_t member, const std::string& verifier, int64_t expiresUnix) {
  return db_
      .Exec("INSERT INTO signin_cache(member, verifier, expires) VALUES($1, $2, $3)"
            " ON CONFLICT (member) DO UPDATE SET verifier = excluded.verifier, expires = excluded.expires;",
            {P(int64_t{member}), P(verifier), P(expiresUnix)})
      .ok();
}

// --- cluster ---

PgCluster::PgCluster(PgStore* store, double nodeTimeoutSeconds) : store_(store), timeout_(nodeTimeoutSeconds) {}

// Stop writes through the store, so the store must outlive this object.
PgCluster::~PgCluster() { Stop(); }

// Listens before it registers, so that notices sent once the node is visible to others are not
// missed. The url is kept because Tick needs it to reconnect.
bool PgCluster::Start(const std::string& url, std::string* error) {
  url_ = url;
  unsigned char id[8];
  if (RAND_bytes(id, sizeof(id)) != 1) {
    *error = "no randomness for a node id";
    return false;
  }
  static const char digits[] = "0123456789abcdef";
  node_.clear();
  // The high half comes first: 0xa7 gives "a7", so eight bytes make sixteen characters. The id
  // holds no space, which the notice format relies on as its separator.
  for (unsigned char b : id) {
    node_ += digits[b >> 4];
    node_ += digits[b & 15];
  }
  if (!listen_.Connect(url, error) || !Listen()) {
    if (error->empty()) *error = listen_.Error();
    return false;
  }
  if (!Register()) {
    *error = "cannot register the node: " + store_->conn().Error();
    return false;
  }
  Info("cluster node %s", node_.c_str());
  return true;
}

// LISTEN belongs to the database session, so it has to be repeated after each reconnect.
bool PgCluster::Listen() { return listen_.Exec((std::string("LISTEN ") + kChannel + ";").c_str()).ok(); }

// Works whether or not the row still exists, so a node can join again under its old id. The time
// is the database's, so the nodes' own clocks need not agree.
bool PgCluster::Register() {
  return store_->conn()
      .Exec("INSERT INTO nodes(id, heartbeat) VALUES($1, now())"
            " ON CONFLICT (id) DO UPDATE SET heartbeat = now();",
            {P(node_)})
      .ok();
}

void PgCluster::Stop() {
  // An empty id means never started or already stopped, so a second call does nothing.
  if (node_.empty()) return;
  store_->conn().Exec("DELETE FROM nodes WHERE id = $1;", {P(node_)});
  node_.clear();
  listen_.Close();
}

// Returns the order number when this sign-in holds the member, -1 when a newer one does, and 0
// when nothing could be recorded. The sequence is shared, so numbers rank sign-ins across nodes:
// if 8 is stored, a late 7 fails the seq comparison, u stays empty and its count of 0 gives -1.
// The notice goes out even then, carrying its number.
int64_t PgCluster::SignedIn(uint32_t member, uint64_t conn, uint32_t address, const std::string& peerKey) {
  // One statement: take the next order number, claim the member unless a newer sign-in already
  // has, and tell every node (pg_notify is sent when the statement commits).
  const char* sql =
      "WITH s AS (SELECT nextval('signin_seq') AS seq),"
      " u AS (INSERT INTO online(member, node, conn, address, seq, peer_key)"
      "   SELECT $1::bigint, $2::text, $3::bigint, $4::bigint, s.seq, $6::bytea FROM s"
      "   ON CONFLICT (member) DO UPDATE SET node = excluded.node, conn = excluded.conn,"
      "   address = excluded.address, seq = excluded.seq, peer_key = excluded.peer_key"
      "   WHERE online.seq < excluded.seq RETURNING seq)"
      " SELECT s.seq, (SELECT count(*) FROM u),"
      " pg_notify($5::text, 's ' || $1::bigint::text || ' ' || s.seq::text || ' ' || $2::text) FROM s;";
  const std::vector<PgParam> params = {P(int64_t{member}), P(node_), P(static_cast<int64_t>(conn)),
                                       P(int64_t{address}), P(std::string(kChannel)),
                                       PgParam::Bytes(peerKey.data(), peerKey.size())};
  PgResult r = store_->conn().Exec(sql, params);
  if (!r.ok()) {
    // Taken for dead meanwhile (the node row is gone): join again and claim once more.
    Register();
    // If the node row was gone, this node's other online entries went with it, so a later Tick
    // must have the caller announce them again.
    rejoin_ = true;
    r = store_->conn().Exec(sql, params);
  }
  if (r.rows() != 1) {
    Warn("cluster: cannot record #%u's sign-in: %s", member, r.error().c_str());
    return 0;
  }
  return r.i64(0, 1) == 1 ? r.i64(0, 0) : -1;
}

// Matching node and connection as well as member keeps a late sign-out of an old connection from
// removing the entry a newer sign-in has taken over.
void PgCluster::SignedOut(uint32_t member, uint64_t conn) {
  store_->conn().Exec("DELETE FROM online WHERE member = $1 AND node = $2 AND conn = $3;",
                      {P(int64_t{member}), P(node_), P(static_cast<int64_t>(conn))});
}

// Entries of a node whose heartbeat is too old are ignored even before Tick deletes them. A given
// peerKey is cleared first, so no earlier key survives when the result is 0.
uint32_t PgCluster::AddressOf(uint32_t member, std::string* peerKey) {
  PgResult r = store_->conn().Exec(
      "SELECT o.address, o.peer_key FROM online o JOIN nodes n ON n.id = o.node"
      " WHERE o.member = $1 AND n.heartbeat > now() - make_interval(secs => $2::float8);",
      {P(int64_t{member}), P(Seconds(timeout_))});
  if (peerKey) peerKey->clear();
  if (r.rows() != 1) return 0;
  if (peerKey) *peerKey = r.bytes(0, 1);
  return static_cast<uint32_t>(r.i64(0, 0));
}

bool NotifyCluster(PgConn* db, const ClusterNotice& notice) {
  std::string payload;
  switch (notice.kind) {
    case ClusterNotice::kEvent:
      payload = "e " + std::to_string(notice.member);
      break;
    case ClusterNotice::kBroadcast:
      // The dash stands where a node puts its id. Ids are hex digits, so it matches none and no
      // node drops the message as its own.
      payload = "b - " + notice.text;
      break;
    // Sign-in notices go out in the same statement that claims the member; one sent alone would
    // announce something not recorded.
    case ClusterNotice::kSignIn:
      return false;
  }
  return db->Exec("SELECT pg_notify($1, $2);", {P(std::string(kChannel)), P(payload)}).ok();
}

// Member 0 counts everyone; any other number gives 1 or 0, since online has one row per member. A
// failed query gives -1.
long OnlineInCluster(PgConn* db, double nodeTimeoutSeconds, uint32_t member) {
  PgResult r = db->Exec(
      "SELECT count(*) FROM online o JOIN nodes n ON n.id = o.node"
      " WHERE ($1::bigint = 0 OR o.member = $1::bigint) AND n.heartbeat > now() - make_interval(secs => $2::float8);",
      {P(int64_t{member}), P(Seconds(nodeTimeoutSeconds))});
  return r.rows() == 1 ? static_cast<long>(r.i64(0, 0)) : -1;
}

// Carries just the member's number; the event itself is read from the table. This node hears the
// notice too, as TakeNotices does not filter this kind by sender.
void PgCluster::EventStored(uint32_t member) {
  ClusterNotice n;
  n.kind = ClusterNotice::kEvent;
  n.member = member;
  NotifyCluster(&store_->conn(), n);
}

void PgCluster::Broadcast(const std::string& text) {
  // Marked with this node, which has already sent it to its own members.
  store_->conn().Exec("SELECT pg_notify($1, $2);", {P(std::string(kChannel)), P("b " + node_ + " " + text)});
}

// Payloads read "e member", "b node text" or "s member seq node"; other forms are skipped.
std::vector<ClusterNotice> PgCluster::TakeNotices() {
  std::vector<ClusterNotice> out;
  if (!listen_.ConsumeInput()) {
    // The notification connection broke: closed, so its socket stops waking the loop; Tick
    // connects again.
    listen_.Close();
    rejoin_ = true;
    return out;
  }
  std::string channel, payload;
  while (listen_.Notify(&channel, &payload)) {
    // Keeps payload[1] and the substr below in range.
    if (channel != kChannel || payload.size() < 2 || payload[1] != ' ') continue;
    ClusterNotice n;
    const std::string rest = payload.substr(2);
    if (payload[0] == 'e') {
      n.kind = ClusterNotice::kEvent;
      n.member = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 10));
      if (n.member == 0) continue;
    } else if (payload[0] == 'b') {
      const size_t space = rest.find(' ');
      // Only the first space splits, so the text keeps its own spaces.
      if (space == std::string::npos || rest.compare(0, space, node_) == 0) continue;
      n.kind = ClusterNotice::kBroadcast;
      n.text = rest.substr(space + 1);
    } else if (payload[0] == 's') {
      char node[64] = "";
      unsigned long member = 0;
      long long seq = 0;
      // The width 63 leaves room for the terminator. All three parts must parse, and this node's
      // own sign-ins are dropped.
      if (std::sscanf(rest.c_str(), "%lu %lld %63s", &member, &seq, node) != 3 || node_ == node) continue;
      n.kind = ClusterNotice::kSignIn;
      n.member = static_cast<uint32_t>(member);
      n.seq = seq;
    } else {
      continue;
    }
    out.push_back(std::move(n));
  }
  return out;
}

bool PgCluster::Tick(int64_t nowMs) {
  // Six beats fit into a timeout, so a few may be lost before the node counts as dead: 30 s gives
  // 5000 ms. A timeout of 1 s gives 166 ms, and the floor of 200 applies.
  const int64_t beatMs = static_cast<int64_t>(timeout_ * 1000 / 6);
  if (nowMs - lastBeatMs_ >= (beatMs > 200 ? beatMs : 200)) {
    lastBeatMs_ = nowMs;
    PgResult r = store_->conn().Exec("UPDATE nodes SET heartbeat = now() WHERE id = $1;", {P(node_)});
    // Only an update that ran and found no row shows that the node was purged; a failed query
    // proves nothing and waits for the next beat.
    if (r.ok() && r.affected() == 0) {
      Warn("cluster: this node was taken for dead; joining again");
      Register();
      rejoin_ = true;
    }
  }
  // Comes after the heartbeat, so a node waking from a long pause renews its own row before
  // deleting stale ones.
  if (nowMs - lastPurgeMs_ >= static_cast<int64_t>(timeout_ * 1000)) {
    lastPurgeMs_ = nowMs;
    // Nodes that stopped without leaving: their members' entries go with them (cascade).
    store_->conn().Exec("DELETE FROM nodes WHERE heartbeat < now() - make_interval(secs => $1::float8);",
                        {P(Seconds(timeout_))});
  }
  if (!listen_.Connected()) {
    std::string error;
    // PostgreSQL does not keep notifications for a listener that is away, so reconnecting counts
    // as joining again.
    if (listen_.Connect(url_, &error) && Listen()) rejoin_ = true;
  }
  // Held back while the listening connection is down, then reported once.
  const bool again = rejoin_ && listen_.Connected();
  if (again) rejoin_ = false;
  return again;
}

}  // namespace kavd
