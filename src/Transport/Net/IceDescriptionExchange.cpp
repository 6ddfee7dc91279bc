/*
 * Sends and receives ICE descriptions as small JSON objects over NATS. The object holds the
 * session id under "s", the kind "offer" or "answer" under "k", the generation under "g", the SDP
 * under "d" and the relay-only flag under "r". `start` subscribes to every subject addressed to
 * this uid and reports each valid description, with the sender's uid read from the subject after
 * the prefix. `send` publishes to the recipient's subject with this uid appended.
 */
#include "Transport/Net/IceDescriptionExchange.h"

#include "Runtime/Dict.h"
#include "Transport/Net/NetSignalling.h"

namespace tlk::net {

std::unique_ptr<IceDescriptionExchange> IceDescriptionExchange::start(
    std::shared_ptr<NatsConnection> connection, std::string subjectPrefix, int64_t me, Received received) {
  std::unique_ptr<IceDescriptionExchange> exchange(
      new IceDescriptionExchange(std::move(connection), std::move(subjectPrefix), me));
  const std::string head = exchange->prefix_ + ".ice." + std::to_string(me) + ".";
  exchange->inbox_ = exchange->connection_->subscribe(
      head + "*", "", [head, received = std::move(received)](const NatsConnection::Message& m) {
        const auto from = uidAfter(m.subject, head);
        // Messages whose subject carries no readable sender uid, or that exceed the size limit,
        // are dropped before parsing.
        if (!from || m.data.size() > kMaxDescriptionBytes) return;
        const auto d = dict::parse(m.data);
        // Each field is looked up only once the earlier ones were found, so any missing field
        // leaves `generation` empty and the message is dropped. Only "r" is optional, and it
        // defaults to false.
        const auto sid = d && d->is_object() ? dict::getInt64(*d, "s") : std::nullopt;
        const auto sdp = sid ? dict::getString(*d, "d") : std::nullopt;
        const auto kind = sdp ? dict::getString(*d, "k") : std::nullopt;
        const auto generation = kind ? dict::getInt<uint32_t>(*d, "g") : std::nullopt;
        if (!generation || (*kind != "offer" && *kind != "answer")) return;
        received(
            *from, *sid,
            IceDescription{*kind == "answer", *generation, *sdp, dict::getBool(*d, "r").value_or(false)});
      });
  return exchange->inbox_ ? std::move(exchange) : nullptr;
}

bool IceDescriptionExchange::send(int64_t to, int64_t sessionId, const IceDescription& description) {
  const std::string message = Dict{
      {"s", sessionId},
      {"k", description.answer ? "answer" : "offer"},
      {"g", description.generation},
      {"d", description.sdp},
      {"r",
       description.relayOnly}}.dump();
  // The receiver applies the same limit: a description that is too large is never published, and
  // send returns false.
  if (message.size() > kMaxDescriptionBytes) return false;
  return connection_->publish(prefix_ + ".ice." + std::to_string(to) + "." + std::to_string(me_), message);
}

}  // namespace tlk::net
