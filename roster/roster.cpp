#include "roster/roster.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "proto/event.h"
#include "proto/game.h"
#include "proto/status.h"
#include "roster/listfile.h"
#include "roster/logfile.h"
#include "roster/userinfo.h"

namespace rollo {

namespace {

void CopyOut(char* dst, size_t size, const char* src) {
  if (dst == nullptr || size == 0) return;
  size_t n = strlen(src);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

bool Playing(uint16_t status) { return kav::HasGameInformation(status); }

}  // namespace

std::string EventFilePath(uint32_t number) {
  char path[64];
  snprintf(path, sizeof path, ".\\data\\%d.tmp", static_cast<int>(static_cast<int32_t>(number)));
  return path;
}

std::string LogFilePath(uint32_t number) {
  char path[64];
  snprintf(path, sizeof path, ".\\data\\%ld.clg", static_cast<long>(static_cast<int32_t>(number)));
  return path;
}

EventLook LookOf(uint16_t type) {
  switch (type) {
    case PK_MESSAGE:
      return {".\\sounds\\msg.wav", "Msg", "(Message from %s)"};
    case PK_CHAT_INVITE:
      return {".\\sounds\\chat.wav", "Chat", "(Chat Invitation from %s)"};
    case PK_FILE_OFFER:
      return {".\\sounds\\file.wav", "File", "(Files offered by %s)"};
    case PK_SYSTEM_MESSAGE:
      return {".\\sounds\\sys.wav", "System", "(System Message from %s)"};
    default:
      return {nullptr, "Blank", nullptr};
  }
}

void CRoster::Pending::Scan() {
  std::vector<std::string> paths;
  present_.clear();
  scanned_ = files_->List(kDataFolder, ".tmp", &paths);
  if (scanned_) present_.insert(paths.begin(), paths.end());
}

bool CRoster::Pending::Take(uint32_t number, std::vector<uint8_t>* bytes) {
  const std::string path = EventFilePath(number);
  if (!MayExist(path)) return false;
  // The file stays until the loaded records are written back (CUser), so messages that are
  // still unread survive even when the process ends before the next change.
  return files_->Read(path.c_str(), bytes);
}

void CRoster::Pending::Put(uint32_t number, const std::vector<uint8_t>& bytes) {
  const std::string path = EventFilePath(number);
  if (bytes.empty()) {
    if (!MayExist(path)) return;
    files_->Remove(path.c_str());
    present_.erase(path);
  } else {
    files_->Replace(path.c_str(), bytes);
    present_.insert(path);
  }
}

CRoster::CRoster(RosterHost* host, RosterFiles* files) : host_(host), files_(files), pending_(files) {}

// Events still held by display components are theirs until DU_KillEvent; they are not
// destroyed here, where those components may still be using them.
CRoster::~CRoster() = default;

// ---------------------------------------------------------------------------------------------
// The list and its file.

void CRoster::Load() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending_.Scan();
    server_ = std::make_unique<CUser>(ServerUserInfo(), &pending_, host_->Now());
  }
  std::vector<uint8_t> bytes;
  if (!files_->Read(kListFile, &bytes)) return;
  const ListFile file = ParseListFile(bytes.data(), bytes.size());
  for (const USER_INFO_STRUCT& info : file.records) AddUser(info, true);
  std::lock_guard<std::mutex> hold(lock_);
  list_.Sort();
}

void CRoster::Unload(bool processEnding) {
  std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
  if (!processEnding) {
    hold.lock();
  } else if (!hold.try_lock()) {
    // A thread ended inside the list (a re-sort may be half done): the files written at the
    // last change are sounder than anything written from this list now.
    return;
  }
  WriteList();
  list_.Clear();
  server_.reset();
  dropNotice_ = nullptr;
}

void CRoster::WriteList() {
  std::vector<const USER_INFO_STRUCT*> keep;
  for (const auto& s : list_.slots)
    if (s && !s->temporary) keep.push_back(&s->info);
  files_->Replace(kListFile, BuildListFile(keep));
}

void CRoster::Resorted() {
  list_.Sort();
  host_->Invalidate(pane_);
}

