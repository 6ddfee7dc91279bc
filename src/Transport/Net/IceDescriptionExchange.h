#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Transport/Net/NatsConnection.h"

namespace tlk::net {

// One side's ICE description for a link between two members. The member with the lower uid offers,
// numbering its links; the other answers each offer it takes with the same number, so an answer to
// an earlier link is never mistaken for one to the current.
struct IceDescription {
  bool answer = false;
  uint32_t generation = 0;
  std::string sdp;
  // The link is to go through relays only: after a link that tried every path failed.
  bool relayOnly = false;
};

// ICE descriptions between the members of a call, over NATS: each side publishes its own on
// "<prefix>.ice.<to>.<from>" and takes those addressed to it. The server's permissions let a client
// publish only with its own uid as <from>, so the subject names the sender; the receiver still
// checks that the sender is in the session named.
class IceDescriptionExchange {
 public:
  // A description larger than this is refused unread.
  static constexpr size_t kMaxDescriptionBytes = 16 * 1024;
  using Received = std::function<void(int64_t from, int64_t sessionId, const IceDescription& description)>;

  // None when the subscription cannot be made.
  static std::unique_ptr<IceDescriptionExchange> start(std::shared_ptr<NatsConnection> connection,
                                                       std::string subjectPrefix, int64_t me,
                                                       Received received);
  bool send(int64_t to, int64_t sessionId, const IceDescription& description);

 private:
  IceDescriptionExchange(std::shared_ptr<NatsConnection> connection, std::string subjectPrefix, int64_t me)
      : connection_(std::move(connection)), prefix_(std::move(subjectPrefix)), me_(me) {}

  std::shared_ptr<NatsConnection> connection_;
  const std::string prefix_;
  const int64_t me_;
  std::unique_ptr<NatsConnection::Subscription> inbox_;
};

}  // namespace tlk::net
