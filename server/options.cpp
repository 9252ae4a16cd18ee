/*
 * Turns the command line into an Options value and works out where the server's files lie.
 * ParseOptions walks the arguments once: it splits off an inline value, sets flags on the spot,
 * looks other names up in its tables, then converts and range-checks the value. Words it doesn't
 * know go to rest in their order, for the caller to run as an admin command or refuse. It stops at
 * the first error, with earlier options already stored. The path functions read the finished
 * Options, so they belong after parsing.
 */
#include "server/options.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kavd {

// Printed for --help and after a command line error. The defaults in parentheses are plain text,
// so a default changed elsewhere has to be changed here by hand, and so does a limit or meaning.
const char kUsage[] =
    "usage: kavd [options]                 run the server\n"
    "       kavd admin [options] COMMAND   change the data of a server\n"
    "\n"
    "options:\n"
    "  --listen ADDR          IPv4 address to listen on (127.0.0.1)\n"
    "  --port N               TCP port (2600; 0 picks a free one)\n"
    "  --data DIR             data folder (kavd-data)\n"
    "  --store URL            postgresql://... : share a PostgreSQL database with\n"
    "                         other nodes (default: an SQLite file in the data folder)\n"
    "  --signin-key-file F    key of the quick sign-in checks (DIR/signin.key)\n"
    "  --signin-cache-days D  how long a quick sign-in check lasts; 0: none (7)\n"
    "  --node-timeout SEC     a cluster node silent this long is taken for dead (30)\n"
    "  --min-build N          lowest client build let in (146)\n"
    "  --base-number N        first member number handed out (10000)\n"
    "  --idle-timeout SEC     drop connections silent this long (300)\n"
    "  --hello-timeout SEC    drop new connections silent this long (10)\n"
    "  --max-connections N    signed-in members held at most (10000)\n"
    "  --max-unsigned N       connections not signed in held at most; the oldest\n"
    "                         gives way to a new one (1000)\n"
    "  --max-unsigned-per-address N\n"
    "                         of those, from one address (8)\n"
    "  --address-failures N   failed sign-ins per address per minute (5)\n"
    "  --member-failures N    failed sign-ins per member per 10 minutes (10)\n"
    "  --member-slowdown SEC  past those, one check per this long from addresses that\n"
    "                         failed for the member; others are checked at once (30)\n"
    "  --hash-queue N         password hashes waiting at most; a sign-in takes the\n"
    "                         place of a waiting sign-up (1000)\n"
    "  --signups-per-address N\n"
    "                         sign-ups per address per hour (5)\n"
    "  --searches N           searches per member per 10 seconds (5)\n"
    "  --searches-per-address N\n"
    "                         searches per address per 10 seconds (20)\n"
    "  --kept-per-sender N    messages waiting from one member for another (20)\n"
    "  --kept-per-member N    messages waiting for one member from everyone (200)\n"
    "  --member-requests U    a member's requests, in units a second: an address request\n"
    "                         1, information or events 2, a search 10,\n"
    "                         a kept message 20 (500)\n"
    "  --member-burst U       units a member may use at once before that rate (10000)\n"
    "  --address-requests U   the same for all members at one address (2000)\n"
    "  --address-burst U      (20000)\n"
    "  --member-hold SEC      a member held back by those this long on end is dropped (60)\n"
    "  --hash-iterations N    PBKDF2 iterations for new passwords (600000)\n"
    "  --hash-threads N       password hashing threads (one per processor)\n"
    "  --quiet                log warnings only\n"
    "  --log-lines N          log lines a stranger can cause, per kind and /24 per\n"
    "                         minute; the rest are counted in a summary; 0: all (20)\n"
    "  --sqlite-sync MODE     full: every write reaches the disk before it is\n"
    "                         acknowledged; normal: faster, a power cut may lose\n"
    "                         the last ones (full)\n"
    "  --patch-port N         TCP port of the patch listener (2670; 0 picks a free one)\n"
    "  --patch-connections N  patch connections held at once (256)\n"
    "  --patch-per-address N  patch connections from one address (8); one that sends\n"
    "                         nothing within --hello-timeout is let go\n"
    "  --tls-cert FILE        certificate chain (PEM) both listeners present; read\n"
    "  --tls-key FILE         again, with its key, on SIGHUP\n"
    "  --handshakes-per-minute N\n"
    "                         TLS handshakes begun per address and listener (60)\n"
    "  --plain                no TLS: passwords and messages cross in clear; only\n"
    "                         behind a TLS terminator or for tests\n"
    "  --plain-patches        the patch listener alone in clear, so patchers from before\n"
    "                         TLS can still fetch a release (archives are signed)\n"
    "\n"
    "admin commands (the password is read from the first line of standard input):\n"
    "  create [--number N] [--nick T] [--email T] [--first T] [--last T]\n"
    "         [--share-email yes|no] [--hide-names yes|no]\n"
    "  update NUMBER [the same, but --number]\n"
    "  message NUMBER [--from N] TEXT...   store a system message for a member\n"
    "  broadcast TEXT...                   server message to everyone signed in\n"
    "  release --publisher-key PEM --client-build N --client ARCHIVE --client-sig SIG\n"
    "          [--patcher-build N --patcher ARCHIVE --patcher-sig SIG [--patcher-bytes-sig SIG]]\n"
    "                                      publish a signed release; its client build\n"
    "                                      becomes the minimum build\n";

