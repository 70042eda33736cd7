/*
 * Formats a clock time as UTC text, splitting off the milliseconds first because std::tm holds
 * only whole seconds.
 */
#include "platform/Identity.h"

#include <cstdio>
#include <ctime>

namespace flashweld {

std::string IsoUtcTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  auto whole = duration_cast<seconds>(since);
  auto millis = duration_cast<milliseconds>(since - whole).count();
  // Before 1970 the remainder is negative: borrow a second.
  if (millis < 0) {
    // The casts round towards zero: -1.5 s splits into -1 s and -500 ms, which becomes -2 s and
    // 500 ms, so 23:59:58.500 on the day before 1970.
    millis += 1000;
    whole -= seconds(1);
  }
  const std::time_t at = std::time_t(whole.count());
  std::tm calendar{};
#ifdef _WIN32
  ::gmtime_s(&calendar, &at);
#else
  ::gmtime_r(&at, &calendar);
#endif
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", calendar.tm_year + 1900,
                calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                calendar.tm_sec, int(millis));
  return text;
}

}  // namespace flashweld
