// The database schema as a list of numbered steps, each written once per engine. A database
// records the last step applied (table schema_version); opening it applies the steps above that
// in one transaction, so every kavd, old database or new, works on the same tables.
#pragma once

namespace kavd {

struct Migration {
  int version;
  const char* sqlite;
  const char* postgres;
};

inline constexpr Migration kMigrations[] = {
    {1,
     // Databases made before versioning already hold these tables: IF NOT EXISTS adopts them.
     "CREATE TABLE IF NOT EXISTS members("
     " number INTEGER PRIMARY KEY,"
     " email TEXT NOT NULL, nick TEXT NOT NULL, first_name TEXT NOT NULL, last_name TEXT NOT NULL,"
     " password_hash TEXT NOT NULL,"
     " record BLOB NOT NULL,"  // the whole USER_INFO_STRUCT, password and address zeroed
     " created INTEGER NOT NULL);"
     "CREATE TABLE IF NOT EXISTS events("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: delivery tracks the last id sent
     " member INTEGER NOT NULL REFERENCES members(number),"
     " type INTEGER NOT NULL, sender INTEGER NOT NULL, time INTEGER NOT NULL, data BLOB NOT NULL);"
     "CREATE INDEX IF NOT EXISTS events_by_member ON events(member, id);",

     "CREATE TABLE IF NOT EXISTS members("
     " number BIGINT PRIMARY KEY,"
     " email TEXT NOT NULL, nick TEXT NOT NULL, first_name TEXT NOT NULL, last_name TEXT NOT NULL,"
     " password_hash TEXT NOT NULL,"
     " record BYTEA NOT NULL,"
     " created BIGINT NOT NULL);"
     "CREATE TABLE IF NOT EXISTS events("
     " id BIGSERIAL PRIMARY KEY,"
     " member BIGINT NOT NULL REFERENCES members(number),"
     " type INTEGER NOT NULL, sender BIGINT NOT NULL, time BIGINT NOT NULL, data BYTEA NOT NULL);"
     "CREATE INDEX IF NOT EXISTS events_by_member ON events(member, id);"},
    {2,
     // Quick sign-in checks (signin_cache.h), and the nodes of a cluster with who is signed in
     // where. A single SQLite server keeps presence in memory and leaves the last two empty.
     "CREATE TABLE signin_cache("
     " member INTEGER PRIMARY KEY REFERENCES members(number) ON DELETE CASCADE,"
     " verifier TEXT NOT NULL, expires INTEGER NOT NULL);"
     "CREATE TABLE nodes(id TEXT PRIMARY KEY, heartbeat INTEGER NOT NULL);"
     "CREATE TABLE online("
     " member INTEGER PRIMARY KEY,"
     " node TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,"
     " conn INTEGER NOT NULL, address INTEGER NOT NULL, seq INTEGER NOT NULL);",

     "CREATE TABLE signin_cache("
     " member BIGINT PRIMARY KEY REFERENCES members(number) ON DELETE CASCADE,"
     " verifier TEXT NOT NULL, expires BIGINT NOT NULL);"
     "CREATE TABLE nodes(id TEXT PRIMARY KEY, heartbeat TIMESTAMPTZ NOT NULL);"
     "CREATE TABLE online("
     " member BIGINT PRIMARY KEY,"
     " node TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,"
     " conn BIGINT NOT NULL, address BIGINT NOT NULL, seq BIGINT NOT NULL);"
     "CREATE INDEX online_by_node ON online(node);"
     // Orders sign-ins across nodes: the highest wins when two race.
     "CREATE SEQUENCE signin_seq;"},
    {3,
     // The peer key a member signed in with, beside the address it is handed out with; empty
     // when the member's client registered none.
     "ALTER TABLE online ADD COLUMN peer_key BLOB NOT NULL DEFAULT x'';",

     "ALTER TABLE online ADD COLUMN peer_key BYTEA NOT NULL DEFAULT ''::bytea;"},
};

inline constexpr int kSchemaVersion = 3;

}  // namespace kavd
