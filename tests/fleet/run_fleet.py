"""The fleet test: plays of the vorlaxen.vxtools collection run by
ansible-playbook over ssh against the hosts that hosts.sh made, each step
checked by reading every host's product files (hostfiles.py), not by
trusting what the module said.

    python3 run_fleet.py WORK FIGURES

WORK is the directory that `hosts.sh up` filled; FIGURES the file that
receives the timing figures (key=value lines).
"""

import json
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import hostfiles  # noqa: E402

PRODUCT = "/opt/vx/prod"


def record(port):
    return dict(
        instance="inst1",
        port=port,
        admin="vxadmin",
        insthome="/srv/vx/inst1",
        daemonhome="/srv/vx/inst1/daemon",
        accctl=True,
    )


R1, R2, R3, R4 = (record(p) for p in (17101, 17102, 17103, 17104))


class StepFailed(Exception):
    pass


class Fleet:
    def __init__(self, work):
        self.work = work
        self.netns = {}
        with open(os.path.join(work, "netns")) as f:
            for line in f:
                name, ns = line.split()
                self.netns[name] = ns
        self.hosts = sorted(n for n in self.netns if n.startswith("h"))
        self.daemons = {}
        self.failures = []
        self.timings = {}
        self.results_file = os.path.join(work, "results.json")
        self.plays = 0

    # ---- running plays -------------------------------------------------

    def env(self):
        env = dict(os.environ)
        env.update(
            ANSIBLE_CONFIG=os.path.join(self.work, "ansible.cfg"),
            ANSIBLE_HOME=os.path.join(self.work, "ansible-home"),
            ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "callback"),
            ANSIBLE_CALLBACKS_ENABLED="fleet_results",
            VXF_RESULTS=self.results_file,
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_DEPRECATION_WARNINGS="0",
        )
        return env

    def play(self, name, extra=None, check=False, diff=False, limit=None):
        """Runs plays/NAME.yml from the controller's namespace. Returns the
        exit status, {host: the task's result} and the wall time."""
        argv = ["ip", "netns", "exec", self.netns["ctl"], "ansible-playbook"]
        argv += [os.path.join(HERE, "plays", name + ".yml")]
        if extra:
            argv += ["-e", json.dumps(extra)]
        if check:
            argv.append("--check")
        if diff:
            argv.append("--diff")
        if limit:
            argv += ["--limit", limit]
        if os.path.exists(self.results_file):
            os.remove(self.results_file)
        self.plays += 1
        log = os.path.join(self.work, "play%02d-%s.log" % (self.plays, name))
        start = time.monotonic()
        with open(log, "w") as out:
            proc = subprocess.run(argv, env=self.env(), stdout=out, stderr=subprocess.STDOUT, timeout=600)
        seconds = time.monotonic() - start
        try:
            with open(self.results_file) as f:
                results = json.load(f)
        except (OSError, ValueError):
            with open(log) as f:
                text = f.read()
            raise StepFailed("ansible-playbook %s left no results (status %d):\n%s" % (name, proc.returncode, text[-4000:]))
        return proc.returncode, results, seconds

    # ---- reading the hosts ---------------------------------------------

    def root(self, host):
        return os.path.join(self.work, "hosts", host, "prod")

    def snapshots(self, hosts=None):
        return {h: hostfiles.snapshot(self.root(h)) for h in hosts or self.hosts}

    def check(self, ok, message):
        if not ok:
            self.failures.append(message)
        return ok

    def expect_record(self, host, rec, step):
        wrong = hostfiles.holds(self.root(host), rec)
        files = hostfiles.product_files(self.root(host))
        self.check(files, "%s: %s has no product files" % (step, host))
        self.check(not wrong, "%s: %s: files not holding port %s: %s" % (step, host, rec["port"], wrong))
        self.check(
            not hostfiles.journal_pending(self.root(host)), "%s: %s: a journal is pending" % (step, host)
        )

    def expect_unchanged(self, before, step, hosts=None):
        after = self.snapshots(hosts or list(before))
        for host in before:
            moved = hostfiles.snapshot_changes(before[host], after[host])
            self.check(not moved, "%s: %s changed: %s" % (step, host, "; ".join(moved)))

    def expect_failed(self, results, host, status, code, step):
        res = results.get(host, {})
        self.check(res.get("failed") is True, "%s: %s did not fail: %s" % (step, host, brief(res)))
        self.check(res.get("status") == status, "%s: %s: status %s, not %s" % (step, host, res.get("status"), status))
        self.check(res.get("code") == code, "%s: %s: code %s, not %s" % (step, host, res.get("code"), code))

    def finish_step(self, step, note=""):
        if self.failures:
            raise StepFailed("\n".join(self.failures))
        print("fleet: %s: passed%s" % (step, ": " + note if note else ""), flush=True)

    # ---- the instance daemon of one host --------------------------------

    def start_daemon(self, host, port, seconds=300):
        argv = ["ip", "netns", "exec", self.netns[host], sys.executable]
        argv += [os.path.join(HERE, "daemon.py"), str(port), "inst1", str(seconds)]
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        if proc.stdout.readline().strip() != "listening":
            proc.kill()
            proc.wait()
            raise StepFailed("the daemon of %s did not start" % host)
        self.daemons[host] = proc

    def stop_daemon(self, host):
        proc = self.daemons.pop(host)
        proc.terminate()
        proc.wait(timeout=10)

    def stop_all(self):
        for host in list(self.daemons):
            self.stop_daemon(host)


