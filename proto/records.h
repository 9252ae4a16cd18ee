// Records and packet types of the KAV server protocol, shared by the client, its libraries
// and the reference server. Portable on purpose: no platform header, fixed-width integers
// only, byte-packed, little-endian, so the same bytes mean the same thing on every side.
#pragma once
#include <cstddef>
#include <cstdint>

// Packet types on the server connection (TCP port 2600).
// Client to server.
constexpr uint16_t PK_LOGIN = 1010;          // LOGIN_STRUCT, then optionally a peer key (below)
constexpr uint16_t PK_ADDRESS_REQUEST = 1045;  // u32 member number
constexpr uint16_t PK_KEEPALIVE = 1055;      // no payload
constexpr uint16_t PK_BUILD = 1065;          // BUILD_STRUCT
constexpr uint16_t PK_INFO_REQUEST = 1095;   // u32 member number
constexpr uint16_t PK_SIGNUP = 1205;         // USER_INFO_STRUCT; the answer has the same type
constexpr uint16_t PK_SEARCH = 1230;         // SEARCH_INFO_STRUCT holding the criteria
constexpr uint16_t PK_EVENTS_REQUEST = 1335;  // no payload: send the events stored for me
constexpr uint16_t PK_PRIVACY = 1250;        // u8 privacy flags (below): what others may see from now on
// KEEP_MESSAGE_STRUCT, then the message text (a NUL, if any, ends it): a message the server
// keeps for a member who could not be reached, sent on as a 1060 event at its next sign-in.
constexpr uint16_t PK_KEEP_MESSAGE = 1400;
// Server to client.
constexpr uint16_t PK_LOGIN_REFUSED = 1015;
constexpr uint16_t PK_LOGIN_ACCEPTED = 1020;
constexpr uint16_t PK_ADDRESS_INFO = 1050;   // IP_INFO_STRUCT, then the member's peer key if any (below)
constexpr uint16_t PK_GREETING = 1070;       // the server waits for a login
constexpr uint16_t PK_OUTDATED = 1075;       // the client's build is too old
constexpr uint16_t PK_SERVER_MESSAGE = 1080;  // zero-terminated text
// The member signed in again elsewhere: the server closes this older connection after it, and
// the client stays offline instead of reconnecting (two clients would knock each other off).
constexpr uint16_t PK_SIGNED_IN_ELSEWHERE = 1085;
constexpr uint16_t PK_INFO_REPLY = 1100;     // SEARCH_INFO_STRUCT
constexpr uint16_t PK_SEARCH_RESULT = 1235;  // SEARCH_INFO_STRUCT, one per member found
constexpr uint16_t PK_SEARCH_DONE = 1240;    // no payload, or u8 kSearchRefused: not looked
constexpr uint16_t PK_EVENT_NOTICE = 1330;   // EVENT_NOTICE_STRUCT followed by the event data
constexpr uint16_t PK_KEEP_ANSWER = 1405;    // KEEP_ANSWER_STRUCT: what became of a 1400

// Event record types (EVENT_PACKET_STRUCT::type); the same numbers open a peer connection.
constexpr uint16_t PK_MESSAGE = 1060;
constexpr uint16_t PK_CHAT_INVITE = 1115;
constexpr uint16_t PK_FILE_OFFER = 1120;
constexpr uint16_t PK_SYSTEM_MESSAGE = 1340;
constexpr uint16_t PK_GAME_INFO_REQUEST = 1345;

// Person-to-person packets (TCP port 2655): chat and file transfer.
constexpr uint16_t PK_FILE_DECLINED = 1122;
constexpr uint16_t PK_FILE_ACCEPTED = 1124;
constexpr uint16_t PK_CHAT_DECLINED = 1305;
constexpr uint16_t PK_CHAT_ACCEPTED = 1310;
constexpr uint16_t PK_CHAT_KEY = 1315;
constexpr uint16_t PK_CHAT_AWAY = 1320;
constexpr uint16_t PK_CHAT_BACK = 1325;
constexpr uint16_t PK_XFER_NEXT = 1355;
constexpr uint16_t PK_XFER_BLOCK = 1360;
constexpr uint16_t PK_XFER_LAST = 1365;
constexpr uint16_t PK_XFER_SKIP = 1370;
constexpr uint16_t PK_XFER_ENTRY = 1375;
constexpr uint16_t PK_XFER_DONE = 1380;
constexpr uint16_t PK_LIST_REQUEST = 1385;
constexpr uint16_t PK_XFER_ERROR = 1390;

