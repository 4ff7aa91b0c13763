#include "engine/options.h"

bool Options::has_modification() const {
  return port != kNotGiven || accctl != kNotGiven || inst_name[0] != '\0' ||
         admin_name[0] != '\0' || inst_home[0] != '\0' || daemon_home[0] != '\0';
}
