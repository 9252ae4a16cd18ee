// A store that keeps everything in memory and forgets it at exit: what the packet fuzzer runs
// against, thousands of times a second, where a real database would cost milliseconds an
// input. It answers exactly as the SQLite store does; the store tests run on it too.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/store.h"

namespace kavd {

class MemoryStore : public Store {
 public:
  uint32_t CreateMember(const USER_INFO_STRUCT& record, const std::string& passwordHash, uint32_t wanted,
                        uint32_t base) override;
  bool PasswordHash(uint32_t number, std::string* hash) override;
  bool Member(uint32_t number, USER_INFO_STRUCT* out) override;
  std::vector<SEARCH_INFO_STRUCT> Search(const SearchCriteria& criteria, size_t limit) override;
  bool ReplaceRecord(const USER_INFO_STRUCT& record) override;
  int64_t AddEvent(uint32_t member, uint16_t type, uint32_t sender, uint64_t time, const std::string& data) override;
  std::vector<StoredEvent> Events(uint32_t member, int64_t after, size_t limit) override;
  bool DeleteEvent(int64_t id) override;
  bool CountMessages(uint32_t member, uint32_t sender, size_t* fromSender, size_t* all) override;
  bool SignInVerifier(uint32_t member, int64_t nowUnix, std::string* verifier) override;
  bool SetSignInVerifier(uint32_t member, const std::string& verifier, int64_t expiresUnix) override;
  int SchemaVersion() override;

 private:
  struct Row {
    USER_INFO_STRUCT record;
    std::string hash;
    std::string verifier;
    int64_t verifierExpires = 0;
  };
  std::map<uint32_t, Row> members_;             // by number: searches come out in its order
  std::map<int64_t, std::pair<uint32_t, StoredEvent>> events_;  // id -> (member, event)
  int64_t lastEventId_ = 0;
};

}  // namespace kavd