// The client's build as this tree makes it (the program asks ClientBuild(), client/build.h).
constexpr uint32_t KAV_BUILD = 146;

// What a member lets other members see: USER_INFO_STRUCT::reserved[0] of the sign-up, changed
// later with PK_PRIVACY. A record without them (zero) keeps its e-mail address private and shows
// its names. The number and nickname are always shown: they are what a contact list lists.
constexpr uint8_t kPrivacyShareEmail = 0x01;  // e-mail shown and searchable
constexpr uint8_t kPrivacyHideNames = 0x02;   // first and last name neither shown nor searchable
constexpr uint8_t kPrivacyKnown = kPrivacyShareEmail | kPrivacyHideNames;

// The byte after a 1240 that ends a search the server did not make: too many searches lately.
// Clients that know no payload for 1240 read it as the end of a search without results.
constexpr uint8_t kSearchRefused = 1;

// KEEP_ANSWER_STRUCT::result.
enum : uint8_t {
  kKeepStored = 0,
  kKeepTooManyFromYou = 1,  // the sender's messages waiting for this recipient are at the limit
  kKeepRecipientFull = 2,   // everything waiting for the recipient is at the limit
  kKeepNoSuchMember = 3,
  kKeepTooLong = 4,         // the text with its NUL does not fit one event
  kKeepFailed = 5,          // the server could not store it
};

// Peer keys: the X25519 public key a client makes at each sign-in, which the server vouches
// for so that members reach each other encrypted. Both packets carry it after today's record,
// which older parsers read and then stop at:
//  - 1010: exactly sizeof(LOGIN_STRUCT) + kPeerKeySize bytes carry a key; a login of any other
//    length carries none and is read as before (a member signed in without one is reached in
//    clear).
//  - 1050: at least sizeof(IP_INFO_STRUCT) + kPeerKeySize bytes carry the member's key, sent
//    only while the member is online with one; 8 to 39 bytes mean no key.
constexpr size_t kPeerKeySize = 32;
constexpr size_t kLoginWithKeySize = 16 + kPeerKeySize;
constexpr size_t kAddressWithKeySize = 8 + kPeerKeySize;

#pragma pack(push, 1)

// One member. The first 128 bytes are a SEARCH_INFO_STRUCT.
struct USER_INFO_STRUCT {
  uint32_t number;
  char email[51];
  char nick[21];
  char firstName[26];
  char lastName[26];
  char password[10];  // at most 9 characters
  uint8_t pad1[2];
  int32_t zipCode;
  int16_t areaCode;
  char city[31];
  char stateProvince[31];
  char country[31];
  char phone[21];
  char webPage[76];
  int16_t gender;     // 0 not given, 1 male, 2 female
  int16_t age;
  uint32_t address;   // IPv4, network byte order (an in_addr)
  uint8_t reserved[260];  // [0]: privacy flags
};

struct SEARCH_INFO_STRUCT {
  uint32_t number;
  char email[51];
  char nick[21];
  char firstName[26];
  char lastName[26];
};

struct IP_INFO_STRUCT {
  uint32_t number;
  uint32_t address;   // IPv4, network byte order; 0 when the member is offline
};

struct LOGIN_STRUCT {
  int32_t number;
  char password[12];  // at most 9 characters, zero-terminated, zero-filled
};

struct BUILD_STRUCT {
  uint32_t build;
};

// Header of an event record; `length` bytes of data follow it.
struct EVENT_PACKET_STRUCT {
  uint16_t type;
  uint16_t length;
  uint32_t sender;
  uint64_t time;      // FILETIME: 100 ns units since 1601-01-01 UTC
};

// Header of packet 1330; `length` bytes of event data follow it.
struct EVENT_NOTICE_STRUCT {
  uint16_t type;
  uint16_t length;
  uint32_t sender;
  uint64_t time;
  uint8_t unused[4];
};

// Header of packet 1400; the text follows it. The ticket comes back in the answer, so the
// sender can tell which of its windows asked.
struct KEEP_MESSAGE_STRUCT {
  uint32_t recipient;
  uint32_t ticket;
};

struct KEEP_ANSWER_STRUCT {
  uint32_t ticket;
  uint32_t recipient;
  uint8_t result;     // kKeep*
};

#pragma pack(pop)

