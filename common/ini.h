// Settings file access: one initialisation file in the current directory, shared by every
// deliverable. Reads go to the file each time (no cache) so a value written by one module is
// seen by the next read in another.
#pragma once

class CIni {
 public:
  // name "KAV" opens "<current directory>\KAV.ini".
  explicit CIni(const char* name);
  virtual ~CIni();

  // True when the key is present and its value is not "NONE" (any case); the buffer gets the
  // value cut to size - 1 characters. A present but empty value is reported (except in the
  // silent copies) and gives false.
  bool GetString(const char* section, const char* key, char* buffer, int size);
  // -1 when GetString is false, else the decimal value (leading blanks and a sign allowed).
  int GetInt(const char* section, const char* key);
  bool SetString(const char* section, const char* key, const char* value);
  bool SetInt(const char* section, const char* key, int value);

  const char* Path() const { return path_; }

 private:
  char path_[260];
};
