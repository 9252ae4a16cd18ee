// What a member lets in from people who are not on their contact list ("strangers": senders
// not listed, or listed only as the temporary entry their first event made): the option to
// take events from contacts only, the ignore list, and the bound on what strangers can queue.
// Kept in KAV.ini; the server's own events (sender 0) are never subject to any of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rollo {

constexpr const char* kPrivacySection = "Privacy";
constexpr const char* kContactsOnlyKey = "ContactsOnly";          // 1: strangers are not heard
constexpr const char* kIgnoreKey = "Ignore";                      // member numbers, comma separated
constexpr const char* kStrangerQueueKey = "StrangerQueue";        // events waiting at once
constexpr const char* kStrangerRateKey = "StrangersPerMinute";    // events taken in a minute

// A genuine first contact is a handful of events; a hundred waiting unread is more than a
// member meets in days, yet bounds the temporary rows and files a flood can leave to 100
// rows and 200 files. Thirty a minute lets a sign-in's stored events from new people in
// while a scripted flood is cut within a second of starting.
constexpr size_t kDefaultStrangerQueue = 100;
constexpr size_t kDefaultStrangersPerMinute = 30;
constexpr uint32_t kStrangerWindowMs = 60000;
// Neither limit may be set above this: past it the bound no longer protects the list.
constexpr size_t kStrangerLimitCeiling = 1000;

// The ignore list keeps at most this many numbers (older entries are listed first and go
// first); the setting's text then stays within kIgnoreTextSize.
constexpr size_t kMaxIgnored = 500;
constexpr size_t kIgnoreTextSize = kMaxIgnored * 11 + 1;

struct PrivacySettings {
  bool contactsOnly = false;
  std::vector<uint32_t> ignored;
  size_t strangerQueue = kDefaultStrangerQueue;
  size_t strangersPerMinute = kDefaultStrangersPerMinute;
};

// The numbers of an ignore list setting: decimal member numbers from 1 to 4294967295
// separated by commas or blanks. Anything else (0, signs, letters, numbers out of range) is
// skipped up to the next separator; repeats are kept once; at most kMaxIgnored, the last.
std::vector<uint32_t> ParseIgnoreList(const char* text, size_t size);
std::string FormatIgnoreList(const std::vector<uint32_t>& numbers);

// The list with `number` added (at the end) or taken out.
std::vector<uint32_t> WithIgnored(std::vector<uint32_t> list, uint32_t number, bool ignored);
bool IsIgnored(const std::vector<uint32_t>& list, uint32_t number);

// A limit setting as read (-1: absent or not a number): the default then, and never 0 nor
// beyond `ceiling`, so that a typing slip neither shuts strangers out nor lets a flood in.
size_t LimitSetting(int value, size_t fallback, size_t ceiling);

// The text of the system message that tells the member how many stranger events were dropped.
std::string DroppedNotice(size_t dropped, const PrivacySettings& settings);

}  // namespace rollo
