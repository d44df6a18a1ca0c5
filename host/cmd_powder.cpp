// The powder command.
#include "commands.h"

namespace host {

void define_powder(CLI::App&) {}

}  // namespace host