def brief(res):
    keys = ("changed", "failed", "status", "code", "msg")
    return {k: res.get(k) for k in keys if k in res}


def per_host(results, key):
    return [r[key] for r in results.values() if isinstance(r.get(key), (int, float))]


def mean(values):
    return sum(values) / len(values) if values else float("nan")


# ---- the steps -------------------------------------------------------------


def step_validation(fleet):
    step = "a port out of range is refused before the program runs"
    before = fleet.snapshots([fleet.hosts[0]])
    rc, results, _ = fleet.play("present", dict(vx_record=record(70000)), limit=fleet.hosts[0])
    res = results.get(fleet.hosts[0], {})
    fleet.check(rc != 0 and res.get("failed") is True, "%s: not refused: %s" % (step, brief(res)))
    fleet.check("65535" in str(res.get("msg")), "%s: message %r" % (step, res.get("msg")))
    fleet.check("cmd" not in res, "%s: the program ran: %s" % (step, res.get("cmd")))
    fleet.expect_unchanged(before, step)
    fleet.finish_step(step)


def step1(fleet):
    step = "1 state present on every host"
    rc, results, seconds = fleet.play("present", dict(vx_record=R1))
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    for host in fleet.hosts:
        res = results.get(host, {})
        fleet.check(res.get("changed") is True, "%s: %s not changed: %s" % (step, host, brief(res)))
        fleet.expect_record(host, R1, step)
        fleet.check(hostfiles.backups(fleet.root(host)), "%s: %s: no backup was made" % (step, host))
    fleet.timings["present"] = (seconds, results)
    fleet.finish_step(step, "%.1f s for %d hosts" % (seconds, len(fleet.hosts)))


def play_changes_nothing(fleet, step, name, extra=None):
    """Runs a play that must find every host as it wants it: no host
    reports a change, no file on any host moves. Returns the play's results
    and wall time."""
    before = fleet.snapshots()
    rc, results, seconds = fleet.play(name, extra)
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    changed = [h for h in fleet.hosts if results.get(h, {}).get("changed") is not False]
    fleet.check(not changed, "%s: changed (or no result) on %s" % (step, changed))
    fleet.expect_unchanged(before, step)
    return results, seconds


def step2(fleet):
    step = "2 the same play again"
    results, seconds = play_changes_nothing(fleet, step, "present", dict(vx_record=R1))
    fleet.timings["unchanged"] = (seconds, results)
    fleet.finish_step(step)


def step3(fleet):
    step = "3 check mode with a new port"
    before = fleet.snapshots()
    rc, results, _ = fleet.play("present", dict(vx_record=R2), check=True)
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    for host in fleet.hosts:
        res = results.get(host, {})
        fleet.check(res.get("changed") is True, "%s: %s not reported changed: %s" % (step, host, brief(res)))
    fleet.expect_unchanged(before, step)
    fleet.finish_step(step)


