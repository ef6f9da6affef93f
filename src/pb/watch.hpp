#pragma once
// The watch protocol in one include: the generated messages, their decode errors and ProtoKey.
// The services that the program only decodes (ServiceTag7 to ServiceTag25) are only declared here;
// each is defined with its messages in pb/protocol/watch_service_tag<N>.pb.hpp.

#include "pb/decode_error.hpp"       // IWYU pragma: export
#include "pb/proto_key.hpp"          // IWYU pragma: export
#include "pb/protocol/watch.pb.hpp"  // IWYU pragma: export