static_assert(sizeof(USER_INFO_STRUCT) == 604, "USER_INFO_STRUCT is 604 bytes");
static_assert(offsetof(USER_INFO_STRUCT, email) == 4, "email at 4");
static_assert(offsetof(USER_INFO_STRUCT, nick) == 55, "nick at 55");
static_assert(offsetof(USER_INFO_STRUCT, firstName) == 76, "firstName at 76");
static_assert(offsetof(USER_INFO_STRUCT, lastName) == 102, "lastName at 102");
static_assert(offsetof(USER_INFO_STRUCT, password) == 128, "password at 128");
static_assert(offsetof(USER_INFO_STRUCT, zipCode) == 140, "zipCode at 140");
static_assert(offsetof(USER_INFO_STRUCT, areaCode) == 144, "areaCode at 144");
static_assert(offsetof(USER_INFO_STRUCT, city) == 146, "city at 146");
static_assert(offsetof(USER_INFO_STRUCT, stateProvince) == 177, "stateProvince at 177");
static_assert(offsetof(USER_INFO_STRUCT, country) == 208, "country at 208");
static_assert(offsetof(USER_INFO_STRUCT, phone) == 239, "phone at 239");
static_assert(offsetof(USER_INFO_STRUCT, webPage) == 260, "webPage at 260");
static_assert(offsetof(USER_INFO_STRUCT, gender) == 336, "gender at 336");
static_assert(offsetof(USER_INFO_STRUCT, age) == 338, "age at 338");
static_assert(offsetof(USER_INFO_STRUCT, address) == 340, "address at 340");
static_assert(offsetof(USER_INFO_STRUCT, reserved) == 344, "reserved at 344");

static_assert(sizeof(SEARCH_INFO_STRUCT) == 128, "SEARCH_INFO_STRUCT is 128 bytes");
static_assert(offsetof(SEARCH_INFO_STRUCT, email) == 4, "email at 4");
static_assert(offsetof(SEARCH_INFO_STRUCT, nick) == 55, "nick at 55");
static_assert(offsetof(SEARCH_INFO_STRUCT, firstName) == 76, "firstName at 76");
static_assert(offsetof(SEARCH_INFO_STRUCT, lastName) == 102, "lastName at 102");

static_assert(sizeof(IP_INFO_STRUCT) == 8, "IP_INFO_STRUCT is 8 bytes");
static_assert(offsetof(IP_INFO_STRUCT, address) == 4, "address at 4");

static_assert(sizeof(LOGIN_STRUCT) == 16, "LOGIN_STRUCT is 16 bytes");
static_assert(offsetof(LOGIN_STRUCT, password) == 4, "password at 4");

static_assert(kLoginWithKeySize == sizeof(LOGIN_STRUCT) + kPeerKeySize, "a keyed login is the record and the key");
static_assert(kAddressWithKeySize == sizeof(IP_INFO_STRUCT) + kPeerKeySize, "a keyed answer is the record and the key");

static_assert(sizeof(BUILD_STRUCT) == 4, "BUILD_STRUCT is 4 bytes");

static_assert(sizeof(EVENT_PACKET_STRUCT) == 16, "EVENT_PACKET_STRUCT header is 16 bytes");
static_assert(offsetof(EVENT_PACKET_STRUCT, length) == 2, "length at 2");
static_assert(offsetof(EVENT_PACKET_STRUCT, sender) == 4, "sender at 4");
static_assert(offsetof(EVENT_PACKET_STRUCT, time) == 8, "time at 8");

static_assert(sizeof(EVENT_NOTICE_STRUCT) == 20, "EVENT_NOTICE_STRUCT is 20 bytes");
static_assert(offsetof(EVENT_NOTICE_STRUCT, length) == 2, "length at 2");
static_assert(offsetof(EVENT_NOTICE_STRUCT, sender) == 4, "sender at 4");
static_assert(offsetof(EVENT_NOTICE_STRUCT, time) == 8, "time at 8");
static_assert(offsetof(EVENT_NOTICE_STRUCT, unused) == 16, "unused at 16");

static_assert(sizeof(KEEP_MESSAGE_STRUCT) == 8, "KEEP_MESSAGE_STRUCT is 8 bytes");
static_assert(offsetof(KEEP_MESSAGE_STRUCT, ticket) == 4, "ticket at 4");
static_assert(sizeof(KEEP_ANSWER_STRUCT) == 9, "KEEP_ANSWER_STRUCT is 9 bytes");
static_assert(offsetof(KEEP_ANSWER_STRUCT, recipient) == 4, "recipient at 4");
static_assert(offsetof(KEEP_ANSWER_STRUCT, result) == 8, "result at 8");