def step4(fleet):
    step = "4 --diff shows the old and new port per file"
    before = fleet.snapshots()
    rc, results, _ = fleet.play("present", dict(vx_record=R2), check=True, diff=True)
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    for host in fleet.hosts:
        diffs = results.get(host, {}).get("diff") or []
        shown = {d.get("before_header"): d for d in diffs}
        on_disk = hostfiles.records(fleet.root(host))
        want = {os.path.join(PRODUCT, rel) for rel in on_disk}
        fleet.check(set(shown) == want, "%s: %s: diff for %s, files %s" % (step, host, sorted(shown), sorted(want)))
        for rel, blocks in on_disk.items():
            d = shown.get(os.path.join(PRODUCT, rel), {})
            old = "port: %s\n" % blocks[0][1]
            fleet.check(old in d.get("before", ""), "%s: %s: %s before %r lacks %r" % (step, host, rel, d.get("before"), old))
            fleet.check("port: 17102\n" in d.get("after", ""), "%s: %s: %s after %r" % (step, host, rel, d.get("after")))
    fleet.expect_unchanged(before, step)
    fleet.finish_step(step)


def step5(fleet):
    step = "5 a host whose daemon answers"
    target = fleet.hosts[6 % len(fleet.hosts)]
    fleet.start_daemon(target, R1["port"])
    before = fleet.snapshots([target])
    rc, results, _ = fleet.play("present", dict(vx_record=R2))
    fleet.check(rc != 0, "%s: ansible-playbook ended 0" % step)
    fleet.expect_failed(results, target, 5, "daemon-running", step)
    fleet.check(results.get(target, {}).get("retryable") is True, "%s: daemon-running not retryable" % step)
    fleet.expect_unchanged(before, step)
    fleet.expect_record(target, R1, step)
    for host in fleet.hosts:
        if host != target:
            fleet.check(results.get(host, {}).get("changed") is True, "%s: %s not changed" % (step, host))
            fleet.expect_record(host, R2, step)
    rc, results, _ = fleet.play("present", dict(vx_record=R2, vx_force=True), limit=target)
    fleet.check(rc == 0 and results.get(target, {}).get("changed") is True, "%s: with force: %s" % (step, brief(results.get(target, {}))))
    fleet.expect_record(target, R2, step + " with force")
    fleet.stop_daemon(target)
    fleet.finish_step(step, "%s refused with daemon-running, then forced" % target)


def step5_retry(fleet):
    step = "5 a retryable failure retried until it passes"
    target = fleet.hosts[4 % len(fleet.hosts)]  # in the first batch of step 6
    fleet.start_daemon(target, R2["port"], seconds=3)
    rc, results, _ = fleet.play("retry", dict(vx_record=R3), limit=target)
    fleet.stop_daemon(target)
    res = results.get(target, {})
    fleet.check(rc == 0 and res.get("changed") is True, "%s: %s: %s" % (step, target, brief(res)))
    fleet.check((res.get("attempts") or 0) >= 2, "%s: %s passed at attempt %s" % (step, target, res.get("attempts")))
    fleet.expect_record(target, R3, step)
    fleet.finish_step(step, "%s passed at attempt %s, once its daemon had stopped" % (target, res.get("attempts")))


def step6(fleet):
    step = "6 serial 5 with max_fail_percentage 0"
    target = fleet.hosts[7 % len(fleet.hosts)]  # in the second batch
    fleet.start_daemon(target, R2["port"])
    batches = [fleet.hosts[i : i + 5] for i in range(0, len(fleet.hosts), 5)]
    failing = next(i for i, b in enumerate(batches) if target in b)
    later = [h for b in batches[failing + 1 :] for h in b]
    before = fleet.snapshots()
    rc, results, _ = fleet.play("serial", dict(vx_record=R3))
    fleet.stop_daemon(target)
    fleet.check(rc != 0, "%s: ansible-playbook ended 0" % step)
    fleet.expect_failed(results, target, 5, "daemon-running", step)
    for host in fleet.hosts:
        if host == target:
            fleet.expect_record(host, R2, step)
        elif host in later:
            fleet.check(host not in results, "%s: %s of a later batch ran" % (step, host))
        else:
            fleet.expect_record(host, R3, step)
    fleet.expect_unchanged({h: before[h] for h in later + [target]}, step)
    fleet.finish_step(step, "batch %d failed at %s; %d later hosts untouched" % (failing + 1, target, len(later)))

    step = "6 the rollout finished"
    rc, results, _ = fleet.play("present", dict(vx_record=R3))
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    for host in fleet.hosts:
        fleet.expect_record(host, R3, step)
    fleet.finish_step(step)