void CRoster::AddUser(const USER_INFO_STRUCT& info, bool loading) {
  Deferred deferred;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (info.number == kServerNumber || list_.Find(info.number)) return;
    CUser* u = list_.Place(std::make_unique<CUser>(info, &pending_, host_->Now()));
    if (!loading) {
      PingOne(u, deferred);
      deferred.requests.push_back({PK_INFO_REQUEST, u->info.number, false, 0});
      deferred.requests.push_back({PK_ADDRESS_REQUEST, u->info.number, false, 0});
      Resorted();
      WriteList();
    }
    u->pingWhenAddressKnown = true;
  }
  Flush(deferred);
}

void CRoster::View(int mode) {
  std::lock_guard<std::mutex> hold(lock_);
  if (mode == list_.viewMode) return;
  list_.viewMode = mode;
  Resorted();
}

char* CRoster::GetVar(uint32_t number, uint32_t which) {
  std::lock_guard<std::mutex> hold(lock_);
  CUser* u = nullptr;
  if (number == 0) {
    for (CUser* c : list_.FromFirstShown(scroll_)) {
      if (c->commandTarget) {
        u = c;
        break;
      }
    }
  } else {
    u = list_.Find(number);
  }
  if (!u) return nullptr;
  if (which == 5) return reinterpret_cast<char*>(&u->temporary);
  if (which == 10) return reinterpret_cast<char*>(&u->status);
  // The instant-message windows read a listed contact's address (network byte order) here
  // when the member types a KAV# instead of picking a row.
  if (which == 15) return reinterpret_cast<char*>(&u->info.address);
  if (which == 25) return u->info.nick;
  return nullptr;
}

bool CRoster::IsVar(uint32_t number, int which) {
  const std::vector<uint32_t> ignored = which == kIsIgnored ? host_->Privacy().ignored : std::vector<uint32_t>();
  std::lock_guard<std::mutex> hold(lock_);
  CUser* u = nullptr;
  if (number == 0) {
    for (const auto& s : list_.slots) {
      if (s && s->commandTarget) {
        u = s.get();
        break;
      }
    }
  } else {
    u = list_.Find(number);
  }
  if (!u) return false;
  if (which == 5) return u->temporary;
  if (which == kIsIgnored) return IsIgnored(ignored, u->info.number);
  if (which > 1000) return u->status == static_cast<long>(which) - 1000;
  return false;
}

void CRoster::SetPane(const PaneRect& pane, int scroll) {
  std::lock_guard<std::mutex> hold(lock_);
  pane_ = pane;
  scroll_ = scroll < 0 ? 0 : scroll;
}

// ---------------------------------------------------------------------------------------------
// Presence.

void CRoster::Flush(Deferred& deferred) {
  if (!deferred.pings.empty()) {
    uint32_t own = 0;
    bool asked = false;
    for (const auto& p : deferred.pings) {
      if (p.ownNumber && !asked) {
        own = host_->OwnNumber();
        asked = true;
      }
      host_->Ping(p.address, p.ownNumber ? own : p.from, p.kind, p.to);
    }
  }
  if (!deferred.requests.empty()) {
    uintptr_t server = 0;
    bool asked = false;
    for (const auto& r : deferred.requests) {
      uintptr_t s = r.socket;
      if (!r.explicitSocket) {
        if (!asked) {
          server = host_->ServerSocket();
          asked = true;
        }
        s = server;
      }
      if (s == 0) continue;  // not signed in: asked again at the next sign-in
      host_->SendRequest(s, r.type, r.number);
    }
  }
}

void CRoster::PingOne(CUser* u, Deferred& deferred) {
  u->pingWhenAddressKnown = false;
  ++u->missedPings;
  if (u->missedPings > 1) {
    ApplyInfo(u, u->info.address, kStatusOffline, false);
    // The ping about to go out is the one unanswered ping from now on.
    u->missedPings = 1;
  }
  u->lastPingSent = host_->Ticks();
  deferred.pings.push_back({u->info.address, u->info.number, wire::kPingAsk, true, 0});
}

void CRoster::ApplyInfo(CUser* u, uint32_t address, uint16_t status, bool reply) {
  u->info.address = address;
  const bool changed = status != u->status;
  u->status = status;
  if (reply) {
    u->missedPings = 0;
    u->pingAnswered = true;
    u->roundTrip = host_->Ticks() - u->lastPingSent;
    for (const ShownRow& row : list_.Rows(pane_, scroll_)) {
      if (row.user != u) continue;
      host_->Invalidate({row.rect.right - 30, row.rect.top + 6, row.rect.right - 5, row.rect.bottom - 6});
      break;
    }
  }
  if (changed) Resorted();
}

