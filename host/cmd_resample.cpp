// The resample command.
#include "commands.h"

namespace host {

void define_resample(CLI::App&) {}

}  // namespace host
