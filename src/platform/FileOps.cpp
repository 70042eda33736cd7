#include "platform/FileOps.h"

namespace flashweld {

bool SameFile(const std::string& a, const std::string& b) {
  const auto identity = IdentityOf(a);
  return identity && identity == IdentityOf(b);
}

}  // namespace flashweld
