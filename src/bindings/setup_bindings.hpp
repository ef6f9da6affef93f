#pragma once
// The program's start-up wiring: which shell plug-ins, steps and hooks run_app uses.

#include <string>
#include <vector>

#include "app/run_app.hpp"

namespace tarvelin {

// `argv` is this launch's command line, program path first: a later launch hands it to the running
// instance, and a first launch announces a "tarvelin://" link given as its first argument.
AppBindings app_bindings(const std::vector<std::string>& argv);

}  // namespace tarvelin
