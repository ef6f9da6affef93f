#pragma once
// The watch protocol in one include: the generated messages, ProtoKey and the named accessors.

#include "pb/accessors.hpp"          // IWYU pragma: export
#include "pb/decode_error.hpp"       // IWYU pragma: export
#include "pb/proto_key.hpp"          // IWYU pragma: export
#include "pb/protocol/watch.pb.hpp"  // IWYU pragma: export
