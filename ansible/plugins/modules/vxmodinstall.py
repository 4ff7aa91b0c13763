#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vxmodinstall
short_description: Set the instance record of a Vorlaxen product
version_added: "1.0.0"
description:
  - Runs C(vxmodinstall) on the managed host so that every placeholder block
    of every file of the product ends holding the record given
    (I(state=present), through C(vxmodinstall -ensure)), or holding again the
    record of the product's backups (I(state=restored), through
    C(vxmodinstall -restore)).
  - Every file of the product is changed or none is; a product that already
    holds the record is left alone and the task reports no change.
  - Check mode runs the program's dry run, which makes every check of the real
    run and writes nothing. Diff mode returns the record of each file before
    and after.
  - A failure returns the program's message in C(msg) and its error object, so
    that a play can retry the failures whose C(retryable) is true.
options:
  instance:
    description:
      - The instance name. Required with I(state=present).
    type: str
  port:
    description:
      - The TCP port of the instance's daemon, from 0 to 65535. Checked before
        the program runs. Required with I(state=present).
    type: int
  admin:
    description:
      - The instance administrator. Required with I(state=present).
    type: str
  insthome:
    description:
      - The instance home directory. Required with I(state=present).
    type: str
  daemonhome:
    description:
      - The daemon home directory. Required with I(state=present).
    type: str
  accctl:
    description:
      - Whether access control is on. Required with I(state=present).
    type: bool
  state:
    description:
      - C(present) makes every file hold the record given by I(instance),
        I(port), I(admin), I(insthome), I(daemonhome) and I(accctl).
      - C(restored) gives every file back the record of its last backup, or
        of its first backup with I(orig=true).
    type: str
    choices: [present, restored]
    default: present
  orig:
    description:
      - With I(state=restored), restore from the first backups instead of the
        last ones.
    type: bool
    default: false
  backup:
    description:
      - Whether the program backs up each file before it changes it.
      - Without it, true with I(state=present) and false with
        I(state=restored). A restore that makes a backup turns the files'
        record into the last backup, so running the same task again would go
        back to the record before the restore; without that backup the task
        can be run again and changes nothing.
    type: bool
  force:
    description:
      - Go on while the instance's daemon answers on the current port, or while
        a process has a file of the product mapped or running.
    type: bool
    default: false
  wait:
    description:
      - How many seconds the program waits for another run on the same product
        and for each file's lock; C(0) does not wait. Without it the program's
        default applies.
    type: int
  recover:
    description:
      - When a journal of a run cut short is pending, play it back with
        C(vxmodinstall -recover) first and report the files it put back.
        Without it a pending journal fails the task with code
        C(journal-pending).
    type: bool
    default: false
extends_documentation_fragment:
  - vorlaxen.vxtools.vxmodinstall
attributes:
  check_mode:
    support: full
    description: Runs the program's dry run; nothing is written.
  diff_mode:
    support: full
    description: Returns each changed file's record before and after.
  platform:
    support: full
    platforms: posix
    description: Runs on Linux hosts that have vxmodinstall.
notes:
  - The program's exit status is returned as C(status); see the EXIT STATUS
    section of vxmodinstall(1) for the causes.
seealso:
  - module: vorlaxen.vxtools.vxmodinstall_info
author:
  - Vorlaxen installation tools developers
"""

EXAMPLES = r"""
- name: Set the instance record of the product
  vorlaxen.vxtools.vxmodinstall:
    path: /opt/vx/prod
    instance: inst1
    port: 7100
    admin: vxadmin
    insthome: /srv/vx/inst1
    daemonhome: /srv/vx/inst1/daemon
    accctl: true

