/*
 * Fills device facts from uname and turns the stored reachability class into a short name for
 * reports.
 */
#include "Transport/TLKDevicePolicy.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace tlk {

TLKDeviceInfo TLKDeviceInfo::current() {
  TLKDeviceInfo info;
  struct utsname u {};
  // If uname fails, every field stays empty.
  if (uname(&u) == 0) {
    info.systemName = u.sysname;
    info.systemVersion = u.release;
    info.deviceModel = u.machine;
    info.deviceName = u.nodename;
  }
  return info;
}

std::string TLKNetworkState::reachabilityStatusString() const {
  switch (status_.load()) {
    case TLKReachabilityNone:
      return "none";
    case TLKReachability2G:
      return "2g";
    case TLKReachability3G:
      return "3g";
    case TLKReachability4G:
      return "4g";
    case TLKReachability5G:
      return "5g";
    case TLKReachabilityWiFi:
      return "wifi";
    // Values outside 0 to 5, which setReachabilityStatus accepts, read as "unknown".
    default:
      return "unknown";
  }
}

}  // namespace tlk
