#pragma once

#include <ostream>
#include <string>

#include "parts/ImageReport.h"

namespace flashweld {

// The text that info prints for an image and for a container.
void PrintImageReport(const std::string& path, const ImageReport& report, std::ostream& out);
void PrintContainerReport(const std::string& path, const ContainerReport& report,
                          std::ostream& out);

// The lines that verify prints about an image: each partition that failed, then the key block.
void PrintImageVerdict(const ImageReport& report, const ImageVerdict& verdict, std::ostream& out);

}  // namespace flashweld
