#pragma once

#include <memory>
#include <string>

#include "Runtime/Clock.h"
#include "Runtime/Queue.h"

namespace tlk {

class RandomSource;

// Clock, main queue and serial queues. Components receive a Runtime and never touch threads,
// sleeps or the system clock themselves, so the same code runs in real and in virtual time.
class Runtime {
 public:
  virtual ~Runtime() = default;

  virtual Clock& clock() = 0;
  virtual Queue& mainQueue() = 0;
  // A new serial queue; several queues may share a label.
  virtual std::shared_ptr<Queue> makeSerialQueue(const std::string& label) = 0;
  virtual RandomSource& random() = 0;
  virtual bool isSimulated() const = 0;
};

}  // namespace tlk
