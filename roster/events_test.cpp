// Incoming events: queueing on the sender, temporary entries, the answer to a peer, the
// pending-message file across restarts, announcing, showing and destroying events, the log,
// and records that claim a listed contact but come from elsewhere.
#include <gtest/gtest.h>

#include "proto/event.h"
#include "roster/logfile.h"
#include "roster/test_fakes.h"

namespace {

using namespace rollo_test;

// Two different peer addresses. The contacts of EventRig are listed at kHome, so an event sent
// from kElse in the name of one of them comes from the wrong place.
constexpr uint32_t kHome = 0x0100007f;
constexpr uint32_t kElse = 0x0200007f;
constexpr uintptr_t kPeer = 900;

// Two contacts at the same known address, eve (5) added before bob (6). They keep that slot order
// until something sorts the list, although bob comes first by nickname; several tests depend on
// the difference.
struct EventRig : Rig {
  EventRig() {
    roster->AddUser(Member(5, "eve", kHome), true);
    roster->AddUser(Member(6, "bob", kHome), true);
  }
  // By default this is an event straight from a peer at the contacts' own address. A relayed event
  // is sent with stored set and, as it has no peer connection, with socket 0.
  void Send(const std::vector<uint8_t>& rec, uintptr_t socket = kPeer, uint32_t peer = kHome,
            bool stored = false) {
    roster->NewEvent(rec.data(), static_cast<int>(rec.size()), socket, peer, stored);
  }
  // A missing entry and an empty queue both give 0. Tests that must tell them apart also look at
  // Find or Order.
  size_t Pending(uint32_t n) { return Find(n) ? Find(n)->events.size() : 0; }
};

// The payload includes the ending zero byte, so "hello" makes 6 bytes and its whole record 22.
std::string Text(const char* s) { return std::string(s, strlen(s) + 1); }

TEST(NewEvent, MessageFromContactIsQueuedAnsweredLoggedAndFiled) {
  EventRig rig;
  rig.host.now = 5000;
  // The time 42 is the sender's own claim, chosen so that the checks below can see it replaced by
  // the arrival time.
  rig.Send(Record(PK_MESSAGE, 5, Text("hello"), 42));
  ASSERT_EQ(rig.Pending(5), 1u);
  const CEvent& e = *rig.Find(5)->events.front();
  EXPECT_EQ(e.socket, 0u);  // answered and closed
  EXPECT_NE(e.Time(), 42u);  // a peer's event gets the arrival time
  EXPECT_EQ(e.Time(), e.arrival);
  ASSERT_EQ(rig.host.writes.size(), 1u);
  // To a user who is not away, the answer to a message is a single zero byte; AwayReplies covers
  // the longer form.
  EXPECT_EQ(rig.host.writes[0].bytes, std::vector<uint8_t>{0});
  EXPECT_EQ(rig.host.writes[0].flags, 1);
  EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer});
  EXPECT_EQ(rig.host.sounds, std::vector<std::string>{".\\sounds\\msg.wav"});
  // Pending-message file and log.
  const auto file = rig.files.files[".\\data\\5.tmp"];
  // The file holds exactly size bytes. The extra zero that CEvent keeps behind the record belongs
  // to memory only and must not reach the disk, where it would shift the next header.
  EXPECT_EQ(file, std::vector<uint8_t>(e.record, e.record + e.size));
  const auto log = rig.files.files[".\\data\\5.clg"];
  const auto entries = rollo::ParseLogFile(log.data(), log.size());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].outgoing);
  EXPECT_EQ(entries[0].text, Text("hello"));
  EXPECT_EQ(rig.host.logAnnounced, 1);
}

// An away text is sent as exactly 250 bytes: the 300-byte file loses its last 50 and the 10-byte
// file is followed by 240 zeros. Status 400 and status 500 each read their own file, and without
// that file the answer falls back to the single zero byte.
TEST(NewEvent, AwayReplies) {
  struct Case {
    const char* what;
    uint16_t status;
    const char* file;
    size_t fileSize;
    std::vector<uint8_t> expected;  // empty: the 250-byte reply from the file, zero padded
    bool oneByte;
  } cases[] = {
      {"away, 300-byte text", 400, ".\\data\\away.msg", 300, {}, false},
      {"away, 10-byte text", 400, ".\\data\\away.msg", 10, {}, false},
      {"extended away", 500, ".\\data\\na.msg", 40, {}, false},
      {"away without its file", 400, nullptr, 0, {}, true},
      {"extended away reads na.msg only", 500, ".\\data\\away.msg", 40, {}, true},
      {"playing", 600, ".\\data\\away.msg", 40, {}, true},
      {"online", 300, ".\\data\\away.msg", 40, {}, true},
  };
  for (const auto& c : cases) {
    EventRig rig;
    rig.host.ownStatus = c.status;
    std::vector<uint8_t> text(c.fileSize);
    // Running letters, unlike one repeated byte, would reveal a reply that starts at the wrong
    // offset of the file.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
    if (c.file) rig.files.files[c.file] = text;
    rig.Send(Record(PK_MESSAGE, 5, Text("hi")));
    ASSERT_EQ(rig.host.writes.size(), 1u) << c.what;
    const Written& w = rig.host.writes[0];
    if (c.oneByte) {
      EXPECT_EQ(w.bytes, std::vector<uint8_t>{0}) << c.what;
      EXPECT_EQ(w.flags, 1) << c.what;
    } else {
      std::vector<uint8_t> expected(250, 0);
      // Both sizes limit the copy: 250 protects the buffer when the text has 300 bytes, and the
      // text's own size stops the read when it has 10.
      memcpy(expected.data(), text.data(), std::min<size_t>(250, text.size()));
      EXPECT_EQ(w.bytes, expected) << c.what;
      EXPECT_EQ(w.flags, 5) << c.what;
    }
    EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer}) << c.what;
  }
}

