// -recover: plays back the journals that runs cut short left for the
// operands, putting every file they list back as it was.
#pragma once

#include "engine/status.h"
#include "vxmodinstall/command_line.h"
#include "vxmodinstall/plan.h"

/// -recover: plays back every journal found for the operands.
Status recover_product(const ModOptions& options, RunOutput* out);
