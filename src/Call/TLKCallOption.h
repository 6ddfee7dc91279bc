#pragma once

namespace tlk {

// Options of the call operations; it has no fields yet and the operations ignore it.
struct TLKCallOption {};

}  // namespace tlk
