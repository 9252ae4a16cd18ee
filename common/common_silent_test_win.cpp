// The settings copy of the chat and scanner libraries reports nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/ini.h"
#include "testing/win/boxwatch_win.h"

TEST(SilentSettings, EmptyValueAndRefusedWriteGiveOnlyResults) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  char folder[MAX_PATH];
  GetTempFileNameA(temp, "kvs", 0, folder);
  DeleteFileA(folder);
  CreateDirectoryA(folder, nullptr);
  SetCurrentDirectoryA(folder);
  {
    std::ofstream out(std::string(folder) + "\\KAV.ini", std::ios::binary);
    out << "[Spy]\r\nThreads=\r\n";
  }
  boxwatch::BoxWatcher none("", "OK", std::chrono::milliseconds(300));
  CIni ini("KAV");
  char buffer[8];
  EXPECT_FALSE(ini.GetString("Spy", "Threads", buffer, sizeof(buffer)));
  EXPECT_EQ(ini.GetInt("Spy", "Threads"), -1);
  HANDLE lock = CreateFileA((std::string(folder) + "\\KAV.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  EXPECT_FALSE(ini.SetInt("Spy", "Threads", 4));
  CloseHandle(lock);
  EXPECT_FALSE(none.Wait().found);
}