void CRoster::Reconfirm(CUser* u, Deferred& deferred) {
  if (u->pingWhenAddressKnown) return;  // an address request is already on its way
  u->pingWhenAddressKnown = true;
  deferred.requests.push_back({PK_ADDRESS_REQUEST, u->info.number, false, 0});
}

PingPlan PlanPingRound(size_t contacts) {
  const uint64_t n = contacts;
  for (uint32_t pause = kPingPauseSteps; pause >= 1; --pause)
    if (n * pause * kPingStepMs <= kPingRoundPausesMs) return {1, pause};
  const uint64_t steps = kPingRoundPausesMs / kPingStepMs;
  return {static_cast<size_t>((n + steps - 1) / steps), 1};
}

void CRoster::NextRefreshBatch(Deferred& deferred) {
  const size_t end = std::min(refreshWanted_.size(), refreshNext_ + kRefreshBatch);
  for (; refreshNext_ < end; ++refreshNext_)
    deferred.requests.push_back({PK_ADDRESS_REQUEST, refreshWanted_[refreshNext_], true, refreshSocket_});
  if (refreshNext_ == refreshWanted_.size()) {
    refreshWanted_.clear();
    refreshNext_ = 0;
  }
}

void CRoster::RefreshIP(uintptr_t socket) {
  Deferred deferred;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A new refresh replaces what is left of an earlier one.
    refreshWanted_.clear();
    refreshNext_ = 0;
    refreshSocket_ = socket;
    for (const auto& s : list_.slots) {
      if (!s) continue;
      const uint32_t number = s->info.number;  // a copy: the packed field may sit unaligned
      refreshWanted_.push_back(number);
    }
    NextRefreshBatch(deferred);
  }
  Flush(deferred);
}

bool CRoster::RefreshPending() {
  std::lock_guard<std::mutex> hold(lock_);
  return !refreshWanted_.empty();
}

bool CRoster::RefreshMore() {
  uintptr_t socket;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (refreshWanted_.empty()) return false;
    socket = refreshSocket_;
  }
  const bool sameSession = host_->ServerSocket() == socket;
  Deferred deferred;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (refreshWanted_.empty() || refreshSocket_ != socket) return !refreshWanted_.empty();
    if (!sameSession) {
      // Signed out, or in again on another connection: the next sign-in asks anew.
      refreshWanted_.clear();
      refreshNext_ = 0;
      return false;
    }
    NextRefreshBatch(deferred);
  }
  Flush(deferred);
  return RefreshPending();
}

void CRoster::IPInfo(uint32_t number, uint32_t address) {
  Deferred deferred;
  {
    std::lock_guard<std::mutex> hold(lock_);
    CUser* u = list_.Find(number);
    if (!u) return;
    u->info.address = address;
    if (u->pingWhenAddressKnown) PingOne(u, deferred);
  }
  Flush(deferred);
}

void CRoster::Info(uint32_t number, uint32_t address, uint16_t status, bool reply) {
  Deferred deferred;
  {
    std::lock_guard<std::mutex> hold(lock_);
    CUser* u = list_.Find(number);
    if (!u) return;
    // Only the server moves a contact; a report is the contact's only from where it is.
    if (address == 0 || address != u->info.address) {
      Reconfirm(u, deferred);
    } else {
      ApplyInfo(u, address, status, reply);
    }
  }
  Flush(deferred);
}

void CRoster::StatusChange(uint32_t fromNumber, bool notOffline) {
  Deferred deferred;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const uint16_t kind = notOffline ? wire::kPingOnline : wire::kPingOffline;
    for (const auto& s : list_.slots)
      if (s) deferred.pings.push_back({s->info.address, s->info.number, kind, false, fromNumber});
  }
  Flush(deferred);
}

void CRoster::Query(uint32_t number) {
  Deferred deferred;
  {
    std::lock_guard<std::mutex> hold(lock_);
    CUser* u = list_.Find(number);
    if (!u) return;
    u->missedPings = 0;
    u->pingWhenAddressKnown = true;
    deferred.requests.push_back({PK_ADDRESS_REQUEST, number, false, 0});
  }
  Flush(deferred);
}

void CRoster::Offline() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& s : list_.slots)
    if (s) s->status = kStatusOffline;
  Resorted();
}

// ---------------------------------------------------------------------------------------------
// The ping thread.

