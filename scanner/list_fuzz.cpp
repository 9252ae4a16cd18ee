// Any file as "q2serv.txt": every entry read is a host of 1 to 99 characters with a port in
// range, reading ends, and the survey agrees with the reader and reports printable lines.
#include <cstddef>
#include <cstdint>

#include "scanner/q2list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  scout::ServerListReader reader([&]() { return at < size ? static_cast<int>(data[at++]) : -1; });
  scout::ListEntry e;
  size_t entries = 0;
  while (reader.Next(&e)) {
    if (e.host.empty() || e.host.size() > 99 || e.port < 0 || e.port > 65535) __builtin_trap();
    if (++entries > size) __builtin_trap();
  }
  size_t again = 0;
  const scout::ListSurvey survey =
      scout::SurveyList([&]() { return again < size ? static_cast<int>(data[again++]) : -1; });
  if (survey.entries != entries || survey.skipped.size() > scout::ListSurvey::kReportedMax) __builtin_trap();
  for (const auto& s : survey.skipped) {
    if (s.text.size() > scout::SkippedLine::kShownMax) __builtin_trap();
    for (char c : s.text)
      if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
  }
  (void)scout::DescribeSkipped(survey);
  return 0;
}
