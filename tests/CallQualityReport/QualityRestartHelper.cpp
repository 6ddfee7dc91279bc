// One run of a client process for the restart test: `<documents dir> fail|succeed`. With "fail" the
// server refuses the upload of the call it makes; with "succeed" it makes no call and accepts what is
// left. Prints "uploads=<requests accepted> reports=<reports in them> cache=<0|1>".
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Dict.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path documents = argv[1];
  const bool fail = std::string(argv[2]) == "fail";

  tlk::SimRuntime rt;
  auto loopback = std::make_shared<tlk::TLKLoopbackTransport>();
  tlk::TLKSdwan sdwan(rt, loopback, tlk::TLKSdwan::Config{"app", "1.0"});
  sdwan.loginManager().login(tlk::TLKAccount{42, "86", false});
  loopback->qualityCollector()->setUploadsFail(fail);
  tlk::TLKCallQualityMgr quality(sdwan, {}, documents);
  if (fail) {
    quality.createNewData();
    quality.reportQualityDataIfNeeded(rt.clock().wallMs());
  }
  rt.advance(10'000);

  size_t reports = 0;
  const auto uploads = loopback->qualityCollector()->callQualityUploads();
  for (const auto& upload : uploads) reports += upload.size();
  std::printf("uploads=%zu reports=%zu cache=%d\n", uploads.size(), reports,
              std::filesystem::exists(quality.calldataCacheFile()) ? 1 : 0);
  return 0;
}