bool CRoster::BeginPingThread() {
  std::lock_guard<std::mutex> hold(pingState_);
  if (pingRunning_) return false;  // running, or stopping and not yet gone
  pingRunning_ = true;
  pingStop_ = false;
  return true;
}

void CRoster::PingThreadFailed() {
  std::lock_guard<std::mutex> hold(pingState_);
  pingRunning_ = false;
  pingStop_ = false;
}

void CRoster::StopPingThread() {
  std::lock_guard<std::mutex> hold(pingState_);
  if (pingRunning_) pingStop_ = true;
}

void CRoster::PingLoop() {
  host_->Debug("Ping Thread Started\n");
  // Waits `steps` times 100 ms, ending early when asked to stop.
  auto pause = [this](uint32_t steps) {
    for (uint32_t i = 0; i < steps && !pingStop_; ++i) host_->Sleep(kPingStepMs);
  };
  bool first = true;
  while (!pingStop_) {
    const uint32_t roundStart = host_->Ticks();
    PingPlan plan;
    {
      std::lock_guard<std::mutex> hold(lock_);
      plan = PlanPingRound(list_.slots.size());
    }
    size_t inStep = 0;
    for (size_t i = 0; !pingStop_; ++i) {
      Deferred deferred;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (i >= list_.slots.size()) break;
        CUser* u = list_.slots[i].get();
        if (!u) continue;
        if (u->info.address == 0) {
          // Nowhere to ping: the contact was offline when we last asked, or signed in at the
          // same moment as we did. Ask the server again rather than wait for a sign of life.
          Reconfirm(u, deferred);
        } else {
          PingOne(u, deferred);
        }
      }
      Flush(deferred);
      if (!first && ++inStep >= plan.perStep) {
        inStep = 0;
        pause(plan.pauseSteps);
      }
    }
    while (!pingStop_ && host_->Ticks() - roundStart < kPingPeriodMs) host_->Sleep(kPingStepMs);
    first = false;
  }
  std::lock_guard<std::mutex> hold(pingState_);
  pingStop_ = false;
  host_->Debug("Ping Thread Stopped\n");
  pingRunning_ = false;
}

// ---------------------------------------------------------------------------------------------
// Events.

void CRoster::AnswerPeer(uintptr_t socket) {
  const uint16_t status = host_->OwnStatus();
  const char* path = status == STATUS_AWAY ? kAwayFile : status == STATUS_NA ? kNaFile : nullptr;
  char text[256] = {};
  if (path && files_->ReadPrefix(path, text, kAwayReplySize)) {
    host_->Write(socket, text, kAwayReplySize, 5);
  } else {
    const char ack = 0;
    host_->Write(socket, &ack, 1, 1);
  }
  host_->Close(socket);
}

bool CRoster::RoomForPeerEvent(const CUser& u, uint16_t type) const {
  // Invitations and offers keep their peer's connection open until answered: one of each
  // kind per sender, and a bound on all of them, so a flood of them holds no more.
  for (const auto& e : u.events)
    if (e->Type() == type) return false;
  size_t held = 0;
  auto count = [&](const CUser* c) {
    if (!c) return;
    for (const auto& e : c->events)
      if (HoldsPeer(e->Type())) ++held;
  };
  count(server_.get());
  for (const auto& s : list_.slots) count(s.get());
  return held < kMaxPeerEvents;
}

