// The rotation command.
#include "commands.h"

namespace host {

void define_rotation(CLI::App&) {}

}  // namespace host
