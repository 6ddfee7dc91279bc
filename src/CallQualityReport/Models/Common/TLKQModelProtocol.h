#pragma once

#include "Runtime/DictFwd.h"

namespace tlk {

// A model of the quality reports: written as a dictionary of plain values. Models that also have a
// list form add their own `toArray`.
class TLKQModelProtocol {
 public:
  virtual ~TLKQModelProtocol() = default;
  virtual Dict toDictionary() const = 0;
};

}  // namespace tlk
