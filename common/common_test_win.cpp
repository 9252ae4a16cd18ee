// Settings, file and error classes over the real Win32 calls (run under Wine).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/file_win.h"
#include "common/ini.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/folder_win.h"

namespace {

using namespace std::chrono_literals;

// Expects that no box of this process shows up while `action` runs.
template <class F>
void ExpectNoBox(F action) {
  boxwatch::BoxWatcher none("", "OK", 300ms);
  action();
  EXPECT_FALSE(none.Wait().found) << "unexpected box";
}

// Runs `action`, which must show exactly one box with this caption, and returns it.
template <class F>
boxwatch::Box OneBox(const char* caption, F action) {
  // The watcher must be in place before `action` starts, since Wait is asked only after `action`
  // has returned.
  boxwatch::BoxWatcher watch(caption);
  action();
  boxwatch::Box box = watch.Wait();
  // ASSERT_TRUE would not compile in a function that returns a value, so a box that was not found
  // is still returned and the caller's checks run on it.
  EXPECT_TRUE(box.found) << "no box \"" << caption << "\"";
  return box;
}

// Each test works in a fresh current directory, as the settings live in the current one.
class InFreshFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.reset(new testwin::TempDir(true));
    folder_ = scratch_->path();
  }
  // Runs after the test body's local objects are destroyed, so the folder outlives them.
  void TearDown() override { scratch_.reset(); }
  void WriteIni(const std::string& bytes) { scratch_->Write("KAV.ini", bytes); }
  std::string ReadIni() { return scratch_->Read("KAV.ini"); }
  std::unique_ptr<testwin::TempDir> scratch_;
  std::string folder_;
};

// ---- settings ---------------------------------------------------------------------------

using Settings = InFreshFolder;

TEST_F(Settings, PathIsCurrentFolderAndName) {
  CIni ini("KAV");
  EXPECT_EQ(std::string(ini.Path()), folder_ + "\\KAV.ini");
}

// `value` is compared only when `found` is true. `number` is what GetInt gives for the same key:
// -1 when the key counts as missing, 0 when the text is there but does not start with a number.
struct ReadCase {
  const char* key;
  bool found;
  const char* value;
  int number;
};

TEST_F(Settings, ReadsValuesAndTreatsNoneAsMissing) {
  WriteIni(
      "[Window]\r\nx=120\r\nY =  -45 \r\nname=  HiDef  \r\nnone1=NONE\r\nnone2=none\r\n"
      "partial=12abc\r\nletters=abc\r\nzero=0\r\n");
  const ReadCase cases[] = {
      {"x", true, "120", 120},
      {"y", true, "-45", -45},  // key names ignore case; blanks around the value go
      {"name", true, "HiDef", 0},
      {"none1", false, "", -1},
      {"none2", false, "", -1},  // "NONE" in any case is missing
      {"partial", true, "12abc", 12},
      {"letters", true, "abc", 0},
      {"zero", true, "0", 0},
      {"absent", false, "", -1},
  };
  CIni ini("KAV");
  ExpectNoBox([&] {
    for (const auto& c : cases) {
      // Filled anew for each row, so one row's value cannot pass for the next one's.
      char buffer[64] = "unchanged";
      // The file says [Window], while the calls ask for "window" and "WINDOW": section names must
      // match in any case, too.
      EXPECT_EQ(ini.GetString("window", c.key, buffer, sizeof(buffer)), c.found) << c.key;
      if (c.found) {
        EXPECT_STREQ(buffer, c.value) << c.key;
      }
      EXPECT_EQ(ini.GetInt("WINDOW", c.key), c.number) << c.key;
    }
  });
}

// An absent file counts as missing settings, the same as an absent key, and raises no box; a key
// that is present but empty does raise one.
TEST_F(Settings, MissingFileIsSilent) {
  CIni ini("KAV");
  ExpectNoBox([&] {
    char buffer[16];
    EXPECT_FALSE(ini.GetString("User", "ID", buffer, sizeof(buffer)));
    EXPECT_EQ(ini.GetInt("User", "ID"), -1);
  });
}

TEST_F(Settings, ValuesAreCutToTheBuffer) {
  WriteIni("[User]\r\nPW=abcdefghijklmnop\r\n");
  CIni ini("KAV");
  char buffer[10];
  // Leaves no zero byte in the buffer, so the comparison holds only if GetString terminates the
  // text itself: 10 bytes take the 9 characters "abcdefghi" and the terminator.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_TRUE(ini.GetString("User", "PW", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "abcdefghi");
  // A buffer too small to hold "NONE" still tells a missing key from a value.
  char tiny[3];
  EXPECT_FALSE(ini.GetString("User", "absent", tiny, sizeof(tiny)));
  EXPECT_TRUE(ini.GetString("User", "PW", tiny, sizeof(tiny)));
  EXPECT_STREQ(tiny, "ab");
}