void CRoster::NewEvent(const void* record, int size, uintptr_t socket, uint32_t peer, bool stored) {
  proto::EventHeader h;
  if (record == nullptr || size < 0 || !proto::ReadEventHeader(record, static_cast<size_t>(size), &h)) {
    if (ValidSocket(socket)) host_->Close(socket);
    return;
  }

  if (h.type == PK_GAME_INFO_REQUEST) {
    GAME_INFO game;
    if (ValidSocket(socket) && host_->OwnGameInfo(&game)) host_->Write(socket, &game, sizeof game, 5);
    if (ValidSocket(socket)) host_->Close(socket);
    return;
  }

  // The record as kept: its header and payload only. A message's text ends at its first zero
  // byte or at `length`; a message longer than a pending-message record holds is cut to that
  // size so that it survives a restart as shown. The end byte is dropped before any text:
  // the longest message a member can send (kMessageMaxText characters and the end byte)
  // arrives whole.
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  std::vector<uint8_t> copy(bytes, bytes + sizeof(EVENT_PACKET_STRUCT) + h.length);
  if (h.type == PK_MESSAGE && h.length > kEventFileMaxLength) {
    const uint8_t* text = bytes + sizeof(EVENT_PACKET_STRUCT);
    const void* end = memchr(text, 0, kEventFileMaxLength);
    h.length = end ? static_cast<uint16_t>(static_cast<const uint8_t*>(end) - text + 1) : kEventFileMaxLength;
    copy.resize(sizeof(EVENT_PACKET_STRUCT) + h.length);
    proto::WriteEventHeader(h, copy.data());
  }

  const bool secured = !stored && ValidSocket(socket) && host_->PeerSecured(socket);
  Deferred deferred;
  USER_INFO_STRUCT contact;
  bool queued = false;
  bool answer = false;
  const PrivacySettings privacy = h.sender == kServerNumber ? PrivacySettings() : host_->Privacy();
  {
    std::lock_guard<std::mutex> hold(lock_);
    CUser* u = nullptr;
    bool fresh = false;
    if (h.sender == kServerNumber) {
      // The server's own word, which it relays over its connection only; never a member.
      if (stored) u = server_.get();
    } else {
      u = list_.Find(h.sender);
      fresh = u == nullptr;
      if (!Admit(h.sender, u, privacy)) u = nullptr, fresh = false;
    }
    if (fresh) {
      u = list_.Place(std::make_unique<CUser>(TemporaryUserInfo(h.sender, peer), &pending_, host_->Now()));
      u->temporary = true;
      stored = false;  // whatever the caller said: it came from this peer
    } else if (u && !stored && (peer == 0 || peer != u->info.address)) {
      // Claims to be a listed contact but comes from elsewhere: not shown as theirs.
      Reconfirm(u, deferred);
      u = nullptr;
    }
    if (u && HoldsPeer(h.type) && !RoomForPeerEvent(*u, h.type)) u = nullptr;
    if (u) {
      const uint64_t now = host_->Now();
      answer = !stored && h.type == PK_MESSAGE && ValidSocket(socket);
      auto e = std::make_unique<CEvent>(copy.data(), static_cast<uint32_t>(copy.size()), now,
                                        answer ? 0 : socket);
      e->secured = secured;
      if (!stored) e->SetTime(now);
      u->events.push_back(std::move(e));
      // On disk before anything else happens: the server forgets a relayed event once it
      // has sent it, and a peer once it has had our answer.
      u->SavePending();
      if (fresh) {
        PingOne(u, deferred);
        deferred.requests.push_back({PK_INFO_REQUEST, u->info.number, false, 0});
        deferred.requests.push_back({PK_ADDRESS_REQUEST, u->info.number, false, 0});
        Resorted();
      }
      contact = u->info;
      queued = true;
    }
  }
  Flush(deferred);
  if (!queued) {
    if (ValidSocket(socket)) host_->Close(socket);
    return;
  }
  if (answer) AnswerPeer(socket);
  if (const char* sound = LookOf(h.type).sound) host_->PlayEventSound(sound);
  if (h.type == PK_MESSAGE)
    LogMsg(contact, copy.data() + sizeof(EVENT_PACKET_STRUCT), h.length, false);
}

bool CRoster::EventIcon(bool blinkOn, char* iconName, char* caption) {
  std::lock_guard<std::mutex> hold(lock_);
  const CUser* from = nullptr;
  const CEvent* oldest = nullptr;
  auto consider = [&](const CUser* c) {
    if (!c || c->events.empty()) return;
    const CEvent* head = c->events.front().get();
    if (!oldest || head->arrival < oldest->arrival) {
      oldest = head;
      from = c;
    }
  };
  consider(server_.get());
  for (const auto& s : list_.slots) consider(s.get());
  for (const ShownRow& row : list_.Rows(pane_, scroll_)) {
    // A row whose last event just left is repainted once more, so its event icon goes.
    const bool waiting = !row.user->events.empty();
    if (!waiting && !row.user->blink) continue;
    row.user->blink = waiting && blinkOn;
    host_->Invalidate({row.rect.left, row.rect.top, row.rect.left + 25, row.rect.top + 20});
  }
  if (!oldest) return false;
  const EventLook look = LookOf(oldest->Type());
  if (look.caption && caption) {
    // The caption names the sender where it says "%s".
    std::string text = look.caption;
    const size_t at = text.find("%s");
    if (at != std::string::npos) {
      text.replace(at, 2, std::string(from->info.nick, strnlen(from->info.nick, sizeof from->info.nick)));
    }
    CopyOut(caption, kCaptionSize, text.c_str());
  }
  CopyOut(iconName, kIconNameSize, look.icon);
  return true;
}

