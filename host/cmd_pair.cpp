// The pair command.
#include "commands.h"

namespace host {

void define_pair(CLI::App&) {}

}  // namespace host