TEST(NewEvent, UnknownSenderGetsATemporaryEntry) {
  EventRig rig;
  rig.roster->Info(6, kHome, 300, false);  // an online contact, sorted to the top
  // Forgets what the status change caused, so that the counts of sounds, pings and requests below
  // belong to the message alone.
  rig.Clear();
  rig.Send(Record(PK_MESSAGE, 4321, Text("who am i")), kPeer, kElse);
  auto* t = rig.Find(4321);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->temporary);
  // With no information about the sender yet, the number in decimal serves as nickname.
  EXPECT_STREQ(t->info.nick, "4321");
  EXPECT_EQ(Get(t->info.address), kElse);
  // SortsBefore compares the temporary flag before the online state, which is why the stranger
  // stands above bob, who is online.
  EXPECT_EQ(rig.Order().front(), 4321u);
  EXPECT_EQ(rig.host.sounds.size(), 1u);
  ASSERT_EQ(rig.host.pings.size(), 1u);
  EXPECT_EQ(rig.host.pings[0].address, kElse);
  EXPECT_EQ(rig.host.requests, (std::vector<RequestSent>{{55, PK_INFO_REQUEST, 4321},
                                                         {55, PK_ADDRESS_REQUEST, 4321}}));
  // A second message from the same number (and place) joins the entry's queue.
  rig.Send(Record(PK_MESSAGE, 4321, Text("again")), kPeer + 1, kElse);
  EXPECT_EQ(rig.Pending(4321), 2u);
  // Eve, bob and one temporary entry: the second message must not have made another.
  EXPECT_EQ(rig.Order().size(), 3u);
}

// A relayed message differs from a peer's in two ways: its own time stays, because it was sent
// earlier than it arrived here, and nobody waits on a connection for an answer.
TEST(NewEvent, ServerMessageKeepsItsTimeGetsNoAnswerAndIsFiledAtOnce) {
  EventRig rig;
  rig.Send(Record(PK_MESSAGE, 5, Text("stored"), 4242), 0, 0, true);
  ASSERT_EQ(rig.Pending(5), 1u);
  const CEvent& e = *rig.Find(5)->events.front();
  EXPECT_EQ(e.Time(), 4242u);
  EXPECT_TRUE(rig.host.writes.empty());
  EXPECT_EQ(rig.host.sounds.size(), 1u);
  EXPECT_TRUE(rig.files.Has(".\\data\\5.clg"));
  // The server has already forgotten it: a crash now must not lose it.
  ASSERT_TRUE(rig.files.Has(".\\data\\5.tmp"));
  EXPECT_EQ(rig.files.files[".\\data\\5.tmp"], std::vector<uint8_t>(e.record, e.record + e.size));
  rig.Send(Record(PK_MESSAGE, 5, Text("peer")));
  const auto& file = rig.files.files[".\\data\\5.tmp"];
  // Every save writes the whole queue again, so the file must now hold the relayed message and the
  // peer's, not just the newer one.
  EXPECT_EQ(proto::ParseEventFile(file.data(), file.size()).size(), 2u);
}

TEST(NewEvent, ArrivedMessagesSurviveACrash) {
  // Each event is on disk when NewEvent returns; a new engine over the same files (nothing
  // unloaded, as after a crash) finds them all, in order.
  struct Case {
    const char* what;
    bool stored;
    uintptr_t socket;
    uint32_t sender;
  } cases[] = {
      {"relayed by the server", true, 0, 5},
      {"from a peer", false, kPeer, 5},
      {"from an unknown peer", false, kPeer, 4321},
  };
  for (const auto& c : cases) {
    EventRig rig;
    rig.Send(Record(PK_MESSAGE, c.sender, Text("first")), c.socket, kHome, c.stored);
    rig.Send(Record(PK_MESSAGE, c.sender, Text("second")), c.socket, kHome, c.stored);
    // The second engine shares the files while the first is still alive and has not been unloaded.
    // What it finds can therefore only have been written while the events arrived, not by a
    // destructor.
    rollo::CRoster after(&rig.host, &rig.files);
    after.Load();
    // Making the entry is what reads the pending file. For 4321, which was a temporary entry in
    // the first engine, the file is found by number all the same.
    after.AddUser(Member(c.sender, "x"), true);
    const auto& q = after.List().Find(c.sender)->events;
    ASSERT_EQ(q.size(), 2u) << c.what;
    // The text starts after the 16-byte header, and building the string stops at the zero byte
    // that ends it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(q[0]->record) + 16), "first") << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(q[1]->record) + 16), "second") << c.what;
    after.Unload(false);
  }
}

// Three events are queued but two come back, since BuildEventFile leaves the invitation out. The
// order of the messages must survive two rounds of unloading and loading.
TEST(NewEvent, PendingMessagesSurviveARestartWithoutSound) {
  EventRig rig;
  rig.Send(Record(PK_MESSAGE, 5, Text("one")));
  rig.Send(Record(PK_CHAT_INVITE, 5, "invitation"), kPeer + 1);
  rig.Send(Record(PK_MESSAGE, 5, Text("two")));
  rig.Restart();
  rig.Clear();
  rig.Restart();  // twice: the file written at the first unload is read again
  ASSERT_EQ(rig.Pending(5), 2u);
  const auto& q = rig.Find(5)->events;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(q[0]->record) + 16), "one");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(q[1]->record) + 16), "two");
  // Restored messages were already announced when they arrived, so loading them plays nothing.
  EXPECT_TRUE(rig.host.sounds.empty());
  // Loaded into memory and still on disk: a crash now loses nothing.
  ASSERT_TRUE(rig.files.Has(".\\data\\5.tmp"));
  {
    const auto& kept = rig.files.files[".\\data\\5.tmp"];
    EXPECT_EQ(proto::ParseEventFile(kept.data(), kept.size()).size(), 2u);
  }
  EXPECT_TRUE(rig.roster->DoNextEvent());
  const auto& file = rig.files.files[".\\data\\5.tmp"];
  // Taking "one" out of the queue rewrites the file at once. Otherwise a restart would show that
  // message a second time.
  EXPECT_EQ(proto::ParseEventFile(file.data(), file.size()).size(), 1u);
  // An event that was handed out no longer belongs to the queue; it lives until KillEvent is
  // called for it.
  rig.roster->KillEvent(rig.host.shown.at(0).event);
}

