"""Unit tests of the vorlaxen.vxtools modules' own logic: the command line
they build, the parameters they refuse before running anything, how a
failed run becomes fail_json, and the diff. Run against the installed
collection:

    COLLECTIONS=DIR python3 -m unittest module_test    (DIR holds ansible_collections/)
"""

import importlib
import os
import sys
import unittest

sys.path.insert(0, os.environ["COLLECTIONS"])

vxmod = importlib.import_module("ansible_collections.vorlaxen.vxtools.plugins.modules.vxmodinstall")
vxtool = importlib.import_module("ansible_collections.vorlaxen.vxtools.plugins.module_utils.vxtool")


class Failed(Exception):
    def __init__(self, result):
        super().__init__(result.get("msg"))
        self.result = result


class FakeModule:
    """What the modules use of AnsibleModule."""

    def __init__(self, check_mode=False, **params):
        options = vxmod.module_options()
        self.params = {name: opts.get("default") for name, opts in options.items()}
        self.params.update(params)
        self.check_mode = check_mode

    def fail_json(self, **result):
        raise Failed(result)


RECORD = dict(instance="inst1", port=7100, admin="vxadmin", insthome="/h", daemonhome="/h/d", accctl=True)


class CommandLine(unittest.TestCase):
    def test_argv(self):
        cases = [
            (
                "present",
                dict(RECORD, path=["/p", "-odd"]),
                False,
                ["X", "-ensure", "-instance", "inst1", "-port", "7100", "-admin", "vxadmin", "-insthome", "/h",
                 "-daemonhome", "/h/d", "-accctl", "-json", "-quiet", "--", "/p", "-odd"],
            ),
            (
                "every switch",
                dict(RECORD, path=["/p"], accctl=False, backup=False, force=True, statedir="/s", wait=0),
                True,
                ["X", "-ensure", "-instance", "inst1", "-port", "7100", "-admin", "vxadmin", "-insthome", "/h",
                 "-daemonhome", "/h/d", "-noaccctl", "-nobackup", "-force", "-dryrun", "-statedir", "/s",
                 "-wait", "0", "-json", "-quiet", "--", "/p"],
            ),
            (
                "restored from the first backups, without a backup of its own",
                dict(path=["/p"], state="restored", orig=True),
                False,
                ["X", "-restore", "-orig", "-nobackup", "-json", "-quiet", "--", "/p"],
            ),
            (
                "restored with a backup asked for",
                dict(path=["/p"], state="restored", backup=True),
                False,
                ["X", "-restore", "-json", "-quiet", "--", "/p"],
            ),
        ]
        for name, params, check, want in cases:
            with self.subTest(name):
                module = FakeModule(check_mode=check, **params)
                vxmod.check_parameters(module)
                self.assertEqual(vxmod.change_argv(module, "X"), want)

    def test_refused_before_running(self):
        cases = [
            ("port above the range", dict(RECORD, path=["/p"], port=65536), "65535"),
            ("negative port", dict(RECORD, path=["/p"], port=-1), "65535"),
            ("negative wait", dict(RECORD, path=["/p"], wait=-1), "wait"),
            ("no path", dict(RECORD, path=[]), "path"),
            ("record incomplete", dict(path=["/p"], instance="i", port=1), "admin, insthome, daemonhome, accctl"),
            ("record with restored", dict(path=["/p"], state="restored", port=1), "port"),
            ("orig with present", dict(RECORD, path=["/p"], orig=True), "orig"),
        ]
        for name, params, said in cases:
            with self.subTest(name):
                with self.assertRaises(Failed) as failed:
                    vxmod.check_parameters(FakeModule(**params))
                self.assertIn(said, failed.exception.result["msg"])

    def test_edges_of_the_port_range_pass(self):
        for port in (0, 65535):
            vxmod.check_parameters(FakeModule(**dict(RECORD, path=["/p"], port=port)))


def run(rc, report=None, stderr=""):
    return vxtool.ToolRun(["vxmodinstall", "-ensure"], rc, report, "", stderr, 0.0)


class Failures(unittest.TestCase):
    def failure(self, tool_run):
        with self.assertRaises(Failed) as failed:
            vxtool.fail_run(FakeModule(path=["/p"]), tool_run)
        return failed.exception.result

    def test_error_object_spread_out(self):
        error = dict(code="locked", message="vxmodinstall: /p/x is locked", file="/p/x", errno=11, retryable=True)
        got = self.failure(run(8, dict(status=8, error=error), stderr="other text"))
        self.assertEqual(got["msg"], error["message"])
        self.assertEqual((got["status"], got["code"], got["file"], got["errno"], got["retryable"]),
                         (8, "locked", "/p/x", 11, True))
        self.assertEqual(got["error"], error)

    def test_without_a_report(self):
        cases = [
            ("killed", run(-9, stderr="partial"), "killed by signal 9"),
            ("stderr only", run(255, stderr="vxmodinstall: unknown option\n"), "vxmodinstall: unknown option"),
            ("silent", run(3), "status 3 and printed no report"),
        ]
        for name, tool_run, said in cases:
            with self.subTest(name):
                got = self.failure(tool_run)
                self.assertIn(said, got["msg"])
                self.assertIsNone(got["code"])
                self.assertIs(got["retryable"], False)


class Diff(unittest.TestCase):
    def test_changed_files_only_with_their_records(self):
        before, after = dict(RECORD), dict(RECORD, port=7200, accctl=False)
        files = [
            dict(path="/p/a", changed=True, before=before, after=after, backup="/s/a.bak"),
            dict(path="/p/b", changed=False, before=after, after=after, backup=None),
            dict(path="/p/c", changed=True, before=None, after=after, backup="/s/c.orig"),
        ]
        diffs = vxtool.file_diffs(files)
        self.assertEqual([d["before_header"] for d in diffs], ["/p/a", "/p/c"])
        self.assertEqual(
            diffs[0]["before"],
            "instance: inst1\nport: 7100\nadmin: vxadmin\ninsthome: /h\ndaemonhome: /h/d\naccctl: true\n",
        )
        self.assertIn("port: 7200\n", diffs[0]["after"])
        self.assertIn("accctl: false\n", diffs[0]["after"])
        self.assertEqual(diffs[1]["before"], "")
        self.assertEqual(vxtool.backups_of(files), ["/s/a.bak", "/s/c.orig"])


if __name__ == "__main__":
    unittest.main()
