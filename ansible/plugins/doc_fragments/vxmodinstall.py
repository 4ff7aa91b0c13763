# -*- coding: utf-8 -*-
# The options that every module of the collection takes.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  path:
    description:
      - The product's paths on the managed host, each a directory (walked for
        the files that carry a placeholder block) or one file.
    type: list
    elements: path
    required: true
  statedir:
    description:
      - The state directory, which holds the journal and the backups and where
        a pending journal is looked up. Without it the program uses
        C(.vxmodinstall) in the nearest directory that holds every path.
    type: path
  executable:
    description:
      - The vxmodinstall program to run. Without it the one found on the
        managed host's PATH.
    type: path
"""
