// TLKit: one-to-one and multiparty calls, a shared whiteboard and call-quality reports.
// Applications include this one header and link tlkit::tlkit.
#pragma once

#include "Call/TLKCallConstants.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCallOption.h"
#include "Call/TLKCallResultInfo.h"
#include "Call/TLKCallSetting.h"
#include "Call/TLKCallStatus.h"
#include "Call/TLKCustomSignal.h"
#include "Call/TLKLocalizedKeys.h"
#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboard.h"
#include "DeviceDetect/TLKDeviceDetect.h"
#include "Runtime/Dict.h"
#include "Runtime/RealRuntime.h"
#include "TLKDeviceChoice.h"
#include "TLKit.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoEngine.h"
