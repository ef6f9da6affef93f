#pragma once
// The program's start-up wiring: which shell plug-ins, steps and hooks run_app uses.

#include <optional>
#include <string>
#include <vector>

#include "app/run_app.hpp"

namespace tarvelin {

// `argv` is this launch's command line, program path first: a later launch hands it to the running
// instance, and a first launch announces a "tarvelin://" link given as its first argument.
// `test_service_base`: an origin such as "http://127.0.0.1:8080" under which every remote service
// (repositories, forum, maker's cloud) is reached, and the image fetch may reach loopback; for fakes in
// tests only, given on the command line as --test-service-base=ORIGIN. `fetch_official_at_start`: the
// community step loads the official catalogue (the program asks for it; tests and the headless rig do not).
AppBindings app_bindings(const std::vector<std::string>& argv,
                         const std::optional<std::string>& test_service_base = std::nullopt,
                         bool fetch_official_at_start = false);

}  // namespace tarvelin