TEST(NewEvent, RecordsFiledUnderAnotherNumberAreNotLoaded) {
  // The rig is not started yet, because the prepared file has to be in place before the entry for
  // 5 is made.
  Rig rig(false);
  const auto mine = Record(PK_MESSAGE, 5, Text("mine"));
  const auto other = Record(PK_MESSAGE, 6, Text("not mine"));
  // The foreign record comes first, so the loader has to step over it and go on. Giving up at the
  // first mismatch would lose the contact's own message.
  std::vector<uint8_t> file = other;
  file.insert(file.end(), mine.begin(), mine.end());
  rig.files.files[".\\data\\5.tmp"] = file;
  rig.Start();
  rig.roster->AddUser(Member(5, "eve"), true);
  ASSERT_EQ(rig.Find(5)->events.size(), 1u);
  EXPECT_EQ(rig.Find(5)->events.front()->Sender(), 5u);
}

// The size is given apart from the bytes, so a record can be cut without changing its contents.
// The good record has 22 bytes: with 21 the header still claims 6 payload bytes but only 5 are
// there, and with 10 not even the header is complete.
TEST(NewEvent, BadRecordsAreDroppedAndTheirConnectionClosed) {
  EventRig rig;
  const auto good = Record(PK_MESSAGE, 5, Text("hello"));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int size;
  } cases[] = {
      {"payload cut short", good, static_cast<int>(good.size()) - 1},
      {"header only partly", good, 10},
      {"negative size", good, -1},
  };
  for (const auto& c : cases) {
    rig.Clear();
    rig.roster->NewEvent(c.bytes.data(), c.size, kPeer, kHome, false);
    EXPECT_EQ(rig.Pending(5), 0u) << c.what;
    // A rejected record must still release its connection, or the peer's socket would stay open
    // with no event to own it.
    EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer}) << c.what;
    EXPECT_TRUE(rig.host.writes.empty()) << c.what;
  }
  // Null data with a plausible size and no connection must be refused before anything is read.
  rig.roster->NewEvent(nullptr, 100, 0, kHome, false);
  EXPECT_EQ(rig.Pending(5), 0u);
}

TEST(NewEvent, BytesAfterTheRecordAreNotKept) {
  EventRig rig;
  auto rec = Record(PK_CHAT_INVITE, 5, "abc");
  rec.resize(rec.size() + 50, 0xEE);
  rig.Send(rec);
  ASSERT_EQ(rig.Pending(5), 1u);
  // 16 header bytes and the 3 of "abc"; the 50 filler bytes lie beyond the length that the header
  // states.
  EXPECT_EQ(rig.Find(5)->events.front()->size, 19u);
  EXPECT_EQ(rig.Find(5)->events.front()->socket, kPeer);  // kept open for the chat library
  EXPECT_TRUE(rig.host.closed.empty());
  EXPECT_TRUE(rig.host.writes.empty());
}

// ParseEventFile stops at a record whose length exceeds its limit and drops everything behind it.
// Text is therefore cut on arrival to what the file can hold, and the queue, the file and the log
// must all agree on the same cut.
TEST(NewEvent, LongMessagesKeepTheTextTheirFileCanHold) {
  const std::string longest(kMessageMaxText, 'm');
  struct Case {
    const char* what;
    std::string payload;
    std::string kept;  // the payload as queued, filed, logged and read back after a restart
  } cases[] = {
      {"the longest text with its end byte arrives whole", longest + '\0', longest},
      {"the longest text without an end byte", longest, longest},
      {"one character more is cut to the longest", longest + "x" + '\0', longest},
      {"far longer is cut to the longest", std::string(2030, 'm'), longest},
      {"short text with bytes after its end", "short" + std::string(1, '\0') + std::string(2100, 'z'),
       "short" + std::string(1, '\0')},
      {"a shorter text is kept as sent", Text("hello"), Text("hello")},
  };
  for (const auto& c : cases) {
    EventRig rig;
    rig.Send(Record(PK_MESSAGE, 5, c.payload));
    ASSERT_EQ(rig.Pending(5), 1u) << c.what;
    {
      // The reference is confined to this block because the restart below replaces the entry and
      // its events.
      const CEvent& e = *rig.Find(5)->events.front();
      EXPECT_EQ(e.Length(), c.kept.size()) << c.what;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(e.record) + 16, e.Length()), c.kept) << c.what;
      // A text of the longest length carries no end byte of its own, so readers depend on the zero
      // that CEvent places at index size.
      EXPECT_EQ(e.record[e.size], 0) << c.what << ": text readers find an end";
    }
    const auto& log = rig.files.files[".\\data\\5.clg"];
    const auto entries = rollo::ParseLogFile(log.data(), log.size());
    ASSERT_EQ(entries.size(), 1u) << c.what;
    EXPECT_EQ(entries[0].text, c.kept) << c.what;
    rig.Restart();
    ASSERT_EQ(rig.Pending(5), 1u) << c.what;
    const CEvent& back = *rig.Find(5)->events.front();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.record) + 16, back.Length()), c.kept) << c.what;
  }
}

TEST(NewEvent, GameInformationRequest) {
  EventRig rig;
  rig.Send(Record(PK_GAME_INFO_REQUEST, 5, ""));
  EXPECT_TRUE(rig.host.writes.empty());  // in no game: nothing written
  EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer});
  rig.Clear();
  rig.host.haveGame = true;
  strcpy(rig.host.game.serverName, "frag fest");
  rig.Send(Record(PK_GAME_INFO_REQUEST, 5, ""));
  ASSERT_EQ(rig.host.writes.size(), 1u);
  EXPECT_EQ(rig.host.writes[0].bytes.size(), 320u);
  EXPECT_EQ(rig.host.writes[0].flags, 5);
  // The reply is the raw game structure, so its 320 bytes must match those of the host's copy one
  // by one.
  EXPECT_EQ(memcmp(rig.host.writes[0].bytes.data(), &rig.host.game, 320), 0);
  EXPECT_EQ(rig.Pending(5), 0u);  // never queued
  rig.Clear();
  // All bits set is the value of an invalid Winsock socket; it stands for no connection, so there
  // is nothing to close.
  rig.Send(Record(PK_GAME_INFO_REQUEST, 5, ""), ~static_cast<uintptr_t>(0));
  EXPECT_TRUE(rig.host.closed.empty());
}

