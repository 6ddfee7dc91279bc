/*
 * Collects one call's per-minute quality figures and sends them to a real-time report server as
 * UDP datagrams, one at a time, each waiting for an acknowledgement that carries its id. setReport
 * aligns startTime_ to a clock minute and starts a chain of main-queue ticks. Each tick hops to
 * the quality queue through onQuality, where minuteStep queues the stall and round-trip, network
 * and processor messages and calls send. send gets an address from the login manager, opens the
 * socket, sends the front of reportList_ and arms a timeout. acknowledged pops that message and
 * sends the next a second later, while timedOut drops the socket and avoids that server at the
 * next address request.
 */
#include "CallQualityReport/Models/TLKQRealTimeReport.h"

#include <map>
#include <vector>

#include "CallQualityReport/Models/TLKLostRateCollection.h"
#include "CallQualityReport/Models/TLKQXLARTT.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "Runtime/Format.h"
#include "Runtime/Random.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

// Uses new because the constructor is private; each instance must be owned by a shared_ptr, since
// every scheduled task captures weak_from_this().
std::shared_ptr<TLKQRealTimeReport> TLKQRealTimeReport::make(TLKSdwan& service,
                                                             std::shared_ptr<Queue> qualityQueue) {
  return std::shared_ptr<TLKQRealTimeReport>(new TLKQRealTimeReport(service, std::move(qualityQueue)));
}

TLKQRealTimeReport::TLKQRealTimeReport(TLKSdwan& service, std::shared_ptr<Queue> qualityQueue)
    : service_(service), qualityQueue_(std::move(qualityQueue)) {}

// Only the answer timer needs cancelling: the minute chain holds weak pointers and ends once this
// object is gone.
TLKQRealTimeReport::~TLKQRealTimeReport() {
  timeoutBlock_.cancel();
}

// The task keeps only a weak pointer, so queued work neither extends the reporter's life nor runs
// after it is destroyed.
void TLKQRealTimeReport::onQuality(std::function<void(TLKQRealTimeReport&)> work) {
  qualityQueue_->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void TLKQRealTimeReport::setReport(const std::shared_ptr<TLKCallQualityReport>& report) {
  report_ = report;
  // A null report leaves report_ expired, so an already running chain stops rescheduling at its
  // next tick.
  if (!report) return;
  const int64_t t = service_.runtime().clock().wallMs() / 1000;
  // Seconds into the current minute. Example: with b = 20 and the minute starting at M, startTime_
  // is M, and the first tick comes at M+80, where minuteStep raises startTime_ to M+60. With b =
  // 50, the chain starts at M+60, and the first tick comes at M+120 with startTime_ M+120.
  const int64_t b = t % 60;
  if (b > 44) {
    // Too close to the minute's end for a meaningful first minute: start at the next one.
    startTime_ = t - b + 60;
    service_.runtime().mainQueue().after(static_cast<double>(60 - b), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->sendIfNeed();
    });
  } else {
    startTime_ = t - b;
    sendIfNeed();
  }
}

void TLKQRealTimeReport::sendIfNeed() {
  // Each call schedules a single tick 60 s ahead. The tick reschedules itself on the main queue
  // whether or not the quality-queue step has run yet.
  service_.runtime().mainQueue().after(kMinuteSeconds, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // The tick's wall time is both the id and the ts of every message built in this step.
    const int64_t tickId = self->service_.runtime().clock().wallMs();
    self->onQuality([tickId](TLKQRealTimeReport& r) { r.minuteStep(tickId); });
    if (!self->report_.expired()) self->sendIfNeed();
  });
}

void TLKQRealTimeReport::minuteStep(int64_t tickId) {
  // The minute that was running when the call ended belongs to no call.
  if (report_.expired()) return;
  // Advanced before the three messages are built, so all three carry the same minute boundary in
  // "t".
  startTime_ += 60;
  // All three share tickId as reportId. acknowledged removes only the front message per answer, so
  // each must be acknowledged in turn.
  reportList_.push_back(prepareXLAData(tickId));
  reportList_.push_back(prepareNetworkData(tickId));
  reportList_.push_back(prepareXLACPU(tickId));
  send();
}

Dict TLKQRealTimeReport::memberBody(int64_t timeMs) const {
  Dict body = Dict::object();
  auto report = report_.lock();
  // Without a live report, "s", "uu" and "u" are written as empty strings.
  const TLKCondition* condition = report ? &report->sectionModels().condition() : nullptr;
  body["s"] = condition ? condition->sessionid : std::string();
  body["uu"] = condition ? condition->uuid : std::string();
  body["u"] = condition ? condition->uid : std::string();
  body["t"] = timeMs;
  return body;
}

