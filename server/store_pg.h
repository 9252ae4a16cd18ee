// The PostgreSQL engine of the store, and the cluster state several nodes share through it.
#pragma once
#include <memory>
#include <string>

#include "server/cluster.h"
#include "server/pg.h"
#include "server/store.h"

namespace kavd {

class PgStore : public Store {
 public:
  bool Open(const std::string& url, std::string* error);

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

  PgConn& conn() { return db_; }

 private:
  bool Migrate(std::string* error);
  PgConn db_;
};

// One node of a cluster. Its queries share the store's connection; notifications arrive on a
// connection of its own, whose socket the event loop watches.
class PgCluster : public Cluster {
 public:
  // nodeTimeoutSeconds: a node not heard of for this long is taken for dead and its members'
  // online entries are dropped.
  PgCluster(PgStore* store, double nodeTimeoutSeconds);
  ~PgCluster() override;

  bool Start(const std::string& url, std::string* error);
  // Leaves the cluster: this node's online entries go with it.
  void Stop();
  const std::string& NodeId() const { return node_; }

  int64_t SignedIn(uint32_t member, uint64_t conn, uint32_t address, const std::string& peerKey) override;
  void SignedOut(uint32_t member, uint64_t conn) override;
  uint32_t AddressOf(uint32_t member, std::string* peerKey = nullptr) override;
  void EventStored(uint32_t member) override;
  void Broadcast(const std::string& text) override;

  // Socket to watch for notifications (-1 while the connection is down).
  int Socket() const { return listen_.Socket(); }
  // Notifications from the other nodes that arrived, oldest first.
  std::vector<ClusterNotice> TakeNotices();
  // Heartbeat and clean-up; call about once a second. Returns true when this node had to join
  // again (it was taken for dead, or notifications may have been missed): the caller then
  // announces its members again and delivers their events.
  bool Tick(int64_t nowMs);

 private:
  bool Register();
  bool Listen();

  PgStore* store_;
  double timeout_;
  std::string url_;
  std::string node_;
  PgConn listen_;
  int64_t lastBeatMs_ = 0;
  int64_t lastPurgeMs_ = 0;
  bool rejoin_ = false;
};

// Notifications for a cluster sent from outside a node (kavd admin).
bool NotifyCluster(PgConn* db, const ClusterNotice& notice);
// Members signed in on live nodes.
long OnlineInCluster(PgConn* db, double nodeTimeoutSeconds, uint32_t member = 0);

}  // namespace kavd