// --- Records that claim to be a listed contact's -----------------------------------------------

TEST(Spoofing, PeerEventFromElsewhereIsNotTheContacts) {
  // A listed number counts only together with the address known for it. The mismatch costs the
  // sender its connection and leaves no trace in the queue, the log or the file, but it does make
  // the engine ask the server whether the contact has moved.
  EventRig rig;
  rig.roster->IPInfo(5, kHome);  // address known, no request outstanding
  rig.Clear();
  rig.Send(Record(PK_MESSAGE, 5, Text("trust me")), kPeer, kElse);
  EXPECT_EQ(rig.Pending(5), 0u);
  EXPECT_EQ(rig.Order().size(), 2u);  // no entry made for it either
  EXPECT_TRUE(rig.host.writes.empty());
  EXPECT_TRUE(rig.host.sounds.empty());
  EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer});
  EXPECT_FALSE(rig.files.Has(".\\data\\5.clg"));
  EXPECT_FALSE(rig.files.Has(".\\data\\5.tmp"));
  EXPECT_EQ(rig.host.requests, (std::vector<RequestSent>{{55, PK_ADDRESS_REQUEST, 5}}));
  // The new address is not known yet, so the ping is put off until the server's answer arrives.
  EXPECT_TRUE(rig.Find(5)->pingWhenAddressKnown);
  // Once the server confirms the new place, the contact's events from there count.
  rig.roster->IPInfo(5, kElse);
  rig.Send(Record(PK_MESSAGE, 5, Text("really me")), kPeer, kElse);
  EXPECT_EQ(rig.Pending(5), 1u);
}

TEST(Spoofing, RelayedEventsAreTheServersWord) {
  EventRig rig;
  // The address differs from the contact's on purpose: for an event relayed by the server it is
  // not compared.
  rig.Send(Record(PK_SYSTEM_MESSAGE, 5, Text("relayed")), 0, kElse, true);
  EXPECT_EQ(rig.Pending(5), 1u);
  EXPECT_EQ(rig.host.sounds, std::vector<std::string>{".\\sounds\\sys.wav"});
}

// The unknown address and the peer address are both 0 here. Equal zeros must not pass for a match,
// or each contact without an address would accept such an event.
TEST(Spoofing, ContactWithoutKnownAddressAcceptsNoPeerEvent) {
  Rig rig;
  rig.roster->AddUser(Member(5, "eve", 0), true);
  // The temporary record lives until the end of the whole statement, so its data pointer stays
  // valid during the call. The size 17 is the header and one payload byte.
  rig.roster->NewEvent(Record(PK_CHAT_INVITE, 5, "x").data(), 17, kPeer, 0, false);
  EXPECT_EQ(rig.Find(5)->events.size(), 0u);
  EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer});
}

// --- Announcing --------------------------------------------------------------------------------

TEST(EventIcon, NothingPendingLeavesTheBuffers) {
  EventRig rig;
  char icon[100] = "untouched";
  char caption[64] = "as it was";
  // The caller may go on using its old icon and caption, so a false result must not touch either
  // buffer.
  EXPECT_FALSE(rig.roster->EventIcon(true, icon, caption));
  EXPECT_STREQ(icon, "untouched");
  EXPECT_STREQ(caption, "as it was");
}

TEST(EventIcon, OldestEventAndItsSender) {
  struct Case {
    uint16_t type;
    const char* icon;
    const char* caption;
  } cases[] = {
      {PK_MESSAGE, "Msg", "(Message from eve)"},
      {PK_CHAT_INVITE, "Chat", "(Chat Invitation from eve)"},
      {PK_FILE_OFFER, "File", "(Files offered by eve)"},
      {PK_SYSTEM_MESSAGE, "System", "(System Message from eve)"},
      {4000, "Blank", "as it was"},
  };
  for (const auto& c : cases) {
    EventRig rig;
    rig.Send(Record(c.type, 5, "x"), 0);
    // If the choice followed nicknames instead of arrival, bob's offer would be announced in place
    // of eve's event.
    rig.Send(Record(PK_FILE_OFFER, 6, "x"), 0);  // later, though bob sorts first
    char icon[100] = "";
    char caption[64] = "as it was";
    EXPECT_TRUE(rig.roster->EventIcon(true, icon, caption));
    EXPECT_STREQ(icon, c.icon);
    EXPECT_STREQ(caption, c.caption);
  }
}

// The words before the nickname take 21 characters here, more than in the other captions with a
// sender. Together with the nickname, the closing parenthesis and the end byte they must fit in 64
// bytes.
TEST(EventIcon, CaptionFitsWithTheLongestNickname) {
  Rig rig;
  rig.roster->AddUser(Member(5, "nnnnnnnnnnnnnnnnnnnn", kHome), true);
  rig.roster->NewEvent(Record(PK_SYSTEM_MESSAGE, 5, "x").data(), 17, 0, 0, true);
  char icon[100];
  char caption[64];
  ASSERT_TRUE(rig.roster->EventIcon(false, icon, caption));
  EXPECT_STREQ(caption, "(System Message from nnnnnnnnnnnnnnnnnnnn)");
}