- name: Move to a new port, retrying while another run holds the product
  vorlaxen.vxtools.vxmodinstall:
    path: [/opt/vx/prod/bin, /opt/vx/prod/lib]
    instance: inst1
    port: 7200
    admin: vxadmin
    insthome: /srv/vx/inst1
    daemonhome: /srv/vx/inst1/daemon
    accctl: true
    statedir: /var/lib/vxmodinstall/prod
    wait: 10
  register: moved
  until: moved is succeeded or not moved.retryable
  retries: 5
  delay: 3

- name: Finish a run that was cut short, then set the record
  vorlaxen.vxtools.vxmodinstall:
    path: /opt/vx/prod
    instance: inst1
    port: 7200
    admin: vxadmin
    insthome: /srv/vx/inst1
    daemonhome: /srv/vx/inst1/daemon
    accctl: true
    recover: true

- name: Go back to the record of the last backups
  vorlaxen.vxtools.vxmodinstall:
    path: /opt/vx/prod
    state: restored
"""

RETURN = r"""
changed:
  description: Whether a file was written (in check mode, would be written).
  returned: always
  type: bool
status:
  description: The exit status of vxmodinstall.
  returned: always
  type: int
  sample: 0
files:
  description:
    - One entry for each file of the product, as vxmodinstall reports it.
  returned: success
  type: list
  elements: dict
  contains:
    path:
      description: The file's path.
      type: str
    blocks:
      description: The file's placeholder blocks as found before the run.
      type: list
      elements: dict
    changed:
      description: Whether the file was (or would be) written.
      type: bool
    backup:
      description: The backup made of the file, or null.
      type: str
    before:
      description: The file's record before the run, or null.
      type: dict
    after:
      description: The file's record after the run, or null.
      type: dict
record:
  description:
    - The record written or to be written; null when files get different ones.
  returned: success
  type: dict
  sample:
    instance: inst1
    port: 7100
    admin: vxadmin
    insthome: /srv/vx/inst1
    daemonhome: /srv/vx/inst1/daemon
    accctl: true
backups:
  description: The paths of the backups that the run made (or would make).
  returned: success
  type: list
  elements: str
journal:
  description: The journal that the program reported, or null.
  returned: success
  type: str
recovered:
  description:
    - With I(recover=true), the files that the played back journal put back
      (in check mode, would put back).
  returned: always
  type: list
  elements: str
tool_seconds:
  description: How long the vxmodinstall runs of this task took, in seconds.
  returned: always
  type: float
module_seconds:
  description: How long the module ran on the host, its runs of vxmodinstall included, in seconds.
  returned: success
  type: float
code:
  description:
    - The error code of a failure, such as C(journal-pending),
      C(daemon-running), C(locked) or C(busy).
  returned: failure
  type: str
  sample: daemon-running
retryable:
  description: Whether the same task may succeed when tried again later.
  returned: failure
  type: bool
file:
  description: The file that the failure concerns, or null.
  returned: failure
  type: str
errno:
  description: The system's error number of the failure, or null.
  returned: failure
  type: int
error:
  description: vxmodinstall's error object as it printed it.
  returned: failure
  type: dict
msg:
  description: The program's message.
  returned: failure
  type: str
