/*
 * Builds the signalling service's subject names from a prefix and a uid, reads a uid back from the
 * end of a subject, and keeps a bounded, insertion-ordered set of recent packet ids.
 */
#include "Transport/Net/NetSignalling.h"

#include <charconv>

namespace tlk::net {

std::string signalSubject(const std::string& prefix, int64_t uid) {
  return prefix + ".signal." + std::to_string(uid);
}

std::string clientSubject(const std::string& prefix, int64_t uid) {
  return prefix + ".client." + std::to_string(uid);
}

std::string turnSubject(const std::string& prefix, int64_t uid) {
  return prefix + ".turn." + std::to_string(uid);
}

std::optional<int64_t> uidAfter(const std::string& subject, const std::string& head) {
  // The head must be followed by at least one character, and from_chars must then use up the whole
  // tail, so "p.signal.12x" or an out-of-range number gives none.
  if (subject.size() <= head.size() || subject.compare(0, head.size(), head) != 0) return std::nullopt;
  int64_t uid = 0;
  const char* first = subject.data() + head.size();
  const char* last = subject.data() + subject.size();
  const auto [end, ec] = std::from_chars(first, last, uid);
  if (ec != std::errc() || end != last) return std::nullopt;
  return uid;
}

bool RecentIds::insert(const std::string& id) {
  if (!ids_.insert(id).second) return false;
  order_.push_back(id);
  // Past capacity the oldest id is forgotten, so a resend older than that many ids is taken as
  // new.
  if (order_.size() > capacity_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace tlk::net
