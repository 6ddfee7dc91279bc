#pragma once

#include "Data/TLKWhiteboardActionReport.h"
