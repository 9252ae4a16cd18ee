// Native tests of the transfer engine against the in-memory host, under the sanitizers: each
// side driven packet by packet (in order, out of order, repeated, hostile), the sender's queue
// against a peer that stops reading, the figures, and two engines wired to each other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/bytes.h"
#include "proto/records.h"
#include "talk/xferengine.h"
#include "talk/xferengine_fake.h"

namespace {

using talk::FakeXferHost;
using talk::XferEngine;

// The trailing backslash is part of the contract: the engine takes a save folder that already ends
// in one, and the expected paths below are plain concatenations. It is a namespace constant, so it
// outlives every engine built on it.
const std::string kSave = "C:\\in\\";
const std::string kSource = "C:\\src\\";

// Makes one line of a whole trace, so that one comparison checks content, order and count together
// and a mismatch prints both sequences side by side. {"over", "error: x"} becomes "over | error:
// x".
std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += (all.empty() ? "" : " | ") + l;
  return all;
}

// Builds the record both sides exchange for a file. The name is cut to the record's buffer and
// stays terminated, and the size goes into sizeLow, so a row can announce sizes up to 32 bits
// without any such data existing.
talk::FindRecord Find(const std::string& name, uint32_t size) {
  talk::FindRecord f;
  snprintf(f.name, sizeof f.name, "%s", name.c_str());
  f.sizeLow = size;
  return f;
}

// The record in its wire form, 320 bytes. Rows take one byte off the end with substr(0, 319) to
// show that a cut record is dropped and not half parsed.
std::string FindBytes(const std::string& name, uint32_t size) {
  uint8_t bytes[talk::kFindRecordSize];
  talk::WriteFindRecord(Find(name, size), bytes, sizeof bytes);
  return std::string(bytes, bytes + sizeof bytes);
}

// One thing that happens to an engine: a packet from the peer, or a call of its window.
struct Step {
  // kPut and kPeerGone do not call the engine. They change the host behind its back, as another
  // program creating a file or a connection dropping would, and the engine has to notice at its
  // next host call.
  enum Kind { kPacket, kStart, kWritable, kSkipButton, kClosePart, kPut, kPeerGone } kind;
  // Read for kPacket only; the other kinds leave it 0.
  uint16_t type = 0;
  std::string payload;  // kPut: the file's path is `payload`, its bytes `text`
  std::string text;
};

// The payload is empty by default because answers, ready, skip and done carry none; their type is
// the whole message.
Step Packet(uint16_t type, std::string payload = std::string()) { return {Step::kPacket, type, std::move(payload), {}}; }
// The totals and the first file are given separately, so a row can announce totals that do not
// match the file, or that differ from what was accepted.
Step StartPacket(uint32_t total, uint32_t count, const std::string& name, uint32_t size) {
  const auto bytes = talk::StartPayload(total, count, Find(name, size));
  return Packet(PK_XFER_ENTRY, std::string(bytes.begin(), bytes.end()));
}
Step Next(const std::string& name, uint32_t size) { return Packet(PK_XFER_NEXT, FindBytes(name, size)); }
Step Block(const std::string& data) { return Packet(PK_XFER_BLOCK, data); }
// The type and not the length ends a file: a last block may be empty, as for a file of 0 or 2040
// bytes, or shorter than announced, which leaves the file incomplete.
Step Last(const std::string& data) { return Packet(PK_XFER_LAST, data); }
Step ErrorPacket(const std::string& payload) { return Packet(PK_XFER_ERROR, payload); }
// For the steps that carry no data; a packet or a Put built this way would have an empty payload.
Step Call(Step::Kind kind) { return {kind, 0, {}, {}}; }
Step Put(const std::string& path, const std::string& bytes) { return {Step::kPut, 0, path, bytes}; }

// The length is given because the text holds NUL bytes, which would otherwise end the string after
// its first byte. Read as a little-endian 32-bit number it is 10, the value of kFileErrorCode.
const std::string kError10("\x0a\0\0\0", 4);

// With no files given the list stays empty, which the engine reads as "the names were not asked
// for": it then holds the sender to the count and the bytes only. With files, a name and its size
// must match an entry too.
talk::Accepted AcceptedOf(uint32_t bytes, uint32_t count, std::vector<std::pair<std::string, uint32_t>> files = {}) {
  talk::Accepted a;
  a.totalBytes = bytes;
  a.fileCount = count;
  for (const auto& f : files) a.files.push_back(Find(f.first, f.second));
  return a;
}

// What the member accepted when a row does not say: what the first whole start announces.
talk::Accepted AcceptedAsStarted(const std::vector<Step>& steps) {
  // Takes the first start that parses, so a cut one of 327 bytes is passed over just as the engine
  // drops it. Limits derived this way always agree with that start; rows about exceeding an offer
  // in other ways must state their own Accepted.
  for (const Step& s : steps) {
    talk::Start start;
    if (s.kind == Step::kPacket && s.type == PK_XFER_ENTRY &&
        talk::ParseStart(reinterpret_cast<const uint8_t*>(s.payload.data()), s.payload.size(), &start))
      return AcceptedOf(start.totalBytes, start.fileCount);
  }
  // No whole start among the steps: zero files and zero bytes are accepted. That suits the
  // sender's rows and the row in which the start never comes.
  return talk::Accepted();
}

// Plays the steps in order on one engine and can be called again to go on with the same engine, as
// the figures test does. The drain after each step empties the queue whatever peerReads says, so a
// test of a queue that fills up has to call the engine directly.
void Drive(XferEngine& engine, FakeXferHost& host, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::kPacket:
        engine.Packet(s.type, reinterpret_cast<const uint8_t*>(s.payload.data()), s.payload.size());
        break;
      case Step::kStart:
        engine.Start();
        break;
      case Step::kWritable:
        engine.Writable();
        break;
      case Step::kSkipButton:
        engine.Skip();
        break;
      case Step::kClosePart:
        engine.ClosePart();
        break;
      case Step::kPut:
        // Writes to the disk directly, replacing what is there, and leaves no line in the trace.
        host.disk[s.payload] = s.text;
        break;
      case Step::kPeerGone:
        // Only the flag changes; neither Stop nor ClosePart is called. What the rows check is that
        // the engine asks the host before it sends, so that no packet appears in the trace from
        // here on.
        host.peerOpen = false;
        break;
    }
    host.Drain();  // the end of each read turn flushes what was queued
  }
}

// Queues files with the sizes to announce. The disk is filled separately, so the two can disagree:
// a file may be missing, longer or shorter than its entry says. The folder ends in a backslash
// because the sender's path is folder and name joined as they are.
void Fill(talk::FileQueue* queue, const std::vector<std::pair<std::string, uint32_t>>& files) {
  for (const auto& f : files) {
    auto e = std::make_unique<talk::FileEntry>();
    e->folder = kSource;
    snprintf(e->find.name, sizeof e->find.name, "%s", f.first.c_str());
    e->find.sizeLow = f.second;
    queue->Add(std::move(e));
  }
}