TEST(EventIcon, ShownRowsWithEventsBlink) {
  EventRig rig;
  // The first row covers 100 to 120 and the second 121 to 141, which is exactly the pane's bottom.
  rig.roster->SetPane({10, 100, 210, 141}, 0);  // room for two rows
  rig.Send(Record(PK_MESSAGE, 6, Text("b")), 0, kHome, true);
  rig.Clear();
  char icon[100], caption[64];
  // The first argument is the phase of the blinking: true lights the icons of shown rows with
  // events, false puts them out again.
  ASSERT_TRUE(rig.roster->EventIcon(true, icon, caption));
  EXPECT_TRUE(rig.Find(6)->blink);
  EXPECT_FALSE(rig.Find(5)->blink);
  // Slot order 5, 6: bob's row is the second one.
  ASSERT_EQ(rig.host.invalidated.size(), 1u);
  const PaneRect r = rig.host.invalidated[0];
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 121);
  // Only the 25 pixels at the left of the row, from 10 to 35, are repainted, not its full width.
  EXPECT_EQ(r.right, 35);
  EXPECT_EQ(r.bottom, 141);
  ASSERT_TRUE(rig.roster->EventIcon(false, icon, caption));
  EXPECT_FALSE(rig.Find(6)->blink);
}

TEST(EventIcon, RowRepaintedOnceWhenItsLastEventIsTaken) {
  EventRig rig;
  rig.roster->SetPane({10, 100, 210, 141}, 0);
  rig.Send(Record(PK_MESSAGE, 6, Text("b")), 0, kHome, true);
  char icon[100], caption[64];
  ASSERT_TRUE(rig.roster->EventIcon(true, icon, caption));
  // The event is taken while blink is set. The next EventIcon call has nothing to announce, yet it
  // must notice the lit row and clear it.
  ASSERT_TRUE(rig.roster->DoNextEvent());
  rig.Clear();
  // Shown while its icon was lit: the row must be drawn again without it.
  EXPECT_FALSE(rig.roster->EventIcon(false, icon, caption));
  ASSERT_EQ(rig.host.invalidated.size(), 1u);
  EXPECT_EQ(rig.host.invalidated[0].top, 121);
  EXPECT_FALSE(rig.Find(6)->blink);
  rig.Clear();
  EXPECT_FALSE(rig.roster->EventIcon(true, icon, caption));
  EXPECT_TRUE(rig.host.invalidated.empty()) << "only once";
  rig.roster->KillEvent(rig.host.shown[0].event);
}

// --- Invitations and offers hold their peer's connection: bounded ------------------------------

TEST(PeerEvents, OneInvitationAndOneOfferWaitPerSender) {
  EventRig rig;
  rig.Send(Record(PK_CHAT_INVITE, 5, "one"), kPeer + 1);
  rig.Send(Record(PK_CHAT_INVITE, 5, "two"), kPeer + 2);
  rig.Send(Record(PK_FILE_OFFER, 5, "files"), kPeer + 3);
  EXPECT_EQ(rig.Pending(5), 2u);
  EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer + 2}) << "the second invitation is turned away";
}

TEST(PeerEvents, AFloodFromManyClaimedSendersIsBounded) {
  EventRig rig;
  // Strangers' own share set wide, so that this bound is the one reached.
  rig.host.privacy.strangerQueue = rig.host.privacy.strangersPerMinute = 1000;
  // Each invitation claims another sender, so the limit for one sender never applies and the total
  // is what stops the last 10.
  for (uint32_t n = 0; n < rollo::kMaxPeerEvents + 10; ++n) {
    rig.Send(Record(PK_CHAT_INVITE, 10000 + n, "hi"), kPeer + n, kElse);
  }
  EXPECT_EQ(rig.host.closed.size(), 10u);
  // Messages are not held back by it.
  rig.Send(Record(PK_MESSAGE, 5, Text("still here")), 7);
  EXPECT_EQ(rig.Pending(5), 1u);
}

// --- Showing and destroying --------------------------------------------------------------------

TEST(DoNextEvent, TheSystemButtonShowsOnlyTheServersOwnEvents) {
  EventRig rig;
  rig.Send(Record(PK_MESSAGE, 5, Text("from eve")), 0, kHome, true);
  rig.Clear();
  EXPECT_FALSE(rig.roster->DoNextSystemEvent()) << "a contact's message is not the server's";
  rig.Send(Record(PK_SYSTEM_MESSAGE, 0, Text("from the server")), 0, kHome, true);
  rig.Clear();
  ASSERT_TRUE(rig.roster->DoNextSystemEvent());
  ASSERT_EQ(rig.host.shown.size(), 1u);
  EXPECT_EQ(rig.host.shown[0].kind, PK_SYSTEM_MESSAGE);
  EXPECT_FALSE(rig.roster->DoNextSystemEvent());
  EXPECT_EQ(rig.Pending(5), 1u);
  for (const Shown& s : rig.host.shown) rig.roster->KillEvent(s.event);
}

