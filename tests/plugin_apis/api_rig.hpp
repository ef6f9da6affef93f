#pragma once
// A plug-in thread with the service API modules, and a way to wait for what a promise of the API settles to.

#include <string>

#include "plugins/plugin_rig.hpp"
#include "pluginsystem/apis/services/service_apis.hpp"

namespace tarvelin::testing {

class ApiRig : public PluginRig {
 public:
  ApiRig() {
    plugins::register_service_api_modules();
    plugins::use_plugin_requests(requests());
  }
  ~ApiRig() { plugins::use_plugin_requests(PLUGIN_REQUEST_SENDER); }

  // "ok:" + what the promise of `expr` resolved to (JSON.stringify for objects, "undefined" for that), or
  // "rejected:" + the rejection. The API's promises settle before the evaluation returns.
  std::string settle(const std::string& plugin, const std::string& expr) {
    const std::string code = "globalThis.__settled = 'pending';(" + expr +
                             ").then(v => { globalThis.__settled = 'ok:' + (typeof v === 'object' ? "
                             "JSON.stringify(v) : String(v)); }, e => { globalThis.__settled = 'rejected:' + "
                             "String(e); }); 0";
    const std::string started = eval(plugin, code);
    if (started != "0") return "evaluation failed: " + started;
    return eval(plugin, "globalThis.__settled");
  }
};

// A JavaScript string literal of the text.
inline std::string js_text(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace tarvelin::testing