CRoster::Outcome CRoster::Show(std::unique_ptr<CEvent>& e, const USER_INFO_STRUCT& sender,
                               uint16_t status) {
  const uint16_t type = e->Type();
  const bool message = type == PK_MESSAGE || type == PK_SYSTEM_MESSAGE;
  if (!message && type != PK_CHAT_INVITE && type != PK_FILE_OFFER) {
    e.reset();  // nobody shows it; it is destroyed here
    return Outcome::kShown;
  }
  const uint32_t own = host_->OwnNumber();
  CEvent* raw = e.get();
  {
    std::lock_guard<std::mutex> hold(lock_);
    handedOut_.insert(raw);
  }
  bool shown;
  if (message) {
    GOT_MSG_INFO_STRUCT info;
    memset(&info, 0, sizeof info);
    info.event = raw;
    info.sender = sender;
    info.status = status;
    info.ownNumber = own;
    info.hostWindow = host_->HostWindow();
    info.packet = raw->record;
    info.secured = raw->secured ? 1 : 0;
    e.release();  // the component's from now on, even if it kills it before returning
    shown = host_->ShowMessage(&info, raw);
  } else {
    GOT_CHAT_INFO_STRUCT info;
    memset(&info, 0, sizeof info);
    info.sender = sender;
    info.ownNumber = own;
    info.hostWindow = host_->HostWindow();
    info.socket = raw->socket;
    info.packet = raw->record;
    e.release();
    shown = type == PK_CHAT_INVITE ? host_->ShowInvite(&info, raw) : host_->ShowFile(&info, raw);
  }
  if (shown) return Outcome::kShown;
  {
    std::lock_guard<std::mutex> hold(lock_);
    handedOut_.erase(raw);
  }
  e.reset(raw);
  if (message) return Outcome::kKept;
  // An invitation or offer nobody can answer: its peer is let go rather than kept waiting
  // behind the events that come after it.
  if (ValidSocket(e->socket)) host_->Close(e->socket);
  e.reset();
  return Outcome::kDropped;
}

bool CRoster::Admit(uint32_t sender, const CUser* u, const PrivacySettings& privacy) {
  if (IsIgnored(privacy.ignored, sender)) return false;
  if (u && !u->temporary) return true;
  if (privacy.contactsOnly) return false;
  const uint32_t now = host_->Ticks();
  if (!strangerWindowOpen_ || now - strangerWindowStart_ >= kStrangerWindowMs) {
    strangerWindowOpen_ = true;
    strangerWindowStart_ = now;
    strangersInWindow_ = 0;
  }
  size_t waiting = 0;
  for (const auto& s : list_.slots)
    if (s && s->temporary) waiting += s->events.size();
  if (waiting >= privacy.strangerQueue || strangersInWindow_ >= privacy.strangersPerMinute) {
    NoteDropped(privacy);
    return false;
  }
  ++strangersInWindow_;
  return true;
}

void CRoster::NoteDropped(const PrivacySettings& privacy) {
  ++dropped_;
  if (!server_) return;
  const std::string text = DroppedNotice(dropped_, privacy);
  proto::EventHeader h;
  h.type = PK_SYSTEM_MESSAGE;
  h.length = static_cast<uint16_t>(text.size() + 1);
  h.sender = kServerNumber;
  h.time = host_->Now();
  std::vector<uint8_t> record(sizeof(EVENT_PACKET_STRUCT) + h.length, 0);
  proto::WriteEventHeader(h, record.data());
  memcpy(record.data() + sizeof(EVENT_PACKET_STRUCT), text.data(), text.size());
  auto notice = std::make_unique<CEvent>(record.data(), static_cast<uint32_t>(record.size()), h.time, 0);
  const CEvent* made = notice.get();
  EventQueue& queue = server_->events;
  auto waiting = std::find_if(queue.begin(), queue.end(),
                              [&](const std::unique_ptr<CEvent>& e) { return e.get() == dropNotice_; });
  if (waiting != queue.end()) {
    notice->arrival = (*waiting)->arrival;
    *waiting = std::move(notice);
  } else {
    queue.push_back(std::move(notice));
  }
  dropNotice_ = made;
}

