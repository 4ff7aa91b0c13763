// The exit statuses of vxmodinstall beside the tool's own (0, 3, 255).
#pragma once

#include "engine/status.h"

/// -show found no single record of the product, or a pending journal.
inline constexpr ExitStatus kExitNotConsistent = static_cast<ExitStatus>(4);
/// A daemon of the instance answers on its port (refused; -force goes on).
inline constexpr ExitStatus kExitDaemonAnswers = static_cast<ExitStatus>(5);
/// The product's records refuse the change: no block, another record, files
/// that disagree, no record yet, a record that does not read back.
inline constexpr ExitStatus kExitRecordsRefuse = static_cast<ExitStatus>(6);