// The order follows the list and not the arrival: eve's message and offer are shown first, then
// bob's invitation, although that arrived before them. Within one queue the older event goes
// first.
TEST(DoNextEvent, HandsEventsToTheirComponentsInListOrder) {
  EventRig rig;
  rig.roster->Info(5, kHome, 400, false);  // eve online, first in order
  rig.Send(Record(PK_CHAT_INVITE, 6, "chat"), kPeer + 6);
  rig.Send(Record(PK_MESSAGE, 5, Text("msg")));
  rig.Send(Record(PK_FILE_OFFER, 5, "offer"), kPeer + 5);
  rig.Send(Record(4000, 6, "odd"), 0);
  rig.Clear();

  ASSERT_TRUE(rig.roster->DoNextEvent());
  ASSERT_EQ(rig.host.shown.size(), 1u);
  {
    const Shown& s = rig.host.shown[0];
    EXPECT_EQ(s.kind, PK_MESSAGE);
    GOT_MSG_INFO_STRUCT info;
    ASSERT_EQ(s.info.size(), sizeof info);
    // The host recorded the structure as plain bytes; copying them into a variable avoids reading
    // fields at an unsuitable alignment.
    memcpy(&info, s.info.data(), sizeof info);
    EXPECT_EQ(Get(info.event), s.event);
    EXPECT_EQ(Get(info.sender.number), 5u);
    EXPECT_STREQ(info.sender.nick, "eve");
    EXPECT_EQ(Get(info.status), 400);
    EXPECT_EQ(Get(info.ownNumber), 777u);
    EXPECT_EQ(Get(info.hostWindow), reinterpret_cast<void*>(0x1234));
    // The connection was closed when the message was answered, so the message window gets none.
    EXPECT_EQ(Get(info.socket), 0u);
    // The packet pointer leads into the event's own record, so it is valid only until KillEvent
    // destroys that event.
    EXPECT_EQ(Get(info.packet), s.event->record);
  }
  ASSERT_TRUE(rig.roster->DoNextEvent());
  {
    const Shown& s = rig.host.shown[1];
    EXPECT_EQ(s.kind, PK_FILE_OFFER);
    GOT_CHAT_INFO_STRUCT info;
    memcpy(&info, s.info.data(), sizeof info);
    // Unlike a message, an offer is passed on without its event pointer but with the open socket,
    // which the receiver needs to answer the peer.
    EXPECT_EQ(Get(info.event), nullptr);
    EXPECT_EQ(Get(info.socket), kPeer + 5);
    EXPECT_EQ(Get(info.packet), s.event->record);
  }
  ASSERT_TRUE(rig.roster->DoNextEvent());
  EXPECT_EQ(rig.host.shown[2].kind, PK_CHAT_INVITE);
  // The result is true although nothing is shown, because the event was dealt with and removed.
  ASSERT_TRUE(rig.roster->DoNextEvent());  // unknown type: destroyed, shown nowhere
  EXPECT_EQ(rig.host.shown.size(), 3u);
  EXPECT_FALSE(rig.roster->DoNextEvent());
  for (const Shown& s : rig.host.shown) rig.roster->KillEvent(s.event);
}

// The flag has to be taken from the connection on arrival, since the message's socket is already
// closed and set to 0 by the time it is shown.
TEST(DoNextEvent, AMessageShowsWhetherItsConnectionWasEncrypted) {
  const struct Case {
    const char* name;
    uintptr_t socket;
    bool stored;
    uint16_t secured;
  } cases[] = {
      {"encrypted peer connection", kPeer, false, 1},
      {"peer connection in clear", kPeer + 1, false, 0},
      {"relayed by the server", 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRig rig;
    // The fake host reports just this socket as encrypted; the case on kPeer + 1 must therefore
    // give 0.
    rig.host.secured = {kPeer};
    rig.Send(Record(PK_MESSAGE, 5, Text("hi")), c.socket, c.stored ? 0 : kHome, c.stored);
    ASSERT_TRUE(rig.roster->DoNextEvent());
    ASSERT_EQ(rig.host.shown.size(), 1u);
    GOT_MSG_INFO_STRUCT info;
    memcpy(&info, rig.host.shown[0].info.data(), sizeof info);
    EXPECT_EQ(Get(info.secured), c.secured);
    rig.roster->KillEvent(rig.host.shown[0].event);
  }
}

// A message that cannot be shown must remain both in the queue and on disk, so that a later call
// can still show it.
TEST(DoNextEvent, WithoutItsComponentTheEventStaysPending) {
  EventRig rig;
  rig.Send(Record(PK_MESSAGE, 5, Text("keep me")));
  rig.host.displayPresent = false;
  EXPECT_FALSE(rig.roster->DoNextEvent());
  EXPECT_EQ(rig.Pending(5), 1u);
  EXPECT_TRUE(rig.files.Has(".\\data\\5.tmp"));
  rig.host.displayPresent = true;
  EXPECT_TRUE(rig.roster->DoNextEvent());
  EXPECT_EQ(rig.Pending(5), 0u);
  // Saving an empty queue stores no bytes, and the store then keeps no file at all.
  EXPECT_FALSE(rig.files.Has(".\\data\\5.tmp"));
  rig.roster->KillEvent(rig.host.shown[0].event);
}

// An invitation that cannot be shown would otherwise stand at the head of the list and block all
// that follows. It is dropped with its connection, and the same call goes on to the next event
// that has a window.
TEST(DoNextEvent, UnshowableInvitationOrOfferIsDroppedAndTheNextEventShown) {
  for (const uint16_t type : {PK_CHAT_INVITE, PK_FILE_OFFER}) {
    EventRig rig;
    rig.host.chatPresent = false;  // no chat library yet
    // An unknown peer's entry sorts first, ahead of the contact's message.
    rig.Send(Record(type, 4321, "come"), kPeer + 1, kElse);
    rig.Send(Record(PK_MESSAGE, 5, Text("hello")), kPeer + 2);
    rig.Clear();
    ASSERT_EQ(rig.Order().front(), 4321u) << type;

    ASSERT_TRUE(rig.roster->DoNextEvent()) << type;
    // One call did both steps: the invitation is gone and the message is shown.
    ASSERT_EQ(rig.host.shown.size(), 1u) << type;
    EXPECT_EQ(rig.host.shown[0].kind, PK_MESSAGE) << type;
    EXPECT_EQ(rig.Pending(4321), 0u) << type;
    EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer + 1}) << type << ": the peer is let go";
    // Nothing left: the tray stops blinking and the next call says so.
    char icon[100], caption[64];
    EXPECT_FALSE(rig.roster->EventIcon(true, icon, caption)) << type;
    EXPECT_FALSE(rig.roster->DoNextEvent()) << type;
    rig.roster->KillEvent(rig.host.shown[0].event);
  }
}

TEST(DoNextEvent, UnshowableInvitationAloneIsDropped) {
  EventRig rig;
  rig.host.chatPresent = false;
  rig.Send(Record(PK_CHAT_INVITE, 5, "come"), kPeer);
  // The queue did change, but the result tells whether an event was handled for the user, and here
  // none was left.
  EXPECT_FALSE(rig.roster->DoNextEvent());
  EXPECT_EQ(rig.Pending(5), 0u);
  EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer});
}