CUser* CRoster::EventQueueOf(uint32_t number) {
  return number == kServerNumber ? server_.get() : list_.Find(number);
}

bool CRoster::ShowNext(std::unique_lock<std::mutex>& held, const uint32_t* only) {
  // Messages no window could show this time stay where they are and are passed over; each
  // queued event is tried at most once per call.
  std::unordered_set<const CEvent*> passed;
  for (;;) {
    CUser* u = nullptr;
    size_t at = 0;
    auto firstUntried = [&](CUser* c) {
      if (!c) return false;
      for (size_t i = 0; i < c->events.size(); ++i) {
        if (passed.count(c->events[i].get())) continue;
        u = c;
        at = i;
        return true;
      }
      return false;
    };
    if (only) {
      firstUntried(EventQueueOf(*only));
    } else if (!firstUntried(server_.get())) {
      for (const auto& s : list_.slots)
        if (firstUntried(s.get())) break;
    }
    if (!u) return false;
    std::unique_ptr<CEvent> e = std::move(u->events[at]);
    u->events.erase(u->events.begin() + static_cast<std::ptrdiff_t>(at));
    if (e.get() == dropNotice_) {
      // Shown (or about to be): the drops after it make a notice of their own.
      dropNotice_ = nullptr;
      dropped_ = 0;
    }
    u->SavePending();
    const USER_INFO_STRUCT sender = u->info;
    const uint16_t status = u->status;
    held.unlock();
    const Outcome outcome = Show(e, sender, status);
    held.lock();
    if (outcome == Outcome::kShown) return true;
    if (outcome == Outcome::kKept) {
      CUser* back = EventQueueOf(sender.number);
      if (!back) continue;  // the contact went while the window was asked; so does its event
      passed.insert(e.get());
      const size_t pos = at < back->events.size() ? at : back->events.size();
      back->events.insert(back->events.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e));
      back->SavePending();
    }
  }
}

bool CRoster::DoNextEvent() {
  std::unique_lock<std::mutex> hold(lock_);
  return ShowNext(hold, nullptr);
}

bool CRoster::DoNextSystemEvent() {
  std::unique_lock<std::mutex> hold(lock_);
  const uint32_t server = kServerNumber;
  return ShowNext(hold, &server);
}

void CRoster::UserEvent() {
  std::unique_lock<std::mutex> hold(lock_);
  CUser* u = nullptr;
  for (const auto& s : list_.slots) {
    if (s && (s->hover || s->pressed)) {
      u = s.get();
      break;
    }
  }
  if (!u) return;
  if (!u->events.empty()) {
    const uint32_t number = u->info.number;
    ShowNext(hold, &number);
    return;
  }
  if (Playing(u->status)) {
    const USER_INFO_STRUCT contact = u->info;
    const uint16_t status = u->status;
    hold.unlock();
    host_->ShowGameInfo(contact, status);
    return;
  }
  const USER_INFO_STRUCT to = u->info;
  const uint16_t status = u->status;
  hold.unlock();
  host_->ComposeMessage(to, status, host_->OwnNumber());
}

void CRoster::KillEvent(void* event) {
  if (!event) return;
  CEvent* e = static_cast<CEvent*>(event);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only events this library handed out are destroyed, and each only once.
    if (handedOut_.erase(e) == 0) return;
  }
  delete e;
}

void CRoster::LogMsg(const USER_INFO_STRUCT& contact, const void* text, long length, bool outgoing) {
  const std::vector<uint8_t> rec = BuildLogRecord(text, length, outgoing, host_->Now());
  files_->Append(LogFilePath(contact.number).c_str(), rec);
  host_->AnnounceLog();
}

void CRoster::SetGameInfo(uint32_t number, const GAME_INFO& info) {
  if (number == 0) number = host_->OwnNumber();
  GAME_INFO copy;
  if (!proto::ReadGameInfo(&info, sizeof info, &copy)) return;
  std::lock_guard<std::mutex> hold(lock_);
  CUser* u = list_.Find(number);
  if (!u) return;
  u->gameInfo.reset(new GAME_INFO(copy));
}

bool CRoster::GameInfoOf(uint32_t number, GAME_INFO* out) {
  std::lock_guard<std::mutex> hold(lock_);
  CUser* u = list_.Find(number);
  if (!u || !u->gameInfo) return false;
  *out = *u->gameInfo;
  return true;
}

}  // namespace rollo