// ---- The receiving side ----

struct ReceiverCase {
  // One row is a save folder, a script and the two results: everything the engine said and did in
  // order, and everything left on the disk.
  const char* name;
  std::map<std::string, std::string> before;  // in the save folder
  std::vector<Step> steps;
  // Holds packets, file creations, renames and boxes. The host notes a creation or rename only
  // when it succeeded, and notes neither writes nor closes; those show in `after`.
  std::vector<std::string> trace;
  std::map<std::string, std::string> after;  // the whole save folder
};

// The receiver's side of the exchange: a start or next creates the temporary file and is answered
// by NEXT, "ready"; a BLOCK or LAST is written and answered by an empty packet of its own type;
// LAST also closes and renames. In the traces the answers to data are "queue" lines, while ready,
// skip and error are "send" lines. ERROR/4 is the 32-bit code.
TEST(XferReceiver, PacketTable) {
  // Exactly one full block, so a 2045-byte file is this and a LAST of 5 bytes, and a 2040-byte
  // file is this and an empty LAST.
  const std::string a2040(2040, 'a');
  const std::string part = "C:\\in\\a.txt.part";
  // In the row with names taken, the number goes before the last extension, and the final and the
  // temporary name are chosen one after the other. a.txt exists, so the file becomes "a (2).txt";
  // its temporary name "a (2).txt.part" exists as well, so the data goes to "a (2).txt (2).part"
  // and is renamed to "a (2).txt" at the end.
  const ReceiverCase cases[] = {
      {"blocks and a short last: written under .part, then renamed",
       {},
       {StartPacket(2045, 1, "a.txt", 2045), Block(a2040), Last("bbbbb")},
       {"create " + part, "send NEXT/0", "queue BLOCK/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt"},
       {{"C:\\in\\a.txt", a2040 + "bbbbb"}}},
      {"an empty file is one empty last",
       {},
       {StartPacket(0, 1, "e.txt", 0), Last("")},
       {"create C:\\in\\e.txt.part", "send NEXT/0", "queue LAST/0", "rename C:\\in\\e.txt.part > C:\\in\\e.txt"},
       {{"C:\\in\\e.txt", ""}}},
      {"a size that fills whole blocks ends with an empty last",
       {},
       {StartPacket(2040, 1, "a.txt", 2040), Block(a2040), Last("")},
       {"create " + part, "send NEXT/0", "queue BLOCK/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt"},
       {{"C:\\in\\a.txt", a2040}}},
      {"a file already there is kept; the new one gets the next free name",
       {{"C:\\in\\a.txt", "old"}, {"C:\\in\\a (2).txt.part", "older"}},
       {StartPacket(3, 1, "a.txt", 3), Last("new")},
       {"create C:\\in\\a (2).txt (2).part", "send NEXT/0", "queue LAST/0",
        "rename C:\\in\\a (2).txt (2).part > C:\\in\\a (2).txt"},
       {{"C:\\in\\a.txt", "old"}, {"C:\\in\\a (2).txt.part", "older"}, {"C:\\in\\a (2).txt", "new"}}},
      {"a file that appears under the real name meanwhile is kept too",
       {},
       {StartPacket(3, 1, "a.txt", 3), Put("C:\\in\\a.txt", "mine"), Last("new")},
       {"create " + part, "send NEXT/0", "queue LAST/0", "rename " + part + " > C:\\in\\a (2).txt"},
       {{"C:\\in\\a.txt", "mine"}, {"C:\\in\\a (2).txt", "new"}}},
      {"a name with folder parts lands by its last component",
       {},
       {StartPacket(5, 1, "..\\..\\evil.txt", 5), Last("hello")},
       {"create C:\\in\\evil.txt.part", "send NEXT/0", "queue LAST/0",
        "rename C:\\in\\evil.txt.part > C:\\in\\evil.txt"},
       {{"C:\\in\\evil.txt", "hello"}}},
      {"a device name is no file: the sender is told",
       {},
       {StartPacket(1, 1, "CON", 1), Last("x")},
       {"send ERROR/4", "over", "error: Could not create file. (C:\\in\\CON)"},
       {}},
      {"a path too long for the platform is not created",
       {},
       {StartPacket(1, 1, std::string(250, 'n') + ".txt", 1)},
       {"send ERROR/4", "over", "error: Could not create file. (C:\\in\\" + std::string(250, 'n') + ".txt)"},
       {}},
      // Refused at the first byte past the size of the file's own record.
      {"a last block past the announced size: refused, nothing written, kept as .part",
       {},
       {StartPacket(2, 1, "a.txt", 2), Last("toolong"), Last("x")},
       {"create " + part, "send NEXT/0", "send ERROR/4", "over",
        "error: More data came than was announced; the file was kept as C:\\in\\a.txt.part."},
       {{part, ""}}},
      {"blocks that go past the announced size: what fitted stays in the .part",
       {},
       {StartPacket(3000, 1, "a.txt", 3000), Block(a2040), Block(a2040), Last("z")},
       {"create " + part, "send NEXT/0", "queue BLOCK/0", "send ERROR/4", "over",
        "error: More data came than was announced; the file was kept as C:\\in\\a.txt.part."},
       {{part, a2040}}},
      {"a short last: incomplete, kept under its temporary name",
       {},
       {StartPacket(10, 1, "a.txt", 10), Last("12345")},
       {"create " + part, "send NEXT/0", "queue LAST/0",
        "notice: a.txt arrived incomplete and was kept as C:\\in\\a.txt.part."},
       {{part, "12345"}}},
      // Cut to a block, the rest would be lost while the file could still be renamed whole.
      {"a block longer than a block is refused, nothing of it written",
       {},
       {StartPacket(4100, 1, "a.txt", 4100), Block(std::string(2048, 'L')), Last("x")},
       {"create " + part, "send NEXT/0", "send ERROR/4", "over",
        "error: A block longer than 2040 bytes came; the file was kept as C:\\in\\a.txt.part."},
       {{part, ""}}},
      {"data, next, skip and done before the start are dropped; so is a cut start",
       {},
       {Block("x"), Last("x"), Next("b.txt", 1), Packet(PK_XFER_SKIP), Packet(PK_XFER_DONE),
        Packet(PK_XFER_ENTRY, StartPacket(1, 1, "a.txt", 1).payload.substr(0, 327)),
        StartPacket(1, 1, "a.txt", 1), Last("y")},
       {"create " + part, "send NEXT/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt"},
       {{"C:\\in\\a.txt", "y"}}},
      {"a second start is dropped",
       {},
       {StartPacket(1, 1, "a.txt", 1), StartPacket(1, 1, "b.txt", 1), Last("y")},
       {"create " + part, "send NEXT/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt"},
       {{"C:\\in\\a.txt", "y"}}},
      {"next while a file is open, or cut short, is dropped; after the last it opens the next",
       {},
       {StartPacket(6, 2, "a.txt", 5), Next("b.txt", 1), Last("hello"),
        Packet(PK_XFER_NEXT, FindBytes("b.txt", 1).substr(0, 319)), Next("b.txt", 1), Last("!")},
       {"create " + part, "send NEXT/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt",
        "create C:\\in\\b.txt.part", "send NEXT/0", "queue LAST/0",
        "rename C:\\in\\b.txt.part > C:\\in\\b.txt"},
       {{"C:\\in\\a.txt", "hello"}, {"C:\\in\\b.txt", "!"}}},
      {"data after the last block, or after a refusal, is dropped unanswered",
       {},
       {StartPacket(1, 1, "a.txt", 1), Last("y"), Block("late"), Last("late")},
       {"create " + part, "send NEXT/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt"},
       {{"C:\\in\\a.txt", "y"}}},
      {"the sender's skip mid-file: answered, the part kept, later data and skips dropped",
       {},
       {StartPacket(10, 2, "a.txt", 5), Block("he"), Packet(PK_XFER_SKIP), Block("llo"), Packet(PK_XFER_SKIP),
        Next("b.txt", 5), Last("world")},
       {"create " + part, "send NEXT/0", "queue BLOCK/0", "send SKIP/0", "create C:\\in\\b.txt.part", "send NEXT/0",
        "queue LAST/0", "rename C:\\in\\b.txt.part > C:\\in\\b.txt"},
       {{part, "he"}, {"C:\\in\\b.txt", "world"}}},
      // With no file open a skip would be taken by the sender as skipping the next file.
      {"the user's skip closes the part and asks the sender; with no file open it does nothing",
       {},
       {Call(Step::kSkipButton), StartPacket(10, 2, "a.txt", 5), Block("he"), Call(Step::kSkipButton), Block("llo"),
        Call(Step::kSkipButton)},
       {"create " + part, "send NEXT/0", "queue BLOCK/0", "send SKIP/0"},
       {{part, "he"}}},
      {"done: the transfer is over once, however often it comes",
       {},
       {StartPacket(1, 1, "a.txt", 1), Last("y"), Packet(PK_XFER_DONE), Packet(PK_XFER_DONE)},
       {"create " + part, "send NEXT/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt", "over",
        "finished C:\\in\\: a.txt"},
       {{"C:\\in\\a.txt", "y"}}},
      {"done mid-file closes the part and says so before the transfer ends; later data is dropped",
       {},
       {StartPacket(5, 1, "a.txt", 5), Block("he"), Packet(PK_XFER_DONE), Last("llo")},
       {"create " + part, "send NEXT/0", "queue BLOCK/0",
        "notice: a.txt arrived incomplete and was kept as C:\\in\\a.txt.part.", "over", "finished C:\\in\\"},
       {{part, "he"}}},
      {"an error packet, a list request and unknown types mean nothing to the receiver",
       {},
       {StartPacket(1, 1, "a.txt", 1), ErrorPacket(kError10), Packet(PK_LIST_REQUEST), Packet(1), Last("y")},
       {"create " + part, "send NEXT/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt"},
       {{"C:\\in\\a.txt", "y"}}},
      {"the window closing keeps the part; later data is dropped",
       {},
       {StartPacket(5, 1, "a.txt", 5), Block("he"), Call(Step::kClosePart), Last("llo")},
       {"create " + part, "send NEXT/0", "queue BLOCK/0"},
       {{part, "he"}}},
      {"a peer gone gets no answers while the file is still written",
       {},
       {StartPacket(5, 1, "a.txt", 5), Call(Step::kPeerGone), Last("hello"), Call(Step::kSkipButton)},
       {"create " + part, "send NEXT/0", "rename " + part + " > C:\\in\\a.txt"},
       {{"C:\\in\\a.txt", "hello"}}},
      {"more files than announced are refused",
       {},
       {StartPacket(1, 1, "a.txt", 1), Last("y"), Next("b.txt", 1), Last("z")},
       {"create " + part, "send NEXT/0", "queue LAST/0", "rename " + part + " > C:\\in\\a.txt", "send ERROR/4",
        "over", "error: The other side sent more files than the 1 you accepted (b.txt, 1 bytes)."},
       {{"C:\\in\\a.txt", "y"}}},
  };
  // A fresh host and engine for each row, since a transfer that is over stays over and would drop
  // the next row's packets.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXferHost host;
    host.disk = c.before;
    // A receiving engine still needs a queue to refer to; it takes nothing from it.
    talk::FileQueue unused;
    XferEngine engine(host, true, unused, kSave, AcceptedAsStarted(c.steps));
    Drive(engine, host, c.steps);
    EXPECT_EQ(Join(host.trace), Join(c.trace));
    // Compares the whole disk, so a leftover temporary file, an overwritten old file or a file
    // outside the expected folder fails the row, not just missing data.
    EXPECT_EQ(host.disk, c.after);
    EXPECT_TRUE(host.queued.empty());
  }
}