// Messages without a window are passed over, not removed. Eve's two messages are skipped to reach
// her invitation, and bob's system message to reach his offer.
TEST(DoNextEvent, UnshowableMessagesStayInOrderAndDoNotBlockWhatFollows) {
  EventRig rig;
  rig.host.displayPresent = false;  // no message window
  rig.Send(Record(PK_MESSAGE, 5, Text("one")), 0, kHome, true);
  rig.Send(Record(PK_MESSAGE, 5, Text("two")), 0, kHome, true);
  rig.Send(Record(PK_CHAT_INVITE, 5, "chat"), kPeer + 5);
  rig.Send(Record(PK_SYSTEM_MESSAGE, 6, Text("sys")), 0, kHome, true);
  rig.Send(Record(PK_FILE_OFFER, 6, "offer"), kPeer + 6);
  rig.Clear();

  ASSERT_TRUE(rig.roster->DoNextEvent());
  ASSERT_TRUE(rig.roster->DoNextEvent());
  ASSERT_EQ(rig.host.shown.size(), 2u);
  EXPECT_EQ(rig.host.shown[0].kind, PK_CHAT_INVITE);
  EXPECT_EQ(rig.host.shown[1].kind, PK_FILE_OFFER);
  EXPECT_FALSE(rig.roster->DoNextEvent());  // only the messages are left, and no window
  // Both the invitation and the offer were handed over, so their connections stay open for the
  // receiver.
  EXPECT_TRUE(rig.host.closed.empty());
  // Kept, in their order, in memory and on disk.
  ASSERT_EQ(rig.Pending(5), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rig.Find(5)->events[0]->record) + 16), "one");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rig.Find(5)->events[1]->record) + 16), "two");
  const auto& file = rig.files.files[".\\data\\5.tmp"];
  const auto records = proto::ParseEventFile(file.data(), file.size());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].data()) + 16), "one");
  EXPECT_EQ(rig.Pending(6), 1u);

  rig.host.displayPresent = true;
  // The three calls show "one", "two" and bob's system message, which brings the total from 2 to
  // 5.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.roster->DoNextEvent());
  EXPECT_FALSE(rig.roster->DoNextEvent());
  ASSERT_EQ(rig.host.shown.size(), 5u);
  EXPECT_EQ(rig.host.shown[2].kind, PK_MESSAGE);
  EXPECT_EQ(rig.host.shown[4].kind, PK_SYSTEM_MESSAGE);
  for (const Shown& s : rig.host.shown) rig.roster->KillEvent(s.event);
}

// A click on a row concerns that contact alone. Dropping the invitation leads on to bob's own
// message and must not reach over to eve's queue, although she stands earlier in the list.
TEST(UserEvent, UnshowableInvitationGivesWayToTheContactsNextEvent) {
  EventRig rig;
  rig.host.chatPresent = false;
  rig.Send(Record(PK_CHAT_INVITE, 6, "chat"), kPeer);
  rig.Send(Record(PK_MESSAGE, 6, Text("msg")), kPeer + 1);
  rig.Send(Record(PK_MESSAGE, 5, Text("other")), kPeer + 2);
  {
    // The entry is changed under the roster's lock, and the block releases it before UserEvent is
    // called.
    std::lock_guard<std::mutex> hold(rig.roster->Lock());
    rig.Find(6)->hover = true;
  }
  rig.roster->UserEvent();
  ASSERT_EQ(rig.host.shown.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rig.host.shown[0].event->record) + 16), "msg");
  EXPECT_EQ(rig.Pending(6), 0u);
  EXPECT_EQ(rig.Pending(5), 1u);  // another contact's event is not this row's to show
  rig.roster->KillEvent(rig.host.shown[0].event);
}

// After the first call the pointer is dangling, so KillEvent may only compare it with the events
// it handed out and must not read through it. The address of a local variable tests the same rule
// with memory that was never an event.
TEST(KillEvent, OnlyHandedOutEventsOnce) {
  EventRig rig;
  rig.Send(Record(PK_MESSAGE, 5, Text("x")));
  ASSERT_TRUE(rig.roster->DoNextEvent());
  CEvent* e = rig.host.shown[0].event;
  rig.roster->KillEvent(e);
  rig.roster->KillEvent(e);  // a second kill must not free it again
  rig.roster->KillEvent(nullptr);
  int local = 0;
  rig.roster->KillEvent(&local);  // not ours: left alone
}

// The same click means three things in turn: show what is pending, else open the information of
// the game being played, else write a message. Statuses 600 and 615 lead to the game dialog, while
// 605 falls through to the message.
TEST(UserEvent, PendingEventThenGameThenMessage) {
  EventRig rig;
  rig.Send(Record(PK_MESSAGE, 6, Text("x")));
  rig.Clear();
  rig.roster->UserEvent();  // nobody under the pointer
  EXPECT_TRUE(rig.host.shown.empty());
  {
    std::lock_guard<std::mutex> hold(rig.roster->Lock());
    rig.Find(6)->hover = true;
  }
  rig.roster->UserEvent();
  ASSERT_EQ(rig.host.shown.size(), 1u);
  rig.roster->KillEvent(rig.host.shown[0].event);
  rig.roster->UserEvent();  // nothing pending: a message to the contact
  ASSERT_EQ(rig.host.composed.size(), 1u);
  EXPECT_EQ(rig.host.composed[0].number, 6u);
  rig.roster->Info(6, kHome, 600, false);
  rig.roster->UserEvent();  // playing: the game information instead of a message window
  EXPECT_EQ(rig.host.composed.size(), 1u);
  rig.roster->Info(6, kHome, 615, false);
  rig.roster->UserEvent();
  rig.roster->Info(6, kHome, 605, false);
  rig.roster->UserEvent();  // Quake has no game information: a message again
  EXPECT_EQ(rig.host.composed.size(), 2u);
  using Opened = rollo_test::FakeHost::GameDialogOpened;
  EXPECT_EQ(rig.host.gameDialogs, (std::vector<Opened>{{6, 600}, {6, 615}}));
}

