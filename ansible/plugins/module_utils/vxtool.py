# -*- coding: utf-8 -*-
# Running vxmodinstall from a module: finding the program, building the
# options that every mode shares, reading the one JSON object that the
# program prints on every exit, and turning a refusal into fail_json.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import time

# The order in which the record's fields are shown in a diff.
RECORD_FIELDS = ("instance", "port", "admin", "insthome", "daemonhome", "accctl")

# The keys that vxmodinstall's error object carries.
ERROR_KEYS = ("code", "message", "file", "errno", "retryable")


def common_options():
    """Options that both modules take."""
    return dict(
        path=dict(type="list", elements="path", required=True),
        statedir=dict(type="path"),
        executable=dict(type="path"),
    )


def find_executable(module):
    """The vxmodinstall to run: the executable option, else the one on PATH."""
    given = module.params.get("executable")
    if given:
        return given
    return module.get_bin_path("vxmodinstall", required=True)


def shared_options(module, with_wait=True):
    """-statedir and -wait as the module's options give them."""
    args = []
    if module.params.get("statedir"):
        args += ["-statedir", module.params["statedir"]]
    if with_wait and module.params.get("wait") is not None:
        args += ["-wait", str(module.params["wait"])]
    return args


class ToolRun(object):
    """One run of vxmodinstall: its arguments, exit status, parsed report
    (None when stdout held no JSON object) and the time it took."""

    def __init__(self, argv, rc, report, stdout, stderr, seconds):
        self.argv = argv
        self.rc = rc
        self.report = report
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds

    @property
    def error(self):
        if isinstance(self.report, dict) and isinstance(self.report.get("error"), dict):
            return self.report["error"]
        return None


def run_tool(module, argv):
    """Runs argv (whose first word is the program) and parses its stdout."""
    start = time.monotonic()
    rc, stdout, stderr = module.run_command(argv, check_rc=False)
    seconds = time.monotonic() - start
    report = None
    text = stdout.strip()
    if text:
        try:
            report = json.loads(text)
        except ValueError:
            report = None
    if not isinstance(report, dict):
        report = None
    return ToolRun(argv, rc, report, stdout, stderr, seconds)


def fail_run(module, run, **extra):
    """fail_json for a run that did not succeed, with the tool's message and
    its error object spread out so that a play can test error.retryable or
    code in until: and failed_when:."""
    error = run.error or {}
    if run.rc < 0:
        msg = "%s was killed by signal %d" % (run.argv[0], -run.rc)
    elif error.get("message"):
        msg = error["message"]
    elif run.stderr.strip():
        msg = run.stderr.strip()
    elif run.report is None:
        msg = "%s ended with status %d and printed no report" % (run.argv[0], run.rc)
    else:
        msg = "%s ended with status %d" % (run.argv[0], run.rc)
    result = dict(
        msg=msg,
        status=run.rc,
        cmd=run.argv,
        stderr=run.stderr,
        error=error or None,
    )
    for key in ERROR_KEYS:
        if key != "message":
            result[key] = error.get(key)
    if result["retryable"] is None:
        result["retryable"] = False
    result.update(extra)
    module.fail_json(**result)


def record_text(record):
    """A record as the lines that a diff compares, one field a line."""
    if not isinstance(record, dict):
        return ""
    lines = []
    for field in RECORD_FIELDS:
        if field in record:
            value = record[field]
            if isinstance(value, bool):
                value = "true" if value else "false"
            lines.append("%s: %s\n" % (field, value))
    return "".join(lines)


def file_diffs(files):
    """Ansible's diff list: for each file that changes, its record before
    and after."""
    diffs = []
    for entry in files or []:
        if not entry.get("changed"):
            continue
        diffs.append(
            dict(
                before_header=entry.get("path"),
                after_header=entry.get("path"),
                before=record_text(entry.get("before")),
                after=record_text(entry.get("after")),
            )
        )
    return diffs


def backups_of(files):
    """The backup paths that the run made (or in a dry run would make)."""
    return [entry["backup"] for entry in files or [] if entry.get("backup")]