// One operation fails in each row, and the step it fails at decides what the sender hears. A
// failed create or write is answered with ERROR and ends the transfer. A failed rename comes after
// LAST was answered and the data is whole on the disk, so only the user is told and the transfer
// is not over.
TEST(XferReceiver, FileSystemFailures) {
  struct Case {
    const char* name;
    // Full paths, matched exactly by the host. Creation, writing and renaming all go by the
    // temporary name; the real name appears only as the target of a rename.
    const char* failCreate;
    const char* failWrite;
    const char* failRename;
    std::vector<std::string> trace;
  } cases[] = {
      {"create", "C:\\in\\a.txt.part", "", "",
       {"send ERROR/4", "over", "error: Could not create file. (C:\\in\\a.txt)"}},
      {"write", "", "C:\\in\\a.txt.part", "",
       {"create C:\\in\\a.txt.part", "send NEXT/0", "send ERROR/4", "over",
        "error: Could not write file. (C:\\in\\a.txt.part)"}},
      // Three tries, then the user is told where the whole file is.
      {"rename", "", "", "C:\\in\\a.txt.part",
       {"create C:\\in\\a.txt.part", "send NEXT/0", "queue LAST/0", "error: Could not rename file. (C:\\in\\a.txt.part)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXferHost host;
    host.failCreate.insert(c.failCreate);
    host.failWrite.insert(c.failWrite);
    host.failRename.insert(c.failRename);
    talk::FileQueue unused;
    XferEngine engine(host, true, unused, kSave, AcceptedOf(1, 1));
    // A one-byte file passes through all three operations: the start creates it, the last block
    // writes it and then renames it. In the create row the last block arrives after the refusal
    // and adds nothing to the trace.
    Drive(engine, host, {StartPacket(1, 1, "a.txt", 1), Last("y")});
    EXPECT_EQ(Join(host.trace), Join(c.trace));
  }
}

// The search for a free name has an end. When it runs out, the file is refused as one that could
// not be created, with nothing overwritten.
TEST(XferReceiver, EveryFreeNameTaken) {
  FakeXferHost host;
  host.disk["C:\\in\\a.txt"] = "";
  // Numbering starts at 2, as the engine's does, so a.txt and the 999 numbered names make 1000
  // files.
  for (int n = 2; n <= 1000; ++n) host.disk["C:\\in\\a (" + std::to_string(n) + ").txt"] = "";
  talk::FileQueue unused;
  XferEngine engine(host, true, unused, kSave, AcceptedOf(1, 1));
  Drive(engine, host, {StartPacket(1, 1, "a.txt", 1), Last("y")});
  EXPECT_EQ(Join(host.trace), "send ERROR/4 | over | error: Could not create file. (C:\\in\\a.txt)");
  // Still the same 1000: no temporary file was left behind either.
  EXPECT_EQ(host.disk.size(), 1000u);
}

// A skip lowers the displayed totals but not the account of what was admitted. Of the accepted 2
// files, a.txt is skipped and b.txt arrives; c.txt is then the third one admitted and is refused,
// although the display counts one file by that time.
TEST(XferReceiver, FiguresFollowSkipsAndStayWithinTheTotals) {
  FakeXferHost host;
  talk::FileQueue unused;
  XferEngine engine(host, true, unused, kSave, AcceptedOf(15, 2));
  Drive(engine, host, {StartPacket(15, 2, "a.txt", 10), Block("1234")});
  EXPECT_EQ(engine.Figures().allDone, 4u);
  // Takes the file's announced 10 bytes out of the 15 and its 4 received bytes out of what is
  // done: 15 - 10 = 5 and 4 - 4 = 0. If the 4 bytes stayed in, the figures could later run past
  // their totals.
  Drive(engine, host, {Packet(PK_XFER_SKIP)});
  // The skipped file leaves the totals, what was done of it too.
  EXPECT_EQ(engine.Figures().totalBytes, 5u);
  EXPECT_EQ(engine.Figures().fileCount, 1u);
  EXPECT_EQ(engine.Figures().allDone, 0u);
  Drive(engine, host, {Next("b.txt", 5), Last("hello"), Next("c.txt", 1), Last("!")});
  // Far beyond the display period, so a late redraw would not be held back by the throttle and
  // would show up in the checks below.
  host.now = 1000;
  Drive(engine, host, {Packet(PK_XFER_DONE)});
  // The file beyond the accepted two was refused: no figure runs past the totals.
  EXPECT_EQ(host.shownName, "b.txt");
  EXPECT_EQ(host.shown.filesLeft, "0 Files");
  EXPECT_EQ(host.shown.bytesLeft, "0 bytes");
  // A refused file leaves no trace on the disk, under its real name or the temporary one: it is
  // turned away before anything is created.
  EXPECT_EQ(host.disk.count("C:\\in\\c.txt"), 0u);
  EXPECT_EQ(host.disk.count("C:\\in\\c.txt.part"), 0u);
}

// The sender is held to what the member accepted: the count and bytes of the offer, and with
// the list asked for, its names and sizes. Beyond it the transfer stops with a clear box.
TEST(XferReceiver, HeldToTheAcceptedOffer) {
  // Admission counts announced sizes, not bytes received, and a skipped file keeps its share. With
  // 10240 bytes accepted, a (10000, skipped) and b (240) use them up, so c with 1 byte is refused.
  // The count is checked before the list: a third a.txt, with both list entries used, is reported
  // as too many files and not as unlisted.
  struct Case {
    const char* name;
    // Given by the row and not taken from its start, because the start is the sender's own claim.
    // One that announces 4000000000 bytes is still held to the 10240 accepted, and its file is
    // never created.
    talk::Accepted accepted;
    std::vector<Step> steps;
    std::vector<std::string> trace;
  } cases[] = {
      {"three files of 10KB accepted: a fourth file is refused",
       AcceptedOf(10240, 3),
       {StartPacket(10240, 3, "a", 1), Last("a"), Next("b", 1), Last("b"), Next("c", 1), Last("c"), Next("d", 1)},
       {"create C:\\in\\a.part", "send NEXT/0", "queue LAST/0", "rename C:\\in\\a.part > C:\\in\\a",
        "create C:\\in\\b.part", "send NEXT/0", "queue LAST/0", "rename C:\\in\\b.part > C:\\in\\b",
        "create C:\\in\\c.part", "send NEXT/0", "queue LAST/0", "rename C:\\in\\c.part > C:\\in\\c", "send ERROR/4",
        "over", "error: The other side sent more files than the 3 you accepted (d, 1 bytes)."}},
      {"a start announcing more than accepted is held to the accepted bytes",
       AcceptedOf(10240, 3),
       {StartPacket(4000000000u, 3, "huge.bin", 4000000000u), Block("x")},
       {"send ERROR/4", "over",
        "error: The other side sent more bytes than the 10.00KB you accepted (huge.bin, 3814.70MB)."}},
      {"files within the bytes, one by one, until they would pass them",
       AcceptedOf(10240, 3),
       {StartPacket(10240, 3, "a", 10000), Packet(PK_XFER_SKIP), Next("b", 240), Last(std::string(240, 'b')),
        Next("c", 1)},
       {"create C:\\in\\a.part", "send NEXT/0", "send SKIP/0", "create C:\\in\\b.part", "send NEXT/0",
        "queue LAST/0", "rename C:\\in\\b.part > C:\\in\\b", "send ERROR/4", "over",
        "error: The other side sent more bytes than the 10.00KB you accepted (c, 1 bytes)."}},
      {"the accepted list, in any order",
       AcceptedOf(3, 2, {{"a.txt", 1}, {"b.txt", 2}}),
       {StartPacket(3, 2, "b.txt", 2), Last("bb"), Next("a.txt", 1), Last("a"), Packet(PK_XFER_DONE)},
       {"create C:\\in\\b.txt.part", "send NEXT/0", "queue LAST/0", "rename C:\\in\\b.txt.part > C:\\in\\b.txt",
        "create C:\\in\\a.txt.part", "send NEXT/0", "queue LAST/0", "rename C:\\in\\a.txt.part > C:\\in\\a.txt",
        "over", "finished C:\\in\\: b.txt, a.txt"}},
      {"a name not in the accepted list",
       AcceptedOf(3, 2, {{"a.txt", 1}, {"b.txt", 2}}),
       {StartPacket(3, 2, "evil.exe", 1)},
       {"send ERROR/4", "over",
        "error: The other side sent a file that was not in the list you accepted (evil.exe, 1 bytes)."}},
      {"a listed name with another size",
       AcceptedOf(3, 2, {{"a.txt", 1}, {"b.txt", 2}}),
       {StartPacket(3, 2, "b.txt", 1)},
       {"send ERROR/4", "over",
        "error: The other side sent a file that was not in the list you accepted (b.txt, 1 bytes)."}},
      {"a listed file twice",
       AcceptedOf(2, 2, {{"a.txt", 1}, {"a.txt", 1}}),
       {StartPacket(2, 2, "a.txt", 1), Last("a"), Next("a.txt", 1), Last("b"), Next("a.txt", 0)},
       {"create C:\\in\\a.txt.part", "send NEXT/0", "queue LAST/0", "rename C:\\in\\a.txt.part > C:\\in\\a.txt",
        "create C:\\in\\a (2).txt.part", "send NEXT/0", "queue LAST/0",
        "rename C:\\in\\a (2).txt.part > C:\\in\\a (2).txt", "send ERROR/4", "over",
        "error: The other side sent more files than the 2 you accepted (a.txt, 0 bytes)."}},
      {"nothing accepted: nothing taken", talk::Accepted(), {StartPacket(0, 0, "a", 0)},
       {"send ERROR/4", "over", "error: The other side sent more files than the 0 you accepted (a, 0 bytes)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXferHost host;
    talk::FileQueue unused;
    XferEngine engine(host, true, unused, kSave, c.accepted);
    Drive(engine, host, c.steps);
    EXPECT_EQ(Join(host.trace), Join(c.trace));
  }
}

// A sender that keeps sending while it reads none of the answers: the answers waiting for it
// stay bounded, and the transfer stops.
TEST(XferReceiver, ASenderThatNeverReadsTheAnswersIsStopped) {
  FakeXferHost host;
  // From here flushing succeeds but writes nothing, so every answer stays in the queue. The
  // packets go to the engine directly, because Drive would drain the queue after each one.
  host.peerReads = false;
  talk::FileQueue unused;
  // Large enough that the size cannot be what stops the transfer: the loop sends at most 50000 *
  // 2040 = 102000000 bytes, and 104857600 are announced.
  const uint32_t size = 100 * 1024 * 1024;
  XferEngine engine(host, true, unused, kSave, AcceptedOf(size, 1));
  const auto start = talk::StartPayload(size, 1, Find("a.bin", size));
  engine.Packet(PK_XFER_ENTRY, start.data(), start.size());
  const std::string block(talk::kBlockSize, 'x');
  for (int i = 0; i < 50000 && !engine.Over(); ++i)
    engine.Packet(PK_XFER_BLOCK, reinterpret_cast<const uint8_t*>(block.data()), block.size());
  // Asserted, because the checks below describe a transfer that was stopped; if the loop simply
  // ran out they would mean nothing.
  ASSERT_TRUE(engine.Over());
  // Above kQueuedBytes there is room for two more frames: one empty answer, and the error packet
  // with its 4-byte code.
  EXPECT_LE(host.mostPending, talk::kQueuedBytes + 2 * wire::kHeader + 4);
  EXPECT_EQ(host.trace.back(),
            "error: The other side kept sending without reading the answers; the file was kept as C:\\in\\a.bin.part.");
}

// A peer that goes silent while the transfer is in progress: the transfer stops after the idle
// time, and says what was kept; once over, silence is fine.
TEST(XferBothSides, ASilentPeerStopsTheTransfer) {
  // Passed to the engine in place of kIdleTimeoutMs; the "5 seconds" in the expected texts is this
  // value in seconds.
  const uint32_t idle = 5000;
  struct Case {
    const char* name;
    bool receiving;
    std::vector<Step> steps;
    std::vector<std::string> trace;  // after the idle time
  } cases[] = {
      {"receiver: the start never comes", true, {}, {"over", "error: Nothing came from the other side for 5 seconds.\r\n\r\nTransfer aborted."}},
      {"receiver: mid-file", true, {StartPacket(10, 1, "a.txt", 10), Block("12")},
       {"create C:\\in\\a.txt.part", "send NEXT/0", "queue BLOCK/0", "over",
        "error: Nothing came from the other side for 5 seconds.\r\n\r\nWhat arrived of a.txt was kept as "
        "C:\\in\\a.txt.part.\r\n\r\nTransfer aborted."}},
      {"receiver: after the end", true, {StartPacket(1, 1, "a.txt", 1), Last("y"), Packet(PK_XFER_DONE)},
       {"create C:\\in\\a.txt.part", "send NEXT/0", "queue LAST/0", "rename C:\\in\\a.txt.part > C:\\in\\a.txt", "over",
        "finished C:\\in\\: a.txt"}},
      {"sender: the ready never comes", false, {Call(Step::kStart)},
       {"send ENTRY/328", "over", "error: Nothing came from the other side for 5 seconds.\r\n\r\nTransfer aborted."}},
      {"sender: blocks never answered", false, {Call(Step::kStart), Packet(PK_XFER_NEXT)},
       {"send ENTRY/328", "queue LAST/5", "over",
        "error: Nothing came from the other side for 5 seconds.\r\n\r\nTransfer aborted."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXferHost host;
    // Read by the sender's rows only. It lies outside the save folder and does not meet the file
    // of the same name that the receiver's rows write.
    host.disk["C:\\src\\a.txt"] = "hello";
    talk::FileQueue queue;
    // For a sender an empty queue would end the transfer at the start, and there would be no
    // silence left to time.
    if (!c.receiving) Fill(&queue, {{"a.txt", 5}});
    XferEngine engine(host, c.receiving, queue, kSave, AcceptedAsStarted(c.steps), idle);
    Drive(engine, host, c.steps);
    // The clock stood at 0 during all the steps, so the peer was last heard at 0. The second Tick
    // comes at exactly 5000 ms, by which the transfer must have stopped: reaching the limit is
    // enough, it need not be passed.
    host.now += idle - 1;
    engine.Tick();
    host.now += 1;
    engine.Tick();
    // A repeated Tick must not show the box a second time.
    engine.Tick();
    // LAST is what a receiver would act on and NEXT what a sender would; both arrive too late and
    // must change nothing, so neither a kept part nor a stopped file is taken up again.
    Drive(engine, host, {Last("late"), Packet(PK_XFER_NEXT)});
    EXPECT_EQ(Join(host.trace), Join(c.trace));
  }
}

// ---- The sending side ----

struct SenderCase {
  const char* name;
  // The announced size is what the engine sends by. Rows where it differs from the bytes in `disk`
  // cover files that grew, shrank or went missing after they were queued.
  std::vector<std::pair<std::string, uint32_t>> queued;  // names in C:\src\ and their announced sizes
  std::map<std::string, std::string> disk;
  std::vector<Step> steps;
  std::vector<std::string> trace;
};

// The sender's side: Start sends ENTRY, 328 bytes of which 320 are the first file's record. The
// receiver's NEXT means "ready" and releases the blocks; the answer to LAST brings the next file's
// NEXT/320, or DONE and the closing box. Blocks are "queue" lines because they may wait for the
// socket.
TEST(XferSender, PacketTable) {
  // These are the receiver's packets as the sender sees them, all empty. A NEXT in this direction
  // announces no file, it asks for the data of the one already announced.
  const Step start = Call(Step::kStart), ready = Packet(PK_XFER_NEXT), ackBlock = Packet(PK_XFER_BLOCK),
             ackLast = Packet(PK_XFER_LAST), skip = Packet(PK_XFER_SKIP);
  const std::string allSent = "notice: All Files Sent.";
  // b.bin is one byte longer than a block, so it goes as BLOCK/2040 and LAST/1.
  const std::map<std::string, std::string> ab = {{"C:\\src\\a.txt", "hello"}, {"C:\\src\\b.bin", std::string(2041, 'b')}};
  // 5000 bytes make 2040 + 2040 + 920. All three blocks are queued on the one ready, before any
  // answer, which is how the rows get blocks in flight.
  const std::map<std::string, std::string> big = {{"C:\\src\\big.bin", std::string(5000, 'g')}};
  // In the row of the file that shrank, 5000 bytes are announced and 3000 exist: the first 2040 go
  // as a block, the remaining 960 cannot fill the second, so SKIP follows instead. It is queued
  // behind the block so that the receiver gets the two in that order. The file counts as finished
  // with only when the receiver confirms the skip.
  const SenderCase cases[] = {
      {"two files, each block answered",
       {{"a.txt", 5}, {"b.bin", 2041}},
       ab,
       {start, ready, ackLast, ready, ackBlock, ackLast},
       {"send ENTRY/328", "queue LAST/5", "send NEXT/320", "queue BLOCK/2040", "queue LAST/1", "send DONE/0", "over",
        allSent}},
      {"nothing queued: the end at once", {}, {}, {start}, {"send DONE/0", "over", allSent}},
      {"a size that fills whole blocks ends with an empty last",
       {{"two.bin", 4080}},
       {{"C:\\src\\two.bin", std::string(4080, 't')}},
       {start, ready, ackBlock, ackBlock, ackLast},
       {"send ENTRY/328", "queue BLOCK/2040", "queue BLOCK/2040", "queue LAST/0", "send DONE/0", "over", allSent}},
      {"ready repeated while sending is dropped",
       {{"a.txt", 5}},
       ab,
       {start, ready, ready, ackLast},
       {"send ENTRY/328", "queue LAST/5", "send DONE/0", "over", allSent}},
      {"answers with nothing in flight, and an entry, are dropped",
       {{"a.txt", 5}},
       ab,
       {start, ackBlock, ackLast, Packet(PK_XFER_ENTRY, FindBytes("x", 1)), ready, ackLast, ackLast},
       {"send ENTRY/328", "queue LAST/5", "send DONE/0", "over", allSent}},
      {"ready before the start is dropped", {{"a.txt", 5}}, ab, {ready}, {}},
      // It once sent the last file again as an empty last, and the end with its box again.
      {"ready, answers and skips after the end are dropped",
       {{"a.txt", 5}},
       ab,
       {start, ready, ackLast, ready, ackLast, skip, ErrorPacket(kError10)},
       {"send ENTRY/328", "queue LAST/5", "send DONE/0", "over", allSent}},
      // The last block's answer while earlier blocks are out only counts; a file whose
      // answers all say BLOCK never ends.
      {"answers of the wrong type",
       {{"big.bin", 5000}},
       big,
       {start, ready, ackLast, ackBlock, ackBlock},
       {"send ENTRY/328", "queue BLOCK/2040", "queue BLOCK/2040", "queue LAST/920"}},
      // The receiver drops the blocks of a file it skipped unanswered: waiting for their
      // answers would hang the transfer.
      {"the receiver's skip with blocks in flight moves on at once; late answers are dropped",
       {{"big.bin", 5000}, {"a.txt", 5}},
       {{"C:\\src\\big.bin", std::string(5000, 'g')}, {"C:\\src\\a.txt", "hello"}},
       {start, ready, skip, ackBlock, ready, ackLast},
       {"send ENTRY/328", "queue BLOCK/2040", "queue BLOCK/2040", "queue LAST/920", "send NEXT/320", "queue LAST/5",
        "send DONE/0", "over", allSent}},
      {"skip between files moves on",
       {{"a.txt", 5}, {"b.bin", 2041}},
       ab,
       {start, ready, ackLast, skip},
       {"send ENTRY/328", "queue LAST/5", "send NEXT/320", "send DONE/0", "over", allSent}},
      {"the user's skip only asks the receiver", {{"a.txt", 5}}, ab, {start, Call(Step::kSkipButton)},
       {"send ENTRY/328", "send SKIP/0"}},
      // The receiver's file error ends the transfer, as its box says.
      {"the receiver's file error",
       {{"big.bin", 5000}, {"a.txt", 5}},
       {{"C:\\src\\big.bin", std::string(5000, 'g')}, {"C:\\src\\a.txt", "hello"}},
       {start, ready, ErrorPacket(kError10), ackBlock, ackBlock, ackLast},
       {"send ENTRY/328", "queue BLOCK/2040", "queue BLOCK/2040", "queue LAST/920", "over",
        "notice: The remote user had a file error.\r\n\r\nTransfer aborted."}},
      {"other error codes and a cut error are dropped",
       {{"a.txt", 5}},
       ab,
       {start, ErrorPacket(std::string("\x0b\0\0\0", 4)), ErrorPacket(kError10.substr(0, 3)), ready, ackLast},
       {"send ENTRY/328", "queue LAST/5", "send DONE/0", "over", allSent}},
      // The receiver holds the file open: it is asked to skip it, and the end says which failed.
      {"a file that cannot be opened: skipped at the receiver, reported at the end",
       {{"gone.txt", 5}, {"a.txt", 5}},
       ab,
       {start, ready, skip, ready, ackLast},
       {"send ENTRY/328", "queue SKIP/0", "send NEXT/320", "queue LAST/5", "send DONE/0", "over",
        "error: Not every file was sent:\r\nC:\\src\\gone.txt could not be opened."}},
      // Only what was announced goes, whatever the file holds now.
      {"a file that grew", {{"a.txt", 3}}, ab, {start, ready, ackLast},
       {"send ENTRY/328", "queue LAST/3", "send DONE/0", "over", allSent}},
      // A short last block would have the receiver keep it as incomplete while this side
      // said all was sent.
      {"a file that shrank: what was read goes, then the skip; never counted as sent",
       {{"big.bin", 5000}},
       {{"C:\\src\\big.bin", std::string(3000, 'g')}},
       {start, ready, ackBlock, skip},
       {"send ENTRY/328", "queue BLOCK/2040", "queue SKIP/0", "send DONE/0", "over",
        "error: Not every file was sent:\r\nC:\\src\\big.bin could not be read to its end."}},
      {"a peer gone gets nothing",
       {{"a.txt", 5}},
       ab,
       {Call(Step::kPeerGone), start, ready, Call(Step::kWritable), Call(Step::kSkipButton)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXferHost host;
    host.disk = c.disk;
    talk::FileQueue queue;
    Fill(&queue, c.queued);
    XferEngine engine(host, false, queue, std::string());
    Drive(engine, host, c.steps);
    EXPECT_EQ(Join(host.trace), Join(c.trace));
  }
}

// Two properties of the source queue: the sender walks slots and steps over emptied ones, and a
// folder longer than a path can hold is cut before the name is appended.
TEST(XferSender, RemovedSlotsArePassedOverAndFolderIsThePlatformsPath) {
  FakeXferHost host;
  talk::FileQueue queue;
  Fill(&queue, {{"a.txt", 1}, {"b.txt", 1}, {"c.txt", 1}});
  queue.Remove(0);
  // Still c.txt: removing slot 0 did not move the others down. That leaves b.txt and the entry
  // added below, the two files the start must count.
  queue.Remove(2);
  auto deep = std::make_unique<talk::FileEntry>();
  // No backslash at its end, so the name follows the last 'd' directly in the path the error
  // shows.
  deep->folder = std::string(300, 'd');
  snprintf(deep->find.name, sizeof deep->find.name, "x");
  queue.Add(std::move(deep));
  // The one queued file that can be opened; the other has to fail and be reported.
  host.disk["C:\\src\\b.txt"] = "b";
  XferEngine engine(host, false, queue, std::string());
  Drive(engine, host,
      {Call(Step::kStart), Packet(PK_XFER_NEXT), Packet(PK_XFER_LAST), Packet(PK_XFER_NEXT), Packet(PK_XFER_SKIP)});
  // The start names b.txt and counts two files; the folder is cut as a path buffer holds it.
  ASSERT_FALSE(host.wire.empty());
  talk::Start s;
  const std::string& first = host.wire[0].payload;
  ASSERT_TRUE(talk::ParseStart(reinterpret_cast<const uint8_t*>(first.data()), first.size(), &s));
  EXPECT_STREQ(s.first.name, "b.txt");
  EXPECT_EQ(s.fileCount, 2u);
  // kMaxPath counts the NUL, so 260 - 1 = 259 characters of the folder's 300 remain. With the name
  // the path has 260 characters and no room for its NUL, and it is not opened.
  EXPECT_EQ(host.trace.back(), "error: Not every file was sent:\r\n" + std::string(259, 'd') + "x could not be opened.");
}

// A receiver that never reads: the sender's queue stops at kQueuedBytes and the file is read no
// further; once it reads again, every byte arrives in order.
TEST(XferSender, APeerThatNeverReadsHoldsTheQueueBounded) {
  std::string data(1024 * 1024 + 7, '\0');
  // 131 is odd, so the bytes run through all 256 values, and adding the block number shifts each
  // block against the one before. Full blocks less than 256 apart therefore differ, and a lost,
  // repeated or swapped block would show in the comparison at the end.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 2040);
  FakeXferHost host;
  host.disk["C:\\src\\big.bin"] = data;
  talk::FileQueue queue;
  Fill(&queue, {{"big.bin", static_cast<uint32_t>(data.size())}});
  XferEngine engine(host, false, queue, std::string());
  engine.Start();
  host.peerReads = false;
  // The ready: the engine fills the queue within this one call and must stop by itself, since
  // nothing is being written out.
  engine.Packet(PK_XFER_NEXT, nullptr, 0);
  const size_t frame = wire::kHeader + talk::kBlockSize;
  const size_t held = host.queued.size();
  // Rounded up, because a block is added as long as less than kQueuedBytes waits: the frame that
  // reaches the limit is still queued, the one after it is not. The overshoot is always less than
  // one frame.
  EXPECT_EQ(held, (talk::kQueuedBytes + frame - 1) / frame);
  // The flush succeeds each time but frees nothing, so being told that the socket is writable must
  // not by itself add a block.
  for (int i = 0; i < 100; ++i) engine.Writable();
  EXPECT_EQ(host.queued.size(), held);
  EXPECT_LE(host.mostPending, talk::kQueuedBytes + frame);
  // The file was read exactly as far as blocks were queued. A block read ahead and not queued
  // would have to be kept somewhere or would be missing from the data.
  EXPECT_EQ(host.readAt, held * talk::kBlockSize);

  // Reading again: each turn the peer takes what is queued and answers all of it.
  host.peerReads = true;
  std::string got;
  // The limit on turns makes a stalled transfer fail the checks below and not hang the run.
  for (int turn = 0; turn < 10000 && host.trace.back() != "notice: All Files Sent."; ++turn) {
    engine.Writable();
    std::vector<FakeXferHost::Sent> arrived;
    // Taken out before any answer is given, because the engine may put new packets on the wire
    // while it handles one, and that would upset the loop over them.
    arrived.swap(host.wire);
    for (const auto& p : arrived) {
      // The start is still on the wire from before and the end comes last; neither is data and
      // neither is answered here.
      if (p.type != PK_XFER_BLOCK && p.type != PK_XFER_LAST) continue;
      got += p.payload;
      // Answered with its own type and no payload, as the receiving engine does. The answer to
      // LAST is what lets the sender finish.
      engine.Packet(p.type, nullptr, 0);
    }
    // mostPending is the highest value since the beginning, so this covers moments inside the
    // calls and not just the state after a turn.
    EXPECT_LE(host.mostPending, talk::kQueuedBytes + frame);
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(host.trace.back(), "notice: All Files Sent.");
}

// The connection failing while blocks are queued stops the sender where it is.
TEST(XferSender, AFailedConnectionStopsQueueing) {
  FakeXferHost host;
  host.disk["C:\\src\\big.bin"] = std::string(10000, 'x');
  talk::FileQueue queue;
  Fill(&queue, {{"big.bin", 10000}});
  XferEngine engine(host, false, queue, std::string());
  engine.Start();
  // Set after Start so that the announcement still goes out and the failure meets the first block.
  host.connectionFails = true;
  engine.Packet(PK_XFER_NEXT, nullptr, 0);
  engine.Writable();
  // The host notes a packet before it fails it, so the one BLOCK line is the attempt that was
  // refused. 10000 bytes need five blocks; a second line would mean the sender went on after the
  // failure or tried again from Writable.
  EXPECT_EQ(Join(host.trace), "send ENTRY/328 | queue BLOCK/2040");
  EXPECT_TRUE(host.queued.empty());
}

// Traces each drawing among the packets, so the test fixes both how often the figures are drawn
// and where. Start and the change of file are boundaries, drawn at once whatever the clock says.
TEST(XferDisplay, DrawnAtBoundariesAndAtMostEveryPeriod) {
  FakeXferHost host;
  host.traceProgress = true;
  host.disk["C:\\src\\big.bin"] = std::string(5000, 'g');
  host.disk["C:\\src\\a.txt"] = "hello";
  talk::FileQueue queue;
  Fill(&queue, {{"big.bin", 5000}, {"a.txt", 5}});
  XferEngine engine(host, false, queue, std::string());
  host.now = 1000;
  engine.Start();
  engine.Packet(PK_XFER_NEXT, nullptr, 0);  // three blocks at once: only the last is drawn
  // The answers at 1050 and 1100 draw nothing. The bytes done are counted when a block is queued,
  // so the figures already stood at 4.88KB of 4.88KB before the first answer came.
  host.now = 1050;
  engine.Packet(PK_XFER_BLOCK, nullptr, 0);
  host.now = 1100;
  engine.Packet(PK_XFER_BLOCK, nullptr, 0);
  engine.Packet(PK_XFER_LAST, nullptr, 0);
  EXPECT_EQ(Join(host.trace), Join({"send ENTRY/328", "show big.bin 1/2 0 bytes/4.88KB", "queue BLOCK/2040",
                                    "queue BLOCK/2040", "queue LAST/920", "show big.bin 1/2 4.88KB/4.88KB",
                                    "send NEXT/320", "show a.txt 2/2 0 bytes/5 bytes"}));
  // The rate counts from the start.
  host.now = 3000;
  // 5000 + 5 bytes in the 2000 ms since the start at 1000 make 2502.5 bytes a second, and divided
  // by 1024 that is 2.44KB. No bytes are left although the last block has not been answered yet.
  engine.Packet(PK_XFER_NEXT, nullptr, 0);
  EXPECT_EQ(host.shown.rate, "2.44KB/sec");
  EXPECT_EQ(host.shown.bytesLeft, "0 bytes");
}

// ---- Two engines wired to each other ----

struct Pair {
  // The hosts and the queues are declared before the engines because the engines keep references
  // to them: members are built in this order and destroyed in the reverse one.
  FakeXferHost sendHost, getHost;
  talk::FileQueue queue, none;
  XferEngine sender{sendHost, false, queue, std::string()};
  // Built in Run and not with the pair, because what the receiver accepts is the sum of a queue
  // that the test fills only after the pair exists.
  std::unique_ptr<XferEngine> made;

  // Carries packets both ways until neither side has anything more to say. The receiver
  // accepted what the queue offers.
  void Run() {
    // Must be read before Start, which begins to take the files out of the queue.
    const auto offer = queue.Sum();
    made = std::make_unique<XferEngine>(getHost, true, none, kSave, AcceptedOf(offer.bytes, offer.count));
    XferEngine& receiver = *made;
    sender.Start();
    for (int turn = 0; turn < 100000; ++turn) {
      // Flushes what the last turn queued onto the wire. Without these two calls the blocks and
      // answers would stay in the queues and the pair would look quiet too early.
      sender.Writable();
      receiver.Writable();
      std::vector<FakeXferHost::Sent> toReceiver, toSender;
      // What the engines send while handling these packets lands in the emptied vectors and is
      // carried in the next turn, so nothing is added to a list that is being walked.
      toReceiver.swap(sendHost.wire);
      toSender.swap(getHost.wire);
      // Both queues were just flushed, so an empty wire on both sides means that no packet is
      // under way and none will follow.
      if (toReceiver.empty() && toSender.empty()) return;
      for (const auto& p : toReceiver)
        receiver.Packet(p.type, reinterpret_cast<const uint8_t*>(p.payload.data()), p.payload.size());
      for (const auto& p : toSender)
        sender.Packet(p.type, reinterpret_cast<const uint8_t*>(p.payload.data()), p.payload.size());
    }
    ADD_FAILURE() << "the engines never went quiet";
  }
};

// The same bytes on every run, so a failure can be repeated. The pattern comes round after 32768
// bytes, which is no multiple of the block size, so blocks that follow each other do not start
// alike.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 7);
  return s;
}

// Both real engines, with no hand-written answers: what one side sends is the only thing the other
// gets, so a disagreement about types, block boundaries or the end shows as lost bytes or a
// transfer that stalls.
TEST(XferBothSides, EveryByteOfSeveralFilesArrives) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::map<std::string, std::string> already;  // in the save folder
    std::map<std::string, std::string> landed;   // the save folder after; empty: the files as sent
  } cases[] = {
      {"files around the block size",
       {{"empty.bin", ""}, {"odd.bin", Pattern(2041, 1)}, {"two.bin", Pattern(4080, 2)},
        {"big.bin", Pattern(700 * 1024 + 5, 3)}},
       {},
       {}},
      {"names already taken",
       {{"a.txt", "new"}, {"a (2).txt", "newer"}},
       {{"C:\\in\\a.txt", "old"}},
       {{"C:\\in\\a.txt", "old"}, {"C:\\in\\a (2).txt", "new"}, {"C:\\in\\a (2) (2).txt", "newer"}}},
      {"one file", {{"one", Pattern(1, 4)}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.getHost.disk = c.already;
    std::vector<std::pair<std::string, uint32_t>> listed;
    std::map<std::string, std::string> landed = c.landed;
    for (const auto& f : c.files) {
      p.sendHost.disk[kSource + f.first] = f.second;
      // The announced size is the real one here, so every file must arrive whole.
      listed.emplace_back(f.first, static_cast<uint32_t>(f.second.size()));
      // Where the row names no result, each file is expected under its own name in the save
      // folder.
      if (c.landed.empty()) landed[kSave + f.first] = f.second;
    }
    Fill(&p.queue, listed);
    p.Run();
    // Also says that no file was given up, since the closing box would then be the error that
    // lists them.
    EXPECT_EQ(p.sendHost.trace.back(), "notice: All Files Sent.");
    // The finished dialog offers each file under the name it was saved as.
    const std::string& finished = p.getHost.trace.back();
    EXPECT_EQ(finished.rfind("finished C:\\in\\", 0), 0u) << finished;
    // Files that were there before the transfer are left out: the dialog lists what arrived, under
    // the saved name, which may differ from the one sent.
    for (const auto& l : landed)
      if (!c.already.count(l.first) && l.first.rfind(kSave, 0) == 0) EXPECT_NE(finished.find(l.first.substr(kSave.size())), std::string::npos) << finished;
    EXPECT_EQ(p.getHost.disk, landed);
    // Each side counts for itself, the sender by what it queued and the receiver by what it took,
    // and both must end on the last file, such as "4/4", with nothing left.
    for (const FakeXferHost* h : {&p.sendHost, &p.getHost}) {
      const std::string count = std::to_string(c.files.size());
      EXPECT_EQ(h->shown.fileIndex, count + "/" + count);
      EXPECT_EQ(h->shown.bytesLeft, "0 bytes");
    }
  }
}

}  // namespace