// The log's name uses the member number as a signed value: 0x80000001 is 2147483649, which less
// 4294967296 gives -2147483647. Code that looks for the file must format the number the same way.
TEST(LogMsg, AppendsOneRecordPerMessage) {
  Rig rig;
  rig.host.now = 99;
  // The length 4 counts the ending zero byte, which is logged as part of the text.
  rig.roster->LogMsg(Member(0x80000001u, "x"), "out", 4, true);
  rig.roster->LogMsg(Member(0x80000001u, "x"), "in", 3, false);
  const auto& log = rig.files.files[".\\data\\-2147483647.clg"];
  const auto entries = rollo::ParseLogFile(log.data(), log.size());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].outgoing);
  EXPECT_EQ(entries[0].time, 99u);
  EXPECT_EQ(entries[1].text, Text("in"));
  EXPECT_EQ(rig.host.logAnnounced, 2);
  rig.files.failWrites = true;  // lost silently, still announced
  rig.roster->LogMsg(Member(1, "x"), "z", 2, true);
  EXPECT_EQ(rig.host.logAnnounced, 3);
}

}  // namespace

// --- The server's own events (sender 0) --------------------------------------------------------

namespace {

// Runs the ping loop on this thread for two rounds and a half.
void RunPingRounds(Rig& rig) {
  const uint32_t start = rig.host.ticks;
  // PingLoop runs on the calling thread and would not return by itself, so the stop request has to
  // come from inside its sleep. The unsigned difference stays right even if the tick counter
  // wraps.
  rig.host.onSleep = [&rig, start] {
    if (rig.host.ticks - start >= 150000) rig.roster->StopPingThread();
  };
  ASSERT_TRUE(rig.roster->BeginPingThread());
  rig.roster->PingLoop();
  // The hook refers to a local variable of the caller and would stop any later loop, so it is
  // removed.
  rig.host.onSleep = nullptr;
}

}  // namespace

// Sender 0 has an entry of its own outside the list. It is therefore announced and shown like a
// contact, yet Find and Order do not know it and nothing pings it or asks about it.
TEST(ServerEvents, ComeFromTheServerWhichIsNeverTreatedAsAMember) {
  EventRig rig;
  rig.Send(Record(PK_SYSTEM_MESSAGE, 0, Text("maintenance at noon")), 0, 0, true);
  EXPECT_EQ(rig.Find(0), nullptr) << "no temporary contact 0";
  EXPECT_EQ(rig.Order().size(), 2u);
  EXPECT_EQ(rig.host.sounds, std::vector<std::string>{".\\sounds\\sys.wav"});
  char icon[100], caption[64] = "";
  ASSERT_TRUE(rig.roster->EventIcon(true, icon, caption));
  EXPECT_STREQ(icon, "System");
  EXPECT_STREQ(caption, "(System Message from KAV Server)");

  // Neither the arrival, a ping round nor a refresh pings it or asks the server about it.
  rig.roster->RefreshIP(88);
  RunPingRounds(rig);
  for (const auto& p : rig.host.pings) EXPECT_NE(p.to, 0u);
  for (const auto& r : rig.host.requests) EXPECT_NE(r.number, 0u) << r.type;
  // Without this check the two loops above would also pass if no ping had been sent at all.
  EXPECT_FALSE(rig.host.pings.empty());  // the contacts were pinged

  ASSERT_TRUE(rig.roster->DoNextEvent());
  ASSERT_EQ(rig.host.shown.size(), 1u);
  GOT_MSG_INFO_STRUCT info;
  memcpy(&info, rig.host.shown[0].info.data(), sizeof info);
  EXPECT_EQ(Get(info.sender.number), 0u);
  EXPECT_STREQ(info.sender.nick, "KAV Server");
  EXPECT_FALSE(rig.roster->EventIcon(true, icon, caption));
  rig.roster->KillEvent(rig.host.shown[0].event);
}

TEST(ServerEvents, AreShownBeforeAnyContactsAndKeptAcrossARestart) {
  EventRig rig;
  rig.Send(Record(PK_MESSAGE, 4321, Text("stranger")), kPeer, kElse);  // sorted first
  rig.Send(Record(PK_MESSAGE, 0, Text("from the server")), 0, 0, true);
  rig.Restart();
  // The server's entry exists right after the restart with its message loaded, whereas the
  // stranger's message comes back only when the number is added again.
  ASSERT_NE(rig.roster->ServerEntry(), nullptr);
  EXPECT_EQ(rig.roster->ServerEntry()->events.size(), 1u);
  rig.roster->AddUser(Member(4321, "stranger", kElse), true);
  ASSERT_TRUE(rig.roster->DoNextEvent());
  ASSERT_TRUE(rig.roster->DoNextEvent());
  ASSERT_EQ(rig.host.shown.size(), 2u);
  // The stranger's message arrived earlier, but the server's queue is looked at before the list.
  EXPECT_EQ(rig.host.shown[0].event->Sender(), 0u);
  EXPECT_EQ(rig.host.shown[1].event->Sender(), 4321u);
  for (const Shown& s : rig.host.shown) rig.roster->KillEvent(s.event);
}

TEST(ServerEvents, NobodyElseSpeaksAsTheServerOrJoinsTheListAsIt) {
  EventRig rig;
  // Number 0 is accepted only in a relayed event. Coming from a peer connection, it is closed
  // without an answer and queued nowhere.
  rig.Send(Record(PK_MESSAGE, 0, Text("I am the server")), kPeer, kElse, false);
  EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer});
  EXPECT_TRUE(rig.host.writes.empty());
  EXPECT_TRUE(rig.host.sounds.empty());
  EXPECT_TRUE(rig.roster->ServerEntry()->events.empty());
  EXPECT_EQ(rig.Find(0), nullptr);
  // Adding number 0 must do nothing, or the server would appear as a contact to be pinged and
  // asked about.
  rig.roster->AddUser(Member(0, "zero"), false);
  EXPECT_EQ(rig.Find(0), nullptr);
  EXPECT_TRUE(rig.host.pings.empty());
  EXPECT_TRUE(rig.host.requests.empty());
}