"""

import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vorlaxen.vxtools.plugins.module_utils.vxtool import (
    backups_of,
    common_options,
    fail_run,
    file_diffs,
    find_executable,
    run_tool,
    shared_options,
)

MODULE_START = time.monotonic()

RECORD_OPTIONS = ("instance", "port", "admin", "insthome", "daemonhome", "accctl")


def module_options():
    options = common_options()
    options.update(
        instance=dict(type="str"),
        port=dict(type="int"),
        admin=dict(type="str"),
        insthome=dict(type="str"),
        daemonhome=dict(type="str"),
        accctl=dict(type="bool"),
        state=dict(type="str", choices=["present", "restored"], default="present"),
        orig=dict(type="bool", default=False),
        backup=dict(type="bool"),
        force=dict(type="bool", default=False),
        wait=dict(type="int"),
        recover=dict(type="bool", default=False),
    )
    return options


def check_parameters(module):
    """Refuses what the program would refuse, before it runs."""
    params = module.params
    if not params["path"]:
        module.fail_json(msg="path names no product")
    port = params["port"]
    if port is not None and not 0 <= port <= 65535:
        module.fail_json(msg="port must be from 0 to 65535, not %d" % port)
    if params["wait"] is not None and params["wait"] < 0:
        module.fail_json(msg="wait must not be negative, not %d" % params["wait"])
    given = [name for name in RECORD_OPTIONS if params[name] is not None]
    if params["state"] == "present":
        missing = [name for name in RECORD_OPTIONS if params[name] is None]
        if missing:
            module.fail_json(msg="state present needs the whole record; missing: %s" % ", ".join(missing))
        if params["orig"]:
            module.fail_json(msg="orig is used with state restored only")
    elif given:
        module.fail_json(msg="state restored takes the record from the backups; remove: %s" % ", ".join(given))


def record_options(params):
    return [
        "-instance",
        params["instance"],
        "-port",
        str(params["port"]),
        "-admin",
        params["admin"],
        "-insthome",
        params["insthome"],
        "-daemonhome",
        params["daemonhome"],
        "-accctl" if params["accctl"] else "-noaccctl",
    ]


def wants_backup(params):
    if params["backup"] is not None:
        return params["backup"]
    return params["state"] == "present"


def change_argv(module, executable):
    params = module.params
    if params["state"] == "present":
        argv = [executable, "-ensure"] + record_options(params)
    else:
        argv = [executable, "-restore"] + (["-orig"] if params["orig"] else [])
    if not wants_backup(params):
        argv.append("-nobackup")
    if params["force"]:
        argv.append("-force")
    if module.check_mode:
        argv.append("-dryrun")
    return argv + shared_options(module) + ["-json", "-quiet", "--"] + params["path"]


def recover_first(module, executable, seconds):
    """Plays back a pending journal. Returns the files put back and the
    journal's path (None when there was nothing to recover)."""
    argv = [executable, "-recover"]
    if module.check_mode:
        argv.append("-dryrun")
    argv += shared_options(module) + ["-json", "-quiet", "--"] + module.params["path"]
    run = run_tool(module, argv)
    seconds.append(run.seconds)
    if run.rc != 0 or run.report is None:
        fail_run(module, run, recovered=[], tool_seconds=sum(seconds))
    recovered = [entry.get("path") for entry in run.report.get("files") or [] if entry.get("restored")]
    return recovered, run.report.get("journal")


def main():
    module = AnsibleModule(argument_spec=module_options(), supports_check_mode=True)
    check_parameters(module)
    executable = find_executable(module)
    seconds = []

    recovered, journal = [], None
    if module.params["recover"]:
        recovered, journal = recover_first(module, executable, seconds)
        if module.check_mode and journal:
            # The dry run of the change itself would only find the journal
            # that the real run plays back first.
            module.exit_json(
                changed=True,
                status=0,
                recovered=recovered,
                journal=journal,
                files=[],
                record=None,
                backups=[],
                tool_seconds=sum(seconds),
                module_seconds=time.monotonic() - MODULE_START,
                msg="a journal is pending; the real run plays it back before the change",
            )

    run = run_tool(module, change_argv(module, executable))
    seconds.append(run.seconds)
    if run.rc != 0 or run.report is None:
        fail_run(module, run, recovered=recovered, tool_seconds=sum(seconds))

    report = run.report
    files = report.get("files") or []
    result = dict(
        changed=bool(report.get("changed")) or (bool(recovered) and not module.check_mode),
        status=run.rc,
        files=files,
        record=report.get("record"),
        backups=backups_of(files),
        journal=report.get("journal") or journal,
        recovered=recovered,
        tool_seconds=sum(seconds),
        module_seconds=time.monotonic() - MODULE_START,
    )
    if module._diff:
        result["diff"] = file_diffs(files)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