TLKQRealTimeReportModel TLKQRealTimeReport::prepareXLAData(int64_t tickId) const {
  // A std::map merges the three sources by uid and lists "d" in ascending uid order. Example:
  // audio uid 7 → 95, rtt uid 7 → 100 and uid 9 → 80 give [{u:7, Xa:95, XR:100}, {u:9, XR:80}].
  std::map<int64_t, Dict> members;
  auto member = [&](int64_t uid) -> Dict& {
    Dict& m = members[uid];
    // A new entry gets its "u" the first time any source mentions the uid.
    if (m.is_null()) m["u"] = uid;
    return m;
  };
  if (auto report = report_.lock()) {
    if (auto* audio = report->audioCollection()) {
      audio->XLALastLostRate([&](int64_t uid, float rate) { member(uid)["Xa"] = rate; });
    }
    if (auto* video = report->videoCollection()) {
      video->XLALastLostRate([&](int64_t uid, float rate) { member(uid)["Xv"] = rate; });
    }
    if (auto* rtt = report->rttCollection()) {
      rtt->lastLowRTTRate([&](int64_t uid, float rate) { member(uid)["XR"] = rate; });
    }
  }
  Dict body = memberBody(startTime_ * 1000);
  body["d"] = Dict::array();
  for (auto& [uid, m] : members) body["d"].push_back(std::move(m));
  return {TLKQRealTimeReportModel::XLAResults, tickId, tickId, std::move(body)};
}

TLKQRealTimeReportModel TLKQRealTimeReport::prepareNetworkData(int64_t tickId) {
  Dict body = memberBody(startTime_ * 1000);
  // A minute without samples has no model, so its body has no "d". The reset makes the next minute
  // start from empty statistics.
  if (networkData_) body["d"] = networkData_->toDictionary();
  networkData_.reset();
  return {TLKQRealTimeReportModel::Network, tickId, tickId, std::move(body)};
}

TLKQRealTimeReportModel TLKQRealTimeReport::prepareXLACPU(int64_t tickId) {
  Dict body = memberBody(startTime_ * 1000);
  if (cpuData_) body["d"] = cpuData_->toDictionary();
  cpuData_.reset();
  return {TLKQRealTimeReportModel::CPU, tickId, tickId, std::move(body)};
}

void TLKQRealTimeReport::networkObject(const std::function<void(TLKQRNetworkDataModel&)>& block) {
  // The model is created on the first sample of a minute.
  if (!networkData_) networkData_ = std::make_unique<TLKQRNetworkDataModel>();
  block(*networkData_);
}

void TLKQRealTimeReport::cpuObject(const std::function<void(TLKQRCPUDataModel&)>& block) {
  if (!cpuData_) cpuData_ = std::make_unique<TLKQRCPUDataModel>();
  block(*cpuData_);
}

void TLKQRealTimeReport::addNetworkSample(const TLKQRNetworkSample& s) {
  networkObject([&](TLKQRNetworkDataModel& n) {
    n.scroe.addDoubleData(s.score);
    n.lostDown.addDoubleData(s.lostDown);
    n.lostUp.addDoubleData(s.lostUp);
    n.jitterCount.addDoubleData(s.jitterCount);
    n.RTT.addDoubleData(s.RTT);
    n.bandWidthUp.addDoubleData(s.bandWidthUp);
    n.bandWidthDown.addDoubleData(s.bandWidthDown);
    n.jitterBufferLostRate.addDoubleData(s.jitterBufferLostRate);
  });
}

void TLKQRealTimeReport::setNetworkReachable(int32_t reachable) {
  networkObject([reachable](TLKQRNetworkDataModel& n) { n.setNetworkReachable(reachable); });
}

void TLKQRealTimeReport::recordCPU(float total, float totalSelf) {
  cpuObject([&](TLKQRCPUDataModel& c) {
    c.total.addDoubleData(total);
    c.totalSelf.addDoubleData(totalSelf);
  });
}

void TLKQRealTimeReport::sendCondition() {
  // The flag is set before the work is queued, so a second call does nothing even before the first
  // has run.
  if (hasSentCondition_) return;
  hasSentCondition_ = true;
  onQuality([](TLKQRealTimeReport& r) {
    const int64_t now = r.service_.runtime().clock().wallMs();
    Dict body = r.memberBody(now);
    auto report = r.report_.lock();
    const TLKJoinSession* join = report ? &report->sectionModels().core().join_session : nullptr;
    // "r" is false and "c" is 0 when the join data is missing.
    body["r"] = join && join->success;
    body["c"] = join ? join->cost_time : 0;
    r.reportList_.push_back({TLKQRealTimeReportModel::Connection, now, now, std::move(body)});
    r.send();
  });
}