TEST_F(Settings, EmptyValueIsReportedOncePerRead) {
  WriteIni("[Window]\r\nh=\r\n");
  CIni ini("KAV");
  const std::string expected = "Cannot read setting from INI file. (" + folder_ + "\\KAV.ini)";
  char buffer[16];
  auto first = OneBox("KAV Error", [&] { EXPECT_FALSE(ini.GetString("Window", "h", buffer, sizeof(buffer))); });
  // rfind with position 0 can match only at the start, which makes this a prefix test. Whatever
  // follows the path in the box is left open.
  EXPECT_EQ(first.text.rfind(expected, 0), 0u) << first.text;
  auto second = OneBox("KAV Error", [&] { EXPECT_EQ(ini.GetInt("Window", "h"), -1); });
  EXPECT_EQ(second.text.rfind(expected, 0), 0u) << second.text;
}

TEST_F(Settings, WritesAndReadsBack) {
  CIni ini("KAV");
  EXPECT_TRUE(ini.SetInt("Window", "x", 0));
  EXPECT_EQ(ini.GetInt("Window", "x"), 0);  // 0 is a value, not "missing"
  EXPECT_TRUE(ini.SetInt("Window", "y", -1));
  // -1 is also GetInt's answer for a missing key, so this number alone cannot tell a stored -1
  // from no entry; GetString can.
  EXPECT_EQ(ini.GetInt("Window", "y"), -1);
  EXPECT_TRUE(ini.SetString("Server", "1", "kav.example"));
  EXPECT_TRUE(ini.SetInt("window", "X", 17));  // replaced in place, whatever the case
  char buffer[32];
  EXPECT_TRUE(ini.GetString("SERVER", "1", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "kav.example");
  EXPECT_EQ(ini.GetInt("Window", "x"), 17);
  // The raw text is searched because GetInt returns a single number and would not reveal an old
  // "x=0" line left beside the new one.
  const std::string text = ReadIni();
  EXPECT_EQ(text.find("x=0"), std::string::npos) << text;
}

TEST_F(Settings, SecondObjectSeesWritesAtOnce) {
  CIni writer("KAV");
  CIni reader("KAV");
  writer.SetInt("Xfer", "n", 5);
  EXPECT_EQ(reader.GetInt("Xfer", "n"), 5);
  writer.SetInt("Xfer", "n", 6);
  // The reader has already read 5 here, so a value kept from that first read would show up as a
  // wrong answer.
  EXPECT_EQ(reader.GetInt("Xfer", "n"), 6);
}

TEST_F(Settings, RefusedWriteIsReported) {
  WriteIni("[Window]\r\nx=1\r\n");
  // Another opener that shares nothing makes every write fail.
  HANDLE lock = CreateFileA((folder_ + "\\KAV.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Without the lock the write would succeed and no box would come, so the test stops here if the
  // open failed.
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  CIni ini("KAV");
  auto box = OneBox("KAV Error", [&] { EXPECT_FALSE(ini.SetInt("Window", "x", 2)); });
  EXPECT_EQ(box.text.rfind("Cannot save setting to INI file. (" + folder_ + "\\KAV.ini)", 0), 0u);
  // Must come before the last read, because share mode 0 keeps readers out as well.
  CloseHandle(lock);
  EXPECT_EQ(ini.GetInt("Window", "x"), 1) << "a failed write leaves the file as it was";
}

TEST_F(Settings, GarbageFileNeverBreaksReading) {
  std::string junk = "\x01\x02garbage without equals\r\n[Window\r\n=novalue\r\n[Window]\r\nx=77\r\n";
  junk += "long=" + std::string(70000, 'A') + "\r\n";
  // The length is passed because the literal contains a zero byte, where the one-argument
  // constructor would stop: 4 characters of "bin=", 4 raw bytes, "zz" and the line break make 12.
  junk += std::string("bin=\xff\xfe\x00\x10zz\r\n", 12);
  junk += "[User]\r\nID=5\r\n";
  WriteIni(junk);
  CIni ini("KAV");
  ExpectNoBox([&] {
    EXPECT_EQ(ini.GetInt("Window", "x"), 77);
    char buffer[100];
    EXPECT_TRUE(ini.GetString("Window", "long", buffer, sizeof(buffer)));
    EXPECT_EQ(std::strlen(buffer), 99u);
    // The result is ignored on purpose: what counts as the value after a zero byte is left open,
    // and only a terminator inside the buffer is required.
    ini.GetString("Window", "bin", buffer, sizeof(buffer));
    EXPECT_LT(std::strlen(buffer), sizeof(buffer));
    // This section lies behind the 70000-character line and the binary bytes, so reading has to
    // get past both.
    EXPECT_EQ(ini.GetInt("User", "ID"), 5);
  });
}

// ---- files --------------------------------------------------------------------------------

using Files = InFreshFolder;

TEST_F(Files, ReadAtEndAndZeroByteWriteGiveZero) {
  CFile f;
  ASSERT_TRUE(f.CreateNew("a.bin"));
  EXPECT_EQ(f.Write("abc", 3), 3u);
  EXPECT_EQ(f.Write("abc", 0), 0u);
  char buffer[8] = {};
  // Reads and writes share one position. After three bytes are written it stands at 3, the end, so
  // nothing is left to read until Seek moves it back.
  EXPECT_EQ(f.Read(buffer, sizeof(buffer)), 0u) << "positioned at the end";
  ASSERT_TRUE(f.Seek(0, CFile::kBegin));
  EXPECT_EQ(f.Read(buffer, sizeof(buffer)), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(f.Read(buffer, sizeof(buffer)), 0u);
}

TEST_F(Files, FailedOpenGivesFalseAndZeroCounts) {
  CFile f;
  EXPECT_FALSE(f.OpenExisting("missing.bin"));
  char buffer[4];
  // A file that never opened gives the same count of 0 as the end of a file, so callers have to
  // check the result of the open itself.
  EXPECT_EQ(f.Read(buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(f.Write("x", 1), 0u);
  EXPECT_FALSE(f.Seek(0, CFile::kEnd));
  CFile never;  // destroyed without any open
  CFile folder;
  // CreateNew replaces an existing file, but a directory holding the name makes it fail.
  CreateDirectoryA("sub", nullptr);
  EXPECT_FALSE(folder.CreateNew("sub"));
}

TEST_F(Files, CreateNewEmptiesAndAppendAddsAtEnd) {
  {
    CFile f;
    ASSERT_TRUE(f.CreateNew("log.bin"));
    f.Write("12345", 5);
  }
  {
    CFile f;
    ASSERT_TRUE(f.OpenForAppend("log.bin"));
    f.Write("67", 2);
  }
  {
    CFile f;
    ASSERT_TRUE(f.OpenForAppend("new.bin")) << "created when missing";
    f.Write("z", 1);
  }
  CFile check;
  ASSERT_TRUE(check.OpenExisting("log.bin"));
  char buffer[16] = {};
  // 5 bytes from CreateNew and 2 from OpenForAppend make 7; the zeroed buffer supplies the
  // terminator for the comparison below.
  EXPECT_EQ(check.Read(buffer, sizeof(buffer)), 7u);
  EXPECT_STREQ(buffer, "1234567");
  check.Close();
  CFile again;
  ASSERT_TRUE(again.CreateNew("log.bin"));
  EXPECT_EQ(again.Read(buffer, sizeof(buffer)), 0u) << "emptied";
  EXPECT_TRUE(CFile::Exists("new.bin"));
  CreateDirectoryA("Data", nullptr);
  // Exists answers for any directory entry, so true does not mean that the name can be opened as a
  // file.
  EXPECT_TRUE(CFile::Exists("Data"));
  EXPECT_FALSE(CFile::Exists("nothing.here"));
}

TEST_F(Files, SharedAccessLetsTwoOpenersWork) {
  CFile a, b;
  ASSERT_TRUE(a.CreateNew("shared.bin"));
  // `a` is still open for writing, so both opens must share read and write access. Each object has
  // its own position: `a` moves to 2 by writing while `b` still reads from 0.
  ASSERT_TRUE(b.OpenExisting("shared.bin"));
  a.Write("hi", 2);
  char buffer[4] = {};
  EXPECT_EQ(b.Read(buffer, 2), 2u);
  EXPECT_STREQ(buffer, "hi");
}

// ---- error reporting ------------------------------------------------------------------------

TEST(SystemErrorText, AppendsCodeAndDropsLineBreak) {
  char buffer[512];
  SetLastError(ERROR_FILE_NOT_FOUND);
  CErrorReporter::SystemErrorText(buffer, sizeof(buffer));
  std::string text = buffer;
  ASSERT_FALSE(text.empty());
  // " (EC:2)" is 7 characters long, and 2 is the value of ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(text.substr(text.size() - 7), " (EC:2)") << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Set again because the calls since the first SetLastError may have changed the thread's code.
  // The "xx" below shows that the buffer is emptied, not just left alone.
  SetLastError(ERROR_FILE_NOT_FOUND);
  char small[10] = "xx";
  CErrorReporter::SystemErrorText(small, sizeof(small));
  EXPECT_STREQ(small, "") << "a text that does not fit is left out";
}

TEST(ErrorBoxes, ShowErrorKeepsTheFailingCallsCode) {
  CErrorReporter errors;
  auto box = OneBox("KAV Error", [&] {
    // Set inside the action, after the watcher has been built, so that setting up the watcher
    // cannot overwrite the code. 5 is ERROR_ACCESS_DENIED.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(errors.ShowError("Could not open %s (%d)", "thing", 7));
  });
  EXPECT_EQ(box.text.rfind("Could not open thing (7)\n", 0), 0u) << box.text;
  EXPECT_NE(box.text.find("(EC:5)"), std::string::npos) << box.text;
}

TEST(ErrorBoxes, InfoIsPlainAndReturnsTrue) {
  auto box = OneBox("KAV", [] { EXPECT_TRUE(CErrorReporter().ShowInfo("Not yet implemented")); });
  // Compares the whole text: ShowInfo adds neither a system message nor a code.
  EXPECT_EQ(box.text, "Not yet implemented");
}

TEST(ErrorBoxes, LongMessagesAreCutAt999) {
  const std::string long_text(1500, 'm');
  // The limit applies to the formatted result: the format is only two characters long, but its
  // argument expands to 1500.
  auto box = OneBox("KAV", [&] { CErrorReporter().ShowInfo("%s", long_text.c_str()); });
  EXPECT_EQ(box.text, std::string(999, 'm'));
}

TEST(ErrorBoxes, SocketErrorNamesTheCode) {
  auto given = OneBox("KAV Winsock Error", [] {
    EXPECT_FALSE(CErrorReporter().ShowSocketError(10061, "Could not connect to KAV Server. Try again later."));
  });
  EXPECT_EQ(given.text.rfind("Could not connect to KAV Server. Try again later.\n", 0), 0u) << given.text;
  // The socket form has a blank after the colon, unlike "(EC:5)" above; with a five-digit code the
  // suffix is 12 characters.
  EXPECT_EQ(given.text.substr(given.text.size() - 12), " (EC: 10061)") << given.text;
  auto last = OneBox("KAV Winsock Error", [] {
    // This overload takes no code and uses the thread's last Winsock error, so the value is set
    // directly before the call.
    WSASetLastError(10060);
    EXPECT_FALSE(CErrorReporter().ShowSocketError("Could not initialize Winsock"));
  });
  EXPECT_EQ(last.text.substr(last.text.size() - 12), " (EC: 10060)") << last.text;
}

// The debugger channel: OutputDebugString raises an exception a vectored handler can see.
std::string g_debugLine;
// A vectored handler gets no context argument, hence the global. It is offered other exceptions of
// the process too, so it checks the code first, copies the text while the pointer is valid, and
// passes the exception on as if it had not been there.
LONG CALLBACK CatchDebugString(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == DBG_PRINTEXCEPTION_C &&
      info->ExceptionRecord->NumberParameters >= 2) {
    g_debugLine.assign(reinterpret_cast<const char*>(info->ExceptionRecord->ExceptionInformation[1]));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST(ErrorBoxes, LogLineGoesToTheDebuggerNotTheScreen) {
  boxwatch::BoxWatcher none("", "OK", 300ms);
  // A nonzero first argument puts this handler at the front of the list, before others that could
  // end the search.
  PVOID handler = AddVectoredExceptionHandler(1, CatchDebugString);
  g_debugLine.clear();
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CErrorReporter().LogLine("CBitmap::Load(%s)", "skins\\x-T.bmp"));
  RemoveVectoredExceptionHandler(handler);
  EXPECT_FALSE(none.Wait().found);
  if (g_debugLine.empty()) GTEST_SKIP() << "this platform does not raise debug strings in-process";
  // "[hh:mm:ss] message - [system text]\n"
  ASSERT_GE(g_debugLine.size(), 12u);
  EXPECT_EQ(g_debugLine[0], '[');
  EXPECT_EQ(g_debugLine[3], ':');
  EXPECT_EQ(g_debugLine[6], ':');
  // "[hh:mm:ss" takes positions 0 to 8, so the closing bracket is at 9. From there, "] " (2),
  // "CBitmap::Load(" (14) and the file name (13) make 29 characters.
  EXPECT_EQ(g_debugLine.substr(9, 29), "] CBitmap::Load(skins\\x-T.bmp");
  EXPECT_NE(g_debugLine.find(") - [") , std::string::npos);
  EXPECT_NE(g_debugLine.find("(EC:2)]\n"), std::string::npos) << g_debugLine;
}

}  // namespace