namespace {

// Takes decimal digits alone, up to max, and leaves *out untouched on failure. The digit check
// comes first because strtoull would accept leading blanks and signs, and would turn "-1" into a
// huge number.
bool ToUnsigned(const std::string& text, unsigned long long max, unsigned long long* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull reports overflow through errno but doesn't clear it on success, so an older error
  // would otherwise look like a bad number.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// Writes straight into *o, so a repeated option takes its last value and a false return can leave
// a rejected value behind: don't use *o then. For example, --port=2601 --quiet create sets the
// port and the quiet flag and leaves "create" in rest.
bool ParseOptions(const std::vector<std::string>& args, Options* o, std::vector<std::string>* rest,
                  std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    // This lets a message text begin with dashes: after "--", a word such as --quiet is passed on
    // and sets nothing. The marker itself is dropped.
    if (args[i] == "--") {  // the rest is text, even where it looks like an option
      rest->insert(rest->end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    const size_t eq = name.find('=');
    // Only words that begin with two dashes are split, so a plain a=b stays whole. The cut is at
    // the first equals sign, and later ones belong to the value: --data=a=b gives the name --data
    // and the value a=b.
    if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (name == "--quiet" || name == "--plain" || name == "--plain-patches") {
      (name == "--quiet" ? o->quiet : name == "--plain" ? o->plain : o->plainPatches) = true;
      // Flags don't consume the next argument; it is looked at in its own right on the next round.
      continue;
    }
    // Limits that are counts of at least one.
    static const std::pair<const char*, size_t HubConfig::*> kCounts[] = {
        {"--max-unsigned", &HubConfig::maxUnsigned},
        {"--max-unsigned-per-address", &HubConfig::maxUnsignedPerAddress},
        {"--address-failures", &HubConfig::addressFailures},
        {"--member-failures", &HubConfig::memberFailures},
        {"--hash-queue", &HubConfig::hashQueue},
        {"--signups-per-address", &HubConfig::signupsPerAddress},
        {"--searches", &HubConfig::searchesPerWindow},
        {"--searches-per-address", &HubConfig::searchesPerAddress},
        {"--kept-per-sender", &HubConfig::keptPerSender},
        {"--kept-per-member", &HubConfig::keptPerRecipient},
        {"--max-connections", &HubConfig::maxMembers}};
    // Request allowances, in units (hub.h).
    static const std::pair<const char*, double HubConfig::*> kRates[] = {
        {"--member-requests", &HubConfig::memberUnitsPerSecond},
        {"--member-burst", &HubConfig::memberBurstUnits},
        {"--address-requests", &HubConfig::addressUnitsPerSecond},
        {"--address-burst", &HubConfig::addressBurstUnits}};
    // The other options that take a value.
    static const char* const kValued[] = {"--listen",           "--port",              "--data",
                                          "--min-build",        "--base-number",       "--idle-timeout",
                                          "--hash-iterations",  "--hash-threads",      "--hello-timeout",
                                          "--member-slowdown",  "--store",             "--signin-key-file",
                                          "--signin-cache-days", "--node-timeout",     "--patch-port",
                                          "--sqlite-sync",      "--log-lines",         "--patch-connections",
                                          "--patch-per-address", "--member-hold",      "--tls-cert",
                                          "--tls-key",          "--handshakes-per-minute"};
    // A name has to be in one of the three tables to get past this point. A new option of the
    // plain kind therefore needs both an entry in kValued and a branch below; with the entry alone
    // its value would be read and dropped without an error.
    bool known = false;
    for (const char* k : kValued) known = known || name == k;
    for (const auto& k : kCounts) known = known || name == k.first;
    for (const auto& k : kRates) known = known || name == k.first;
    if (!known) {
      // Passes on the word as given, not the split name, so --nick=Ann keeps its value. Unknown
      // options are no error here because admin commands have options of their own; when running
      // the server, main refuses whatever is left.
      rest->push_back(args[i]);
      continue;
    }
    if (!inlineValue) {
      // The next word is taken as the value whatever it looks like, and stepping i keeps the loop
      // from reading it again as an option.
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    unsigned long long n = 0;
    bool ok = true;
    // A pointer to member picks the HubConfig field to fill. Both pointers stay null for names
    // outside their table, which sends those on to the branches by name.
    size_t HubConfig::*count = nullptr;
    for (const auto& k : kCounts)
      if (name == k.first) count = k.second;
    double HubConfig::*rate = nullptr;
    for (const auto& k : kRates)
      if (name == k.first) rate = k.second;
    if (rate) {
      char* end = nullptr;
      o->hub.*rate = std::strtod(value.c_str(), &end);
      // The end pointer must have reached the closing zero, so "5x" is refused. An empty value
      // reads as 0 and fails the lower bound, and "nan" fails because comparisons with it are
      // false.
      ok = end && *end == 0 && o->hub.*rate >= 1 && o->hub.*rate <= 1e7;
    } else if (count) {
      // n stays 0 when ToUnsigned fails, so the store below is harmless to make before ok is
      // tested at the end of the round.
      ok = ToUnsigned(value, 1000000, &n) && n >= 1;
      o->hub.*count = static_cast<size_t>(n);
    } else if (name == "--patch-connections" || name == "--patch-per-address") {
      ok = ToUnsigned(value, 100000, &n) && n >= 1;
      (name == "--patch-connections" ? o->patch.maxConnections : o->patch.perAddress) = static_cast<size_t>(n);
    } else if (name == "--handshakes-per-minute") {
      ok = ToUnsigned(value, 1000000, &n) && n >= 1;
      o->handshakesPerMinute = static_cast<size_t>(n);
    } else if (name == "--tls-cert" || name == "--tls-key") {
      ok = !value.empty();
      (name == "--tls-cert" ? o->tlsCert : o->tlsKey) = value;
    } else if (name == "--listen") {
      o->listen = value;
    } else if (name == "--data") {
      ok = !value.empty();
      o->data = value;
    } else if (name == "--store") {
      ok = !value.empty();
      o->store = value;
    } else if (name == "--signin-key-file") {
      ok = !value.empty();
      o->signInKeyFile = value;
    } else if (name == "--signin-cache-days") {
      char* end = nullptr;
      o->signInCacheDays = std::strtod(value.c_str(), &end);
      // Zero is let through because it turns the quick checks off. Fractions work as well: 0.5 is
      // half a day.
      ok = end && *end == 0 && o->signInCacheDays >= 0 && o->signInCacheDays <= 366;
    } else if (name == "--node-timeout") {
      char* end = nullptr;
      o->nodeTimeout = std::strtod(value.c_str(), &end);
      ok = end && *end == 0 && o->nodeTimeout >= 1 && o->nodeTimeout <= 3600;
    } else if (name == "--port") {
      // The limit is what fits the 16-bit field, so the cast loses nothing. Zero passes, as it
      // asks for a free port.
      ok = ToUnsigned(value, 65535, &n);
      o->port = static_cast<uint16_t>(n);
    } else if (name == "--min-build") {
      ok = ToUnsigned(value, 0xFFFFFFFFull, &n);
      o->hub.minBuild = static_cast<uint32_t>(n);
    } else if (name == "--base-number") {
      // Zero is refused here, as a member number of 0 stands for none in the store.
      ok = ToUnsigned(value, 0x7FFFFFFF, &n) && n >= 1;
      o->hub.baseNumber = static_cast<uint32_t>(n);
    } else if (name == "--idle-timeout") {
      char* end = nullptr;
      o->idleTimeout = std::strtod(value.c_str(), &end);
      // Zero is refused here, unlike for the cache days; the upper bound is one day in seconds.
      ok = end && *end == 0 && o->idleTimeout > 0 && o->idleTimeout <= 86400;
    } else if (name == "--hello-timeout") {
      char* end = nullptr;
      o->helloTimeout = std::strtod(value.c_str(), &end);
      ok = end && *end == 0 && o->helloTimeout > 0 && o->helloTimeout <= 86400;
    } else if (name == "--member-hold") {
      ok = ToUnsigned(value, 3600, &n) && n >= 1;
      // Given in seconds and kept in milliseconds: 60 becomes 60000. Widening before the
      // multiplication keeps it in 64-bit arithmetic.
      o->hub.memberHoldMs = static_cast<int64_t>(n) * 1000;
    } else if (name == "--member-slowdown") {
      // The same conversion as for --member-hold, but 0 is accepted.
      ok = ToUnsigned(value, 3600, &n);
      o->hub.memberSlowdownMs = static_cast<int64_t>(n) * 1000;
    } else if (name == "--hash-iterations") {
      ok = ToUnsigned(value, kMaxHashIterations, &n) && n >= 1;
      o->hub.hashIterations = static_cast<uint32_t>(n);
    } else if (name == "--log-lines") {
      // Zero is valid and means no limit on the lines.
      ok = ToUnsigned(value, 1000000, &n);
      o->logLinesPerMinute = static_cast<size_t>(n);
    } else if (name == "--sqlite-sync") {
      ok = value == "full" || value == "normal";
      // Any other word stores false here, but ok is already false and the parse fails below.
      o->sqliteFullSync = value == "full";
    } else if (name == "--patch-port") {
      ok = ToUnsigned(value, 65535, &n);
      o->patchPort = static_cast<uint16_t>(n);
    } else if (name == "--hash-threads") {
      ok = ToUnsigned(value, 64, &n);
      o->hashThreads = static_cast<unsigned>(n);
    }
    // The one place where a bad value is reported, for all the branches above. The message names
    // the option without its inline value, then shows the value as given.
    if (!ok) {
      *error = "bad value for " + name + ": " + value;
      return false;
    }
  }
  // Leftover words don't make the parse fail; judging them is up to the caller.
  return true;
}

// Joins with a slash and nothing more, so a relative folder stays relative to the working
// directory: kavd-data gives kavd-data/kavd.db.
std::string DatabasePath(const Options& o) { return o.data + "/kavd.db"; }
// Depends on the data folder alone, even when --store names a shared database, so an admin command
// must be given the same --data as the server it is to reach.
std::string ControlPath(const Options& o) { return o.data + "/kavd.sock"; }
// Returns either a URL or a file path; a given --store wins over the data folder.
std::string StoreLocation(const Options& o) { return o.store.empty() ? DatabasePath(o) : o.store; }
// A key file named by option is used as it stands, not looked up inside the data folder.
std::string SignInKeyPath(const Options& o) {
  return o.signInKeyFile.empty() ? o.data + "/signin.key" : o.signInKeyFile;
}

}  // namespace kavd