void TLKQRealTimeReport::send() {
  // sendingId_ holds the id of the message awaiting its answer; ids are wall-clock milliseconds,
  // so any nonzero value blocks a second datagram.
  if (reportList_.empty() || sendingId_ >= 1) return;
  if (!socket_) {
    if (!addr_ || addr_->empty()) {
      std::vector<std::string> ignoreList;
      if (ignoreServer_) ignoreList.push_back(*ignoreServer_);
      // The server last found unusable or silent is excluded. An empty answer leaves the queue
      // waiting for the next call to send.
      service_.loginManager().getRealtimeReportAddress(
          ignoreList, [weak = weak_from_this()](std::string address, int32_t port) {
            if (address.empty()) return;
            if (auto self = weak.lock()) {
              // The address is stored and the retry runs on the quality queue, where the rest of
              // the state lives.
              self->onQuality([address = std::move(address), port](TLKQRealTimeReport& r) {
                r.addr_ = address;
                r.port_ = port;
                r.send();
              });
            }
          });
      return;
    }
    socket_ = TLKDataUdpSocket::initHost(service_.runtime(), *addr_, port_);
    if (!socket_) {
      // An address no socket can reach is avoided like a silent server.
      TLK_LOG(service_.logger(), TLKLogLevelWarning, "real-time quality report server %@:%d unusable", *addr_,
              port_);
      // Passed as the ignore list at the next address request.
      ignoreServer_ = format("%@:%d", *addr_, port_);
      addr_.reset();
      return;
    }
    socket_->setDelegate(weak_from_this());
  }
  Dict list = Dict::array();
  for (const auto& m : reportList_) list.push_back(m.toDictionary(m.ts));
  TLK_LOG(service_.logger(), TLKLogLevelDebug, "real-time quality report:%@",
          list.dump(2, ' ', false, Dict::error_handler_t::replace));

  const TLKQRealTimeReportModel& first = reportList_.front();
  std::string error;
  auto data = first.toData(service_.runtime().clock().wallMs(), &error);
  // Dropping the message and recursing moves on to the next one. The recursion is at most as deep
  // as the queue.
  if (!data) {
    // It would fail the same way every time and hold up every later message.
    TLK_LOG(service_.logger(), TLKLogLevelError, "TLKQRealTimeReportModel to data error:%@", error);
    reportList_.pop_front();
    return send();
  }
  socket_->sendData(*data);  // a lost datagram is handled by the answer timeout
  sendingId_ = first.reportId;
  // Each datagram gets a new sendCount_, so a timer armed for an earlier send recognizes itself as
  // stale.
  armTimeout(++sendCount_);
}

void TLKQRealTimeReport::armTimeout(uint64_t sendCount) {
  // The handle is kept so acknowledged and the destructor can cancel it; the timer fires on the
  // main queue and hops to the quality queue.
  timeoutBlock_ =
      service_.runtime().mainQueue().after(kAnswerTimeoutSeconds, [weak = weak_from_this(), sendCount] {
        if (auto self = weak.lock())
          self->onQuality([sendCount](TLKQRealTimeReport& r) { r.timedOut(sendCount); });
      });
}

void TLKQRealTimeReport::timedOut(uint64_t sendCount) {
  // An acknowledgement may have overtaken the timeout on its way to this queue.
  if (sendCount != sendCount_ || sendingId_ == 0) return;
  timeoutBlock_ = {};
  // The message stays at the front. Nothing is resent here: the next call to send, from a minute
  // step or the connection message, fetches an address that skips this server and sends it again.
  sendingId_ = 0;
  TLK_LOG(service_.logger(), TLKLogLevelWarning, "real-time quality report timeout");
  socket_.reset();
  ignoreServer_ = format("%@:%d", addr_.value_or(""), port_);
  addr_.reset();
}

void TLKQRealTimeReport::receiveData(std::span<const uint8_t> data) {
  // Parsing without exceptions turns bad JSON into a discarded value, which the object check below
  // rejects.
  Dict answer = Dict::parse(data.begin(), data.end(), nullptr, false);
  onQuality([answer = std::move(answer)](TLKQRealTimeReport& r) {
    // Only about one answer in three is logged.
    if (r.service_.runtime().random().below(3) == 0) {
      TLK_LOG(r.service_.logger(), TLKLogLevelDebug, "receive data: %@",
              answer.dump(-1, ' ', false, Dict::error_handler_t::replace));
    }
    if (!answer.is_object()) {
      TLK_LOG(r.service_.logger(), TLKLogLevelError, "data error:%@",
              answer.is_discarded() ? "not JSON" : "not a dictionary");
      return;
    }
    auto id = dict::getInt<int64_t>(answer, "id");
    // Only "status" true together with an integer "id" counts as an acknowledgement.
    if (dict::getBool(answer, "status") == true && id) r.acknowledged(*id);
  });
}

void TLKQRealTimeReport::acknowledged(int64_t id) {
  // Only the message in flight, the first of the list, can be acknowledged; a late or repeated
  // acknowledgement would otherwise drop a message that shares its id but was never sent.
  if (sendingId_ == 0 || id != sendingId_ || reportList_.empty() || reportList_.front().reportId != id)
    return;
  reportList_.pop_front();
  sendingId_ = 0;
  timeoutBlock_.cancel();
  timeoutBlock_ = {};
  // The next message goes out one second later, on the quality queue.
  qualityQueue_->after(kNextMessageDelaySeconds, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->send();
  });
}

}  // namespace tlk
