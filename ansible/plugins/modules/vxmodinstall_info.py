#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vxmodinstall_info
short_description: Read the instance record and files of a Vorlaxen product
version_added: "1.0.0"
description:
  - Runs C(vxmodinstall -show) on the managed host and returns the product's
    files, their placeholder blocks, the product's record and a pending
    journal. It never writes, so it runs in check mode as well.
extends_documentation_fragment:
  - vorlaxen.vxtools.vxmodinstall
attributes:
  check_mode:
    support: full
    description: The module only reads.
  diff_mode:
    support: none
    description: The module changes nothing.
  platform:
    support: full
    platforms: posix
    description: Runs on Linux hosts that have vxmodinstall.
seealso:
  - module: vorlaxen.vxtools.vxmodinstall
author:
  - Vorlaxen installation tools developers
"""

EXAMPLES = r"""
- name: Read the product's record
  vorlaxen.vxtools.vxmodinstall_info:
    path: /opt/vx/prod
  register: product

- name: Stop when the product holds no single record
  ansible.builtin.assert:
    that: product.consistent
    fail_msg: "{{ product.journal or 'the files hold different records' }}"
"""

RETURN = r"""
status:
  description:
    - The exit status of vxmodinstall -show. 0 when the product holds one
      record, 4 when it holds none or several, or a journal is pending.
  returned: always
  type: int
consistent:
  description: Whether every block holds the same record and no journal is pending.
  returned: always
  type: bool
record:
  description: The product's record when consistent, else null.
  returned: always
  type: dict
  sample:
    instance: inst1
    port: 7100
    admin: vxadmin
    insthome: /srv/vx/inst1
    daemonhome: /srv/vx/inst1/daemon
    accctl: true
files:
  description: Each file of the product with its blocks.
  returned: always
  type: list
  elements: dict
  contains:
    path:
      description: The file's path.
      type: str
    blocks:
      description: >-
        Each placeholder block: its offset, its state (installed, pristine or
        malformed) and its record.
      type: list
      elements: dict
journal:
  description: The pending journal's path, or null.
  returned: always
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vorlaxen.vxtools.plugins.module_utils.vxtool import (
    common_options,
    fail_run,
    find_executable,
    run_tool,
    shared_options,
)

# -show's statuses that describe the product rather than a failure.
SHOWN = (0, 4)


def main():
    module = AnsibleModule(argument_spec=common_options(), supports_check_mode=True)
    if not module.params["path"]:
        module.fail_json(msg="path names no product")
    argv = [find_executable(module), "-show"]
    argv += shared_options(module, with_wait=False) + ["-json", "--"] + module.params["path"]
    run = run_tool(module, argv)
    if run.rc not in SHOWN or run.report is None:
        fail_run(module, run)
    report = run.report
    module.exit_json(
        changed=False,
        status=run.rc,
        consistent=bool(report.get("consistent")),
        record=report.get("record"),
        files=report.get("files") or [],
        journal=report.get("journal"),
    )


if __name__ == "__main__":
    main()
