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
/// A journal of a run cut short is pending: run -recover first.
inline constexpr ExitStatus kExitJournalPending = static_cast<ExitStatus>(7);
/// Busy: another run holds the product past -wait, a file's lock was not
/// granted within it, or a process maps or runs a file (-force goes on).
inline constexpr ExitStatus kExitBusy = static_cast<ExitStatus>(8);
