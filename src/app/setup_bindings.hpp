#pragma once
// The program's start-up wiring: which shell plug-ins, steps and hooks run_app uses.

#include "app/run_app.hpp"

namespace tarvelin {

AppBindings app_bindings();

}  // namespace tarvelin
