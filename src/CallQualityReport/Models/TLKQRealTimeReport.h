#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CallQualityReport/Models/TLKQRealTimeDataModels.h"
#include "CallQualityReport/Models/TLKQRealTimeReportModel.h"
#include "CallQualityReport/TLKQualityRecording.h"
#include "Runtime/Queue.h"
#include "Transport/TLKDataUdpSocket.h"

namespace tlk {

class TLKCallQualityReport;
class TLKSdwan;

// Sends a short quality summary of the running call to a quality server every minute over UDP:
// per-minute stall and round-trip results (type 1), network (3) and processor (4) samples, and once
// the connection message (2). One message is in flight at a time; the server acknowledges each by
// id. A server silent for 30 s is avoided at the next address request. Its state lives on the
// quality queue; minute ticks and timeouts fire on the main queue.
class TLKQRealTimeReport final : public TLKRealTimeRecording,
                                 public TLKDataUdpSocketDelegate,
                                 public std::enable_shared_from_this<TLKQRealTimeReport> {
 public:
  static constexpr double kMinuteSeconds = 60;
  static constexpr double kAnswerTimeoutSeconds = 30;
  static constexpr double kNextMessageDelaySeconds = 1;

  static std::shared_ptr<TLKQRealTimeReport> make(TLKSdwan& service, std::shared_ptr<Queue> qualityQueue);
  ~TLKQRealTimeReport() override;

  // Binds the call's report and starts the minute chain.
  void setReport(const std::shared_ptr<TLKCallQualityReport>& report);

  // On the quality queue.
  void networkObject(const std::function<void(TLKQRNetworkDataModel&)>& block);
  void cpuObject(const std::function<void(TLKQRCPUDataModel&)>& block);
  void addNetworkSample(const TLKQRNetworkSample& sample) override;
  void setNetworkReachable(int32_t reachable) override;
  void recordCPU(float total, float totalSelf) override;
  void sendCondition() override;

  void receiveData(std::span<const uint8_t> data) override;

  // Messages waiting for their acknowledgement, oldest first (quality queue).
  const std::deque<TLKQRealTimeReportModel>& reportList() const { return reportList_; }
  int64_t sendingId() const { return sendingId_; }
  int64_t startTime() const { return startTime_; }
  const std::optional<std::string>& ignoreServer() const { return ignoreServer_; }

 private:
  TLKQRealTimeReport(TLKSdwan& service, std::shared_ptr<Queue> qualityQueue);

  void onQuality(std::function<void(TLKQRealTimeReport&)> work);
  void sendIfNeed();
  void minuteStep(int64_t tickId);
  Dict memberBody(int64_t timeMs) const;
  TLKQRealTimeReportModel prepareXLAData(int64_t tickId) const;
  TLKQRealTimeReportModel prepareNetworkData(int64_t tickId);
  TLKQRealTimeReportModel prepareXLACPU(int64_t tickId);
  void send();
  void armTimeout(uint64_t sendCount);
  void timedOut(uint64_t sendCount);
  void acknowledged(int64_t id);

  TLKSdwan& service_;
  std::shared_ptr<Queue> qualityQueue_;
  std::weak_ptr<TLKCallQualityReport> report_;
  bool hasSentCondition_ = false;
  std::optional<std::string> addr_;
  int32_t port_ = 0;
  std::optional<std::string> ignoreServer_;
  std::deque<TLKQRealTimeReportModel> reportList_;
  int64_t sendingId_ = 0;
  uint64_t sendCount_ = 0;  // tells a stale timeout from the one of the message in flight
  std::unique_ptr<TLKDataUdpSocket> socket_;
  TimerHandle timeoutBlock_;
  int64_t startTime_ = 0;
  std::unique_ptr<TLKQRNetworkDataModel> networkData_;
  std::unique_ptr<TLKQRCPUDataModel> cpuData_;
};

}  // namespace tlk
