// `kavd admin`: changes made beside a server. Members and stored events go straight into the
// database (SQLite serialises the writers), so they work whether or not a server runs; the
// running server is then told through its control socket, which is also the only way to reach
// the members signed in (broadcast).
#include "server/admin.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "server/fields.h"
#include "server/loop.h"
#include "server/password.h"
#include "server/release.h"
#include "server/store.h"
#include "server/store_pg.h"

namespace kavd {
namespace {

// Yields the exit code 1, so a command can report and leave in one statement. OpenAdminStore
// reports through it too, which is why its callers return 1 on null without a second message.
int Fail(const std::string& message) {
  fprintf(stderr, "kavd admin: %s\n", message.c_str());
  return 1;
}

// Words are joined by one space each, whatever spacing the shell saw. When `from` is past the last
// word the result is empty, which Broadcast treats as missing text.
std::string Join(const std::vector<std::string>& words, size_t from) {
  std::string text;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

bool ParseNumber(const std::string& text, uint32_t* out) {
  // Digits only, since strtoull would also take signs and leading blanks. Ten digits at most keeps
  // the value far below the 64-bit limit, so 9999999999 is parsed exactly and then refused by the
  // range check rather than wrapping.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  // Zero is refused, which leaves 0 free to mean "not given" in the callers. On failure *out keeps
  // its old value.
  if (v < 1 || v > kMaxMemberNumber) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::unique_ptr<Store> OpenAdminStore(const Options& o) {
  const std::string location = StoreLocation(o);
  const bool pg = IsPostgresLocation(location);
  // Only the SQLite store needs the folder. One that exists already is the normal case, and mkdir
  // makes a single level, so the parent must be there.
  if (!pg && mkdir(o.data.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail("cannot create " + o.data + ": " + strerror(errno));
    return nullptr;
  }
  std::string error;
  std::unique_ptr<Store> store = OpenStore(location, &error, o.sqliteFullSync);
  if (!store) {
    // The PostgreSQL location is not echoed, because a connection URL can carry a password.
    Fail("cannot open " + (pg ? std::string("the PostgreSQL store") : location) + ": " + error);
    return nullptr;
  }
  // The mode given to mkdir applies only to a folder it creates, so the database file gets its own
  // owner-only mode at each open, once the file exists.
  if (!pg) chmod(location.c_str(), 0600);
  return store;
}

// --share-email and --hide-names: what other members may see (records.h).
bool PrivacyOption(const std::string& name) { return name == "--share-email" || name == "--hide-names"; }
// Changes one bit and keeps the other. Any name but --share-email selects the hide-names bit, so
// callers check PrivacyOption first.
bool SetPrivacyFlag(const std::string& name, const std::string& value, uint8_t* flags) {
  const uint8_t bit = name == "--share-email" ? kPrivacyShareEmail : kPrivacyHideNames;
  if (value != "yes" && value != "no") return false;
  *flags = static_cast<uint8_t>(value == "yes" ? (*flags | bit) : (*flags & ~bit));
  return true;
}

// Options, password and hash are all settled before the store is opened, so a bad command line
// leaves no trace there. On success standard output holds just the new number, ready for a script.
int Create(const Options& o, const std::vector<std::string>& args) {
  USER_INFO_STRUCT record;
  std::memset(&record, 0, sizeof(record));
  uint32_t wanted = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Options come in pairs, and the word after a name is its value even if it looks like an
    // option: `--nick --email` sets the nick to "--email".
    if (i + 1 >= args.size()) return Fail(name + " needs a value");
    const std::string& value = args[++i];
    bool fits = true;
    if (name == "--number") {
      if (!ParseNumber(value, &wanted)) return Fail("bad member number: " + value);
    } else if (name == "--nick") {
      // Strictly less, to leave a byte for the terminating zero. The field is filled before the
      // check after the chain refuses it, but the record is local and is dropped then.
      fits = value.size() < sizeof(record.nick);
      SetField(record.nick, value);
    } else if (name == "--email") {
      fits = value.size() < sizeof(record.email);
      SetField(record.email, value);
    } else if (name == "--first") {
      fits = value.size() < sizeof(record.firstName);
      SetField(record.firstName, value);
    } else if (name == "--last") {
      fits = value.size() < sizeof(record.lastName);
      SetField(record.lastName, value);
    } else if (PrivacyOption(name)) {
      if (!SetPrivacyFlag(name, value, &record.reserved[0])) return Fail(name + " takes yes or no");
    } else {
      return Fail("unknown option for create: " + name);
    }
    if (!fits) return Fail(name + " is too long");
  }
  // The password comes on standard input, never on the command line where others can see it.
  std::string password;
  std::getline(std::cin, password);
  // Input with CRLF line ends would otherwise make the carriage return part of the password:
  // "pass1\r" becomes the five characters meant.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // Lengths are in bytes, so a letter that takes two bytes in UTF-8 counts twice. Empty or closed
  // input gives an empty string and ends here as well.
  if (password.size() < 4 || password.size() > 9) {
    Wipe(&password);
    return Fail("the password (first line of standard input) must have 4 to 9 characters");
  }
  const std::string hash = HashPassword(password, o.hub.hashIterations);
  Wipe(&password);
  if (hash.empty()) return Fail("cannot hash the password");
  std::unique_ptr<Store> store = OpenAdminStore(o);
  if (!store) return 1;
  const uint32_t number = store->CreateMember(record, hash, wanted, o.hub.baseNumber);
  // No member has number 0, so it serves as the failure result; `wanted` is nonzero only if
  // --number was given.
  if (number == 0) return Fail(wanted ? "member number " + std::to_string(wanted) + " is taken" : "cannot add");
  printf("%u\n", number);
  return 0;
}

// Replaces the e-mail address and names given; the others stay.
int Update(const Options& o, const std::vector<std::string>& args) {
  SEARCH_INFO_STRUCT details;
  std::memset(&details, 0, sizeof(details));
  if (args.size() < 2 || !ParseNumber(args[1], &details.number)) return Fail("usage: update NUMBER [--nick T] ...");
  std::unique_ptr<Store> store = OpenAdminStore(o);
  if (!store) return 1;
  USER_INFO_STRUCT current;
  if (!store->Member(details.number, &current)) return Fail("no member " + args[1]);
  // Relies on SEARCH_INFO_STRUCT having the same layout as the start of USER_INFO_STRUCT. This
  // fills in the current values, so options not given are written back unchanged; a change to
  // either struct must keep the two aligned.
  std::memcpy(&details, &current, sizeof(details));
  // Kept apart from `details` because SetPrivacy stores it in a call of its own. It starts from
  // the stored flags, so one option leaves the other flag alone.
  uint8_t privacy = current.reserved[0];
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (i + 1 >= args.size()) return Fail(name + " needs a value");
    const std::string& value = args[++i];
    bool fits = true;
    if (name == "--nick") {
      fits = value.size() < sizeof(details.nick);
      SetField(details.nick, value);
    } else if (name == "--email") {
      fits = value.size() < sizeof(details.email);
      SetField(details.email, value);
    } else if (name == "--first") {
      fits = value.size() < sizeof(details.firstName);
      SetField(details.firstName, value);
    } else if (name == "--last") {
      fits = value.size() < sizeof(details.lastName);
      SetField(details.lastName, value);
    } else if (PrivacyOption(name)) {
      if (!SetPrivacyFlag(name, value, &privacy)) return Fail(name + " takes yes or no");
    } else {
      return Fail("unknown option for update: " + name);
    }
    if (!fits) return Fail(name + " is too long");
  }
  if (!store->UpdateMember(details) || !store->SetPrivacy(details.number, privacy))
    return Fail("cannot update member " + args[1]);
  printf("updated\n");
  return 0;
}

// The first word that isn't part of --from is the member, the rest is text, and --from N may stand
// anywhere: `message 12345 --from 0 Back soon` sends "Back soon" to 12345. A --from with nothing
// after it counts as an ordinary word.
int Message(const Options& o, const std::vector<std::string>& args) {
  uint32_t member = 0;
  uint32_t sender = 0;
  std::vector<std::string> words;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--from" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      // ParseNumber refuses 0, so that sender is let through by itself; `sender` starts as 0.
      if (v != "0" && !ParseNumber(v, &sender)) return Fail("bad sender: " + v);
    } else if (member == 0 && words.empty()) {
      if (!ParseNumber(args[i], &member)) return Fail("bad member number: " + args[i]);
    } else {
      words.push_back(args[i]);
    }
  }
  if (member == 0 || words.empty()) return Fail("usage: message NUMBER [--from N] TEXT...");
  std::string data = Join(words, 0);
  // The terminating zero is part of the stored data and counts towards the limit, so the text may
  // have kMaxEventData - 1 bytes.
  data.push_back('\0');
  if (data.size() > kMaxEventData) return Fail("the text is too long");
  std::unique_ptr<Store> store = OpenAdminStore(o);
  if (!store) return 1;
  // The event is stored before anyone is notified, so a notice that reaches nobody doesn't lose
  // the message.
  if (store->AddEvent(member, PK_SYSTEM_MESSAGE, sender, NowFiletime(), data) == 0)
    return Fail("no member " + std::to_string(member));
  if (auto* pg = dynamic_cast<PgStore*>(store.get())) {
    // Every node hears of it; the one the member is signed in on delivers it.
    ClusterNotice notice;
    notice.kind = ClusterNotice::kEvent;
    notice.member = member;
    NotifyCluster(&pg->conn(), notice);
    // Judged by whether the member counts as online in the cluster, not by a confirmation from the
    // delivering node.
    printf(OnlineInCluster(&pg->conn(), o.nodeTimeout, member) > 0 ? "delivered\n" : "stored\n");
    return 0;
  }
  // Lets go of the store before the server is asked to work on the same database.
  store.reset();
  std::string answer;
  // Only the exact answer "ok 1" counts as delivered. No server or another answer still ends with
  // exit code 0, since the event is already stored.
  const bool now = ControlRequest(o, "deliver " + std::to_string(member) + "\n", &answer) && answer == "ok 1";
  printf(now ? "delivered\n" : "stored\n");
  return 0;
}

int Broadcast(const Options& o, const std::vector<std::string>& args) {
  const std::string text = Join(args, 1);
  if (text.empty()) return Fail("usage: broadcast TEXT...");
  if (IsPostgresLocation(StoreLocation(o))) {
    std::string error;
    PgConn db;
    if (!db.Connect(StoreLocation(o), &error)) return Fail("cannot reach the PostgreSQL store: " + error);
    ClusterNotice notice;
    notice.kind = ClusterNotice::kBroadcast;
    // A longer text is cut here, not refused: of 3000 bytes the last 953 are dropped.
    notice.text = text.substr(0, 2047);
    if (!NotifyCluster(&db, notice)) return Fail("cannot notify the cluster: " + db.Error());
    printf("%ld\n", OnlineInCluster(&db, o.nodeTimeout));
    return 0;
  }
  std::string answer;
  // The first newline ends the command and the text follows it. Unlike in Message, silence is an
  // error, because nothing was stored for later.
  if (!ControlRequest(o, "broadcast\n" + text, &answer)) return Fail("no server answers in " + o.data);
  if (answer.compare(0, 3, "ok ") != 0) return Fail("server: " + answer);
  // Drops the three characters "ok ", so an answer of "ok 12" prints 12.
  printf("%s\n", answer.substr(3).c_str());
  return 0;
}


// Publishes a signed release into the data folder; a running server takes it at once.
int PublishCommand(const Options& o, const std::vector<std::string>& args) {
  PublishRequest q;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (i + 1 >= args.size()) return Fail(name + " needs a value");
    const std::string& value = args[++i];
    uint32_t n = 0;
    if (name == "--client-build" || name == "--patcher-build") {
      // Builds share the member number parser and hence its range; 0 stays the mark for a build
      // not given.
      if (!ParseNumber(value, &n)) return Fail("bad build: " + value);
      (name == "--client-build" ? q.clientBuild : q.patcherBuild) = n;
    } else if (name == "--client") {
      q.clientArchive = value;
    } else if (name == "--client-sig") {
      q.clientSignature = value;
    } else if (name == "--patcher") {
      q.patcherArchive = value;
    } else if (name == "--patcher-sig") {
      q.patcherSignature = value;
    } else if (name == "--patcher-bytes-sig") {
      q.patcherBytesSignature = value;
    } else if (name == "--publisher-key") {
      q.publisherKey = value;
    } else {
      return Fail("unknown option for release: " + name);
    }
  }
  if (q.publisherKey.empty() || q.clientBuild == 0 || q.clientArchive.empty() || q.clientSignature.empty())
    return Fail("release needs --publisher-key, --client-build, --client and --client-sig");
  if (!q.patcherBytesSignature.empty() && q.patcherArchive.empty())
    return Fail("--patcher-bytes-sig goes with a patcher update");
  // Build, archive and signature come all together or not at all. With build 7 and an archive but
  // no signature, the first comparison passes and the second refuses.
  if ((q.patcherBuild != 0) != !q.patcherArchive.empty() || q.patcherArchive.empty() != q.patcherSignature.empty())
    return Fail("a patcher update needs --patcher-build, --patcher and --patcher-sig");
  // Needed with PostgreSQL too, since releases live under the data folder whatever the store.
  if (mkdir(o.data.c_str(), 0700) != 0 && errno != EEXIST) return Fail("cannot create " + o.data + ": " + strerror(errno));
  std::string error;
  if (!PublishRelease(ReleaseDir(o.data), q, &error)) return Fail(error);
  std::string answer;
  // Asked only after the files are published. Without a server the command still succeeds.
  const bool running = ControlRequest(o, "release\n", &answer);
  printf("release published: client build %u%s%s\n", q.clientBuild,
         q.patcherBuild ? ", patcher build " : "", q.patcherBuild ? std::to_string(q.patcherBuild).c_str() : "");
  if (running) printf("the running server took it (%s)\n", answer.c_str());
  return 0;
}

}  // namespace

// Each command gets the whole list, its own name included, so their operands start at index 1.
int RunAdmin(const Options& o, const std::vector<std::string>& args) {
  if (args.empty()) return Fail("missing command: create, update, message, broadcast or release");
  if (args[0] == "release") return PublishCommand(o, args);
  if (args[0] == "create") return Create(o, args);
  if (args[0] == "message") return Message(o, args);
  if (args[0] == "update") return Update(o, args);
  if (args[0] == "broadcast") return Broadcast(o, args);
  return Fail("unknown command: " + args[0]);
}

}  // namespace kavd
