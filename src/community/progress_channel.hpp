#pragma once
// The progress channel of a download command: each call sends one message to the front end, in order,
// while the command runs.

#include <functional>

#include "records/progress_records.hpp"

namespace tarvelin {

using ProgressChannel = std::function<void(const ProgressData&)>;

}  // namespace tarvelin
