# A callback for the fleet test: writes each host's result of the last task
# that ran on it (ok, failed, skipped or unreachable) as one JSON object to
# the file named by VXF_RESULTS when the playbook ends, with the seconds from
# the task's start on that host to its result as "fleet_task_seconds"
# (retries included). Hosts on which no task ran are absent.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = """
name: fleet_results
type: aggregate
short_description: each host's last task result as JSON, for the fleet test
description:
  - Writes {host: result} to the file named by the VXF_RESULTS variable.
requirements:
  - enabled with callbacks_enabled
"""

import json
import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "fleet_results"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = {}
        self.started = {}

    def v2_runner_on_start(self, host, task):
        self.started[host.get_name()] = time.monotonic()

    def _keep(self, result, **extra):
        name = result._host.get_name()
        res = dict(result._result)
        res.update(extra)
        if name in self.started:
            res["fleet_task_seconds"] = time.monotonic() - self.started[name]
        self.results[name] = res

    def v2_runner_on_ok(self, result):
        self._keep(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._keep(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._keep(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._keep(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        path = os.environ.get("VXF_RESULTS")
        if path:
            with open(path, "w") as f:
                json.dump(self.results, f, default=str)
