#pragma once
// Payload of the "open_file" event: a file handed over by a second launch.

#include <nlohmann/json.hpp>
#include <string>

namespace tarvelin {

struct FileOpen {
  std::string path;       // exactly as the second launch passed it
  std::string file_type;  // the resource type text
};

// Keys in the order path, file_type.
inline void to_json(nlohmann::ordered_json& j, const FileOpen& f) {
  j = nlohmann::ordered_json::object();
  j["path"] = f.path;
  j["file_type"] = f.file_type;
}

}  // namespace tarvelin
