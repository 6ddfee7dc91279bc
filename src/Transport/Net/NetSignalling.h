#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>

namespace tlk::net {

// Subjects of the signalling service. A client sends its signals on "<prefix>.signal.<uid>" and
// takes its own on "<prefix>.client.<uid>"; the server's permissions let each user use only its own,
// so the subject names the sender. Every signal is answered with kSignalAck once handled.
std::string signalSubject(const std::string& prefix, int64_t uid);
std::string clientSubject(const std::string& prefix, int64_t uid);
// A client asks the service for relay credentials on "<prefix>.turn.<uid>".
std::string turnSubject(const std::string& prefix, int64_t uid);
// The uid that ends `subject` right after `head` (as in "<prefix>.signal.<uid>"); none for any other
// subject.
std::optional<int64_t> uidAfter(const std::string& subject, const std::string& head);
inline constexpr char kSignalServiceQueueGroup[] = "tlkit-signal";
inline constexpr char kSignalAck[] = "ok";
// A message larger than this is refused unread.
inline constexpr size_t kMaxSignalBytes = 64 * 1024;

// Packet ids seen lately, so that a resent signal is handled once.
class RecentIds {
 public:
  explicit RecentIds(size_t capacity) : capacity_(capacity) {}
  // False when `id` was seen already.
  bool insert(const std::string& id);

 private:
  size_t capacity_;
  std::deque<std::string> order_;
  std::set<std::string> ids_;
};

}  // namespace tlk::net
