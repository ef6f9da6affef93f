#include "app/shell_context.hpp"

namespace tarvelin {

ShellContext default_shell_context() { return ShellContext{{WindowConfig{}}}; }

}  // namespace tarvelin
