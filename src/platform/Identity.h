#pragma once

#include <chrono>
#include <string>

namespace flashweld {

// Who and where a run is, for records a quality system keeps: the machine's host name and the
// name of the user the process runs as; empty when the system does not say.
std::string HostName();
std::string UserName();

// The time in UTC as ISO 8601 with milliseconds: "2026-12-18T02:10:33.123Z".
std::string IsoUtcTime(std::chrono::system_clock::time_point time);

}  // namespace flashweld
