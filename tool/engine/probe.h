// The running-daemon probe: before modify rewrites a file, it asks the
// daemon that may listen on the record's port who it is.
#pragma once

#include <string>

#include "engine/status.h"

inline constexpr int kReplySize = 1024;
inline constexpr int kInfoSize = 512;
inline constexpr int kProbeTimeoutMs = 5000;  // connect and receive together

/// Asks 127.0.0.1 at daemon_port who is listening (a port outside 1 to
/// 65535 has no daemon). Succeeds when no daemon of the product answers;
/// fails with the refusal naming file (exit 3) when one does, and with exit
/// 255 when no socket can be made. *notice is set to "Info output buffer
/// too small" when a reply that looked like a daemon's did not fit the info
/// text (no daemon then), else emptied; the caller prints it.
Status probe(int daemon_port, const char* file, std::string* notice);

/// What the probe makes of the n bytes received (n <= kReplySize): the
/// refusal that names file when they identify a daemon, else success (and
/// *notice as probe() sets it, left as it was otherwise).
Status judge_reply(const char* file, const char* reply, int n, std::string* notice);

/// 1 when the n received bytes of reply identify a daemon; info (kInfoSize
/// bytes) then holds the NUL-terminated summary. Else 0, with *too_small
/// (when given) set where only the info text's size was in the way.
int extract_ident(const char* reply, int n, char* info, bool* too_small = nullptr);
/// Decodes the two characters after the "%" at escape; 1 and the byte, or 0.
int decode_char(const char* escape, unsigned char* out);
/// Decodes four pid units (raw bytes or escapes) of the avail bytes at
/// units into a host-order 32-bit pid; 0 when they do not decode or would
/// need bytes beyond avail.
int decode_pid(const char* units, int avail, int* pid);