def step7(fleet):
    step = "7 a run killed mid-write, then recover"
    target = fleet.hosts[2 % len(fleet.hosts)]
    host_vars = os.path.join(fleet.work, "host_vars")
    os.makedirs(host_vars, exist_ok=True)
    with open(os.path.join(host_vars, target + ".yml"), "w") as f:
        f.write("vx_executable: /usr/local/bin/vxmodinstall-cut\n")
    backups_before = hostfiles.backups(fleet.root(target))
    try:
        rc, results, _ = fleet.play("present", dict(vx_record=R4))
    finally:
        os.remove(os.path.join(host_vars, target + ".yml"))
    res = results.get(target, {})
    fleet.check(rc != 0 and res.get("failed") is True, "%s: the cut run did not fail: %s" % (step, brief(res)))
    fleet.check(res.get("status") == -9, "%s: the cut run's status %s, not -9" % (step, res.get("status")))
    blocks = [b for bl in hostfiles.records(fleet.root(target)).values() for b in bl]
    new, old = hostfiles.fields_of(R4), hostfiles.fields_of(R3)
    fleet.check(new in blocks and old in blocks, "%s: %s not cut mid-write: %s" % (step, target, blocks))
    fleet.check(hostfiles.journal_pending(fleet.root(target)), "%s: %s: no journal after the kill" % (step, target))
    # A killed run may leave new backups under the journal's names, but the
    # backups that were there must keep their bytes.
    after_kill = hostfiles.backups(fleet.root(target))
    moved = [rel for rel, digest in backups_before.items() if after_kill.get(rel) != digest]
    fleet.check(not moved, "%s: %s: the killed run changed backups: %s" % (step, target, ", ".join(moved)))
    for host in fleet.hosts:
        if host != target:
            fleet.expect_record(host, R4, step)
    fleet.finish_step(step + ": the kill", "%s left %d of %d blocks new and a journal" % (target, blocks.count(new), len(blocks)))

    step = "7 a pending journal without recover"
    cut = fleet.snapshots([target])
    rc, results, _ = fleet.play("present", dict(vx_record=R4))
    fleet.check(rc != 0, "%s: ansible-playbook ended 0" % step)
    fleet.expect_failed(results, target, 7, "journal-pending", step)
    fleet.expect_unchanged(cut, step)
    fleet.finish_step(step)

    step = "7 recover: true in check mode"
    rc, results, _ = fleet.play("present", dict(vx_record=R4, vx_recover=True), check=True)
    res = results.get(target, {})
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    fleet.check(res.get("changed") is True and res.get("recovered"), "%s: %s: %s" % (step, target, brief(res)))
    fleet.expect_unchanged(cut, step)
    fleet.finish_step(step, "%s would put back %s" % (target, res.get("recovered")))

    step = "7 recover: true"
    rc, results, _ = fleet.play("present", dict(vx_record=R4, vx_recover=True))
    res = results.get(target, {})
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    fleet.check(res.get("changed") is True and res.get("recovered"), "%s: %s: %s" % (step, target, brief(res)))
    for host in fleet.hosts:
        fleet.expect_record(host, R4, step)
    # Each last backup holds its file as it was right before the run that
    # committed: the previous record, which step 8 brings back.
    for host in fleet.hosts:
        root = fleet.root(host)
        last = [rel for rel in hostfiles.backups(root) if rel.endswith(".bak")]
        fleet.check(last, "%s: %s: no .bak backups" % (step, host))
        for rel in last:
            with open(os.path.join(root, hostfiles.STATE_DIR, rel), "rb") as f:
                blocks = hostfiles.blocks_of(f.read())
            fleet.check(blocks and all(b == hostfiles.fields_of(R3) for b in blocks),
                        "%s: %s: %s holds %s, not port 17103" % (step, host, rel, blocks))
    fleet.finish_step(step, "%s recovered %d files" % (target, len(res.get("recovered") or [])))


def restore_everywhere(fleet, step, extra, holds_wanted):
    """The restored play on every host: each reports a change and each of
    its files then holds what holds_wanted(records) accepts."""
    rc, results, _ = fleet.play("restored", extra)
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    for host in fleet.hosts:
        fleet.check(results.get(host, {}).get("changed") is True, "%s: %s not changed" % (step, host))
        held = hostfiles.records(fleet.root(host))
        fleet.check(held and holds_wanted(held), "%s: %s: files hold %s" % (step, host, held))
        fleet.check(not hostfiles.journal_pending(fleet.root(host)), "%s: %s: a journal is pending" % (step, host))


