// The fields command.
#include "commands.h"

namespace host {

void define_fields(CLI::App&) {}

}  // namespace host
