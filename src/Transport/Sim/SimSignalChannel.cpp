/*
 * Carries signals reliably over one lossy hop. send numbers each packet and keeps it until it is
 * acknowledged; transmit stamps the oldest pending number as a floor and arms a timeout. timedOut
 * then either doubles the timeout and resends, or drops the signal and reports it. The receiver
 * acknowledges every arrival, holds early ones, releases signals in number order while skipping
 * below the sender's floor, and filters repeats by id.
 */
#include "Transport/Sim/SimSignalChannel.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Clock.h"
#include "Runtime/Dict.h"

namespace tlk::sim {

SimSignalChannel::SimSignalChannel(Queue& queue, const Clock& clock, Transmit transmit, Failed failed,
                                   Limits limits)
    : queue_(queue),
      clock_(clock),
      transmit_(std::move(transmit)),
      failed_(std::move(failed)),
      limits_(limits) {}

SimSignalChannel::~SimSignalChannel() {
  *alive_ = false;
  std::lock_guard lock(mutex_);
  for (auto& [seq, p] : pending_) p.timer.cancel();
}

int64_t SimSignalChannel::timeoutMs() const {
  std::lock_guard lock(mutex_);
  if (!measuredOnce_) return limits_.initialTimeoutMs;
  // The classic retransmission timeout: mean plus four deviations.
  const auto rto = static_cast<int64_t>(std::ceil(srttMs_ + 4 * rttVarMs_));
  return std::clamp(rto, limits_.minTimeoutMs, limits_.maxTimeoutMs);
}

SimSignalChannel::Counters SimSignalChannel::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

size_t SimSignalChannel::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void SimSignalChannel::send(SimPacket packet) {
  // Read before locking, because timeoutMs takes the same mutex.
  const int64_t timeout = timeoutMs();
  uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    seq = nextSeq_++;
    packet.type = PacketType::Signal;
    packet.channelSeq = seq;
    Pending& p = pending_[seq];
    p.packet = std::move(packet);
    p.firstSentMs = clock_.monotonicMs();
    p.timeoutMs = timeout;
    ++counters_.sent;
  }
  transmit(seq);
}

void SimSignalChannel::transmit(uint64_t seq) {
  SimPacket copy;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(seq);
    // A signal acknowledged or given up in the meantime is not sent again.
    if (it == pending_.end()) return;
    Pending& p = it->second;
    if (p.attempts > 0) ++counters_.resent;
    ++p.attempts;
    // pending_ is ordered, so begin() is the oldest unacknowledged number (possibly this one); the
    // receiver learns that nothing below it will come.
    p.packet.channelFloor = pending_.begin()->first;
    p.lastSentMs = clock_.monotonicMs();
    p.timer = queue_.after(double(p.timeoutMs) / 1000.0, [this, seq, alive = alive_] {
      if (*alive) timedOut(seq);
    });
    copy = p.packet;
  }
  transmit_(std::move(copy));
}

void SimSignalChannel::timedOut(uint64_t seq) {
  std::shared_ptr<const TLKSignalPacket> lost;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(seq);
    if (it == pending_.end()) return;
    Pending& p = it->second;
    const int64_t now = clock_.monotonicMs();
    // Gives up after maxAttempts tries or giveUpAfterMs since the first send, whichever comes
    // first.
    if (p.attempts >= limits_.maxAttempts || now - p.firstSentMs >= limits_.giveUpAfterMs) {
      lost = p.packet.signal;
      pending_.erase(it);
      ++counters_.failed;
    } else {
      // With the default limits: 1000, then 2000, then capped at 3000 ms.
      p.timeoutMs = std::min(p.timeoutMs * 2, limits_.maxTimeoutMs);
    }
  }
  if (!lost) return transmit(seq);
  if (failed_) failed_(*lost);
}

void SimSignalChannel::acknowledged(uint64_t channelSeq) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(channelSeq);
  if (it == pending_.end()) return;
  // Only an answer to a single try says how long the round trip took.
  if (it->second.attempts == 1) measured(clock_.monotonicMs() - it->second.lastSentMs);
  it->second.timer.cancel();
  pending_.erase(it);
  ++counters_.acknowledged;
}

void SimSignalChannel::measured(int64_t rttMs) {
  const double r = double(rttMs);
  if (!measuredOnce_) {
    srttMs_ = r;
    // Half the first sample is taken as its deviation; for example, 100 ms gives a first timeout
    // of 300.
    rttVarMs_ = r / 2;
    measuredOnce_ = true;
    return;
  }
  // The deviation is updated from the old mean before the mean moves; for example, srtt 100,
  // deviation 50 and a sample of 140 give deviation 47.5 and srtt 105.
  rttVarMs_ = 0.75 * rttVarMs_ + 0.25 * std::abs(srttMs_ - r);
  srttMs_ = 0.875 * srttMs_ + 0.125 * r;
}

const std::string* SimSignalChannel::idOf(const SimPacket& packet) {
  if (!packet.signal || !packet.signal->signalDict.is_object()) return nullptr;
  auto found = packet.signal->signalDict.find("id");
  return found != packet.signal->signalDict.end() && found->is_string()
             ? &found->get_ref<const std::string&>()
             : nullptr;
}

std::vector<SimPacket> SimSignalChannel::receive(const SimPacket& packet) {
  SimPacket ack;
  ack.type = PacketType::SignalAck;
  ack.channelSeq = packet.channelSeq;
  // Acknowledged even for a repeat, so a sender whose acknowledgement was lost stops resending.
  transmit_(std::move(ack));

  std::vector<SimPacket> out;
  std::lock_guard lock(mutex_);
  if (packet.channelSeq < expected_ || early_.count(packet.channelSeq)) {
    ++counters_.duplicates;
    return out;
  }
  early_.emplace(packet.channelSeq, packet);
  // What the sender gave up will never come: what waited for it goes on.
  while (!early_.empty() && early_.begin()->first < packet.channelFloor) {
    auto node = early_.extract(early_.begin());
    release(std::move(node.mapped()), out);
  }
  // Numbers below the floor are skipped, and the loop then releases every consecutive number
  // already held.
  expected_ = std::max(expected_, packet.channelFloor);
  for (auto it = early_.find(expected_); it != early_.end(); it = early_.find(expected_)) {
    auto node = early_.extract(it);
    ++expected_;
    release(std::move(node.mapped()), out);
  }
  return out;
}

void SimSignalChannel::release(SimPacket packet, std::vector<SimPacket>& out) {
  // Moves expected_ past a released number that lay below the floor.
  expected_ = std::max(expected_, packet.channelSeq + 1);
  // Without an id a signal cannot be told from a repeat sent as a new signal; it is handed on as is.
  const std::string* id = idOf(packet);
  if (id && !remember(*id)) {
    ++counters_.duplicates;
    return;
  }
  out.push_back(std::move(packet));
}

bool SimSignalChannel::remember(const std::string& id) {
  if (!seenIds_.insert(id).second) return false;
  seenOrder_.push_back(id);
  // Forgets the oldest id once the window is full, so a repeat older than rememberedIds signals is
  // let through.
  if (seenOrder_.size() > limits_.rememberedIds) {
    seenIds_.erase(seenOrder_.front());
    seenOrder_.pop_front();
  }
  return true;
}

}  // namespace tlk::sim