def step8(fleet):
    step = "8 state restored"
    previous = hostfiles.fields_of(R3)
    restore_everywhere(fleet, step, None, lambda held: all(b == previous for bl in held.values() for b in bl))
    fleet.finish_step(step, "every host back to port %d" % R3["port"])

    step = "8 state restored again"
    play_changes_nothing(fleet, step, "restored")
    fleet.finish_step(step, "changed on none")


def step_info(fleet):
    step = "vxmodinstall_info reads what the files hold"
    rc, results, _ = fleet.play("info", check=True)
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    for host in fleet.hosts:
        res = results.get(host, {})
        fleet.check(res.get("consistent") is True and res.get("record") == R3, "%s: %s: %s" % (step, host, res.get("record")))
        shown = {f.get("path") for f in res.get("files") or []}
        want = {os.path.join(PRODUCT, rel) for rel in hostfiles.product_files(fleet.root(host))}
        fleet.check(shown == want, "%s: %s: files %s, not %s" % (step, host, sorted(shown), sorted(want)))
    fleet.finish_step(step)


def step_info_pristine(fleet):
    step = "vxmodinstall_info on pristine products"
    rc, results, _ = fleet.play("info", check=True)
    fleet.check(rc == 0, "%s: ansible-playbook ended %d" % (step, rc))
    for host in fleet.hosts:
        res = results.get(host, {})
        fleet.check(res.get("status") == 4 and res.get("consistent") is False and res.get("record") is None,
                    "%s: %s: %s" % (step, host, brief(res)))
        on_disk = hostfiles.records(fleet.root(host))
        shown = {f.get("path"): [b.get("state") for b in f.get("blocks") or []] for f in res.get("files") or []}
        want = {os.path.join(PRODUCT, rel): ["pristine" for b in blocks if b == "pristine"] for rel, blocks in on_disk.items()}
        fleet.check(shown == want, "%s: %s: blocks %s, files hold %s" % (step, host, shown, want))
    fleet.finish_step(step)


def step_orig(fleet):
    step = "state restored with orig: true"
    restore_everywhere(fleet, step, dict(vx_orig=True), lambda held: all(b == "pristine" for bl in held.values() for b in bl))
    fleet.finish_step(step, "every block pristine again, as the first backups hold it")


STEPS = [
    step_validation,
    step_info_pristine,
    step1,
    step2,
    step3,
    step4,
    step5,
    step5_retry,
    step6,
    step7,
    step8,
    step_info,
    step_orig,
]


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def write_figures(fleet, path, total):
    lines = ["cpu=%s" % cpu_model(), "cores=%d" % os.cpu_count(), "hosts=%d" % len(fleet.hosts)]
    with open(os.path.join(fleet.work, "ansible.cfg")) as f:
        forks = next(line.split("=")[1].strip() for line in f if line.startswith("forks"))
    lines.append("forks=%s" % forks)
    for name, (seconds, results) in sorted(fleet.timings.items()):
        n = len(fleet.hosts)
        lines.append("%s_play_seconds=%.2f" % (name, seconds))
        lines.append("%s_seconds_per_host=%.3f" % (name, seconds / n))
        lines.append("%s_task_seconds_mean=%.3f" % (name, mean(per_host(results, "fleet_task_seconds"))))
        lines.append("%s_module_seconds_mean=%.3f" % (name, mean(per_host(results, "module_seconds"))))
        lines.append("%s_tool_seconds_mean=%.3f" % (name, mean(per_host(results, "tool_seconds"))))
    lines.append("all_steps_seconds=%.1f" % total)
    with open("/proc/loadavg") as f:
        lines.append("loadavg=%s" % " ".join(f.read().split()[:3]))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    work, figures = sys.argv[1], sys.argv[2]
    fleet = Fleet(work)
    start = time.monotonic()
    try:
        for step in STEPS:
            step(fleet)
    except StepFailed as failed:
        print("fleet: FAILED\n%s" % failed, file=sys.stderr)
        return 1
    finally:
        fleet.stop_all()
    write_figures(fleet, figures, time.monotonic() - start)
    print("fleet: all steps passed on %d hosts in %.1f s" % (len(fleet.hosts), time.monotonic() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
