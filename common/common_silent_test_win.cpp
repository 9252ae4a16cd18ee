// The settings copy of the chat and scanner libraries reports nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/ini.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/folder_win.h"

// A read of an empty value and a refused write are both provoked under one watcher, so failure
// must travel in the results alone: false from GetString and SetInt, -1 from GetInt.
TEST(SilentSettings, EmptyValueAndRefusedWriteGiveOnlyResults) {
  testwin::TempDir folder(true);
  folder.Write("KAV.ini", "[Spy]\r\nThreads=\r\n");
  boxwatch::BoxWatcher none("", "OK", std::chrono::milliseconds(300));
  CIni ini("KAV");
  char buffer[8];
  EXPECT_FALSE(ini.GetString("Spy", "Threads", buffer, sizeof(buffer)));
  EXPECT_EQ(ini.GetInt("Spy", "Threads"), -1);
  // Share mode 0 shuts out other openers until CloseHandle.
  HANDLE lock = CreateFileA((folder / "KAV.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  EXPECT_FALSE(ini.SetInt("Spy", "Threads", 4));
  CloseHandle(lock);
  EXPECT_FALSE(none.Wait().found);
}
