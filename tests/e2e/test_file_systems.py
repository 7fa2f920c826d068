"""End-to-end tests on file systems that give a run less than a local disk: FUSE mounts that refuse a
rename without replacing and hard links as well (sshfs), the two sides of a FUSE mount, where two runs
share no lock (bindfs), a lease that says nothing about writers on a shared file system, and an overlay
whose lower layer a rotation that does not happen must leave alone. Every mount, server and process
that a case starts is stopped again, also when the case fails."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from fixtures import LOG, RUN_TIMEOUT, ToolTestCase, linux_only, make_tree, read_text, snapshot, tool

SLOT = [f"Vorbank_{slot:05d}.LOG" for slot in range(100)]  # SLOT[i] is the name of slot i


def generations(*slots):
    """Copies that each name their own slot, so that every content says where it started."""
    return {SLOT[slot]: f"gen-{slot}".encode() for slot in slots}


def missing_facility(*programs, fuse=False, root=True):
    """Why the facilities a case needs are not there, or None."""
    if root and os.geteuid() != 0:
        return "needs root"
    if fuse and not os.path.exists("/dev/fuse"):
        return "needs /dev/fuse"
    absent = [program for program in programs if shutil.which(program) is None]
    return f"needs {', '.join(absent)}" if absent else None


def run_quietly(argv, **kwargs):
    """Runs a helper command; its output is returned for an assertion message."""
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT, **kwargs)


def is_mounted(path):
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == path for line in mounts)


def wait_until(test, condition, what, process=None):
    """Polls condition until it holds; fails with `what` when it never does or process ends first."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while not condition():
        test.assertLess(time.monotonic(), deadline, what)
        if process is not None:
            test.assertIsNone(process.poll(), what)
        time.sleep(0.005)


def settled_snapshot(test, directory):
    """The directory's contents once libfuse has let go of the names that it hid: a file that is
    unlinked through a FUSE mount while open there stays as .fuse_hidden* until its last descriptor
    is released, which reaches the file system only after the run has ended."""
    wait_until(test, lambda: not any(name.startswith(".fuse_hidden") for name in os.listdir(directory)),
               f"a hidden file stays in {directory}")
    return snapshot(directory)


def traced(trace, path, injections, argv):
    """argv under strace, which writes to trace the calls that name path and alters them as told."""
    command = ["strace", "-qq", "-o", trace, "-P", path]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    return command + list(argv)


def run_tool_at(test, log, count, *, prefix=()):
    """Runs the tool on the log at an absolute path with Max-Groesse 0; it must print nothing and end
    with status 0."""
    result = run_quietly([*prefix, *tool(), log, str(count), "0", "0"])
    test.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))


class MountingTestCase(ToolTestCase):
    """Starts FUSE file systems in the foreground, so that each one's process is the test's own, and
    unmounts them in the clean-up, lazily where a busy mount refuses."""

    def mount_fuse(self, argv, mountpoint):
        os.makedirs(mountpoint, exist_ok=True)
        log = open(mountpoint + ".err", "wb")
        self.addCleanup(log.close)
        process = subprocess.Popen([*argv, "-f", mountpoint], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.addCleanup(self.unmount, mountpoint, process)
        deadline = time.monotonic() + RUN_TIMEOUT
        while not is_mounted(mountpoint):
            if process.poll() is not None or time.monotonic() > deadline:
                self.fail(f"{argv[0]} did not mount {mountpoint}: {read_text(log.name)}")
            time.sleep(0.01)
        return mountpoint

    @staticmethod
    def unmount(mountpoint, process):
        try:
            if not is_mounted(mountpoint):
                process.kill()  # it never mounted: nothing to let go of
            elif run_quietly(["fusermount3", "-u", mountpoint]).returncode != 0:
                run_quietly(["fusermount3", "-u", "-z", mountpoint])
        finally:
            try:
                process.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=RUN_TIMEOUT)

    def mount_new_directory(self, programs, mount):
        """A new directory and a mount of it by mount(top, directory, mountpoint), both removed in the
        clean-up; skips unless the programs and FUSE are there. Returns the directory both lie in
        (top), the directory and the mount."""
        reason = missing_facility("fusermount3", *programs, fuse=True)
        if reason:
            self.skipTest(reason)
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        source = os.path.join(top, "source")
        os.mkdir(source)
        return top, source, mount(top, source, os.path.join(top, "mnt"))

    def bindfs_over_new_directory(self, *options):
        return self.mount_new_directory(
            ["bindfs", "strace"],
            lambda top, source, mountpoint: self.mount_fuse(["bindfs", *options, source], mountpoint))


# --- sshfs against an sshd of the test's own ---------------------------------------------------

SSHD_CONFIG = """\
ListenAddress 127.0.0.1
Port {port}
HostKey {top}/host_key
PidFile none
AuthorizedKeysFile {top}/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
"""

# sshd insists on its privilege separation directory /run/sshd; a private /run in a mount namespace of
# its own gives it one without leaving anything behind on the machine.
SSHD_START = 'mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd && exec "$@"'


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts_connections(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class SshfsTestCase(MountingTestCase):
    def start_sshd(self, top):
        """Starts sshd on a free port of 127.0.0.1, with a host key and a root key made for this case
        in top; returns the port and the client key."""
        for key in ("host_key", "client_key"):
            result = run_quietly(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(top, key)])
            self.assertEqual(result.returncode, 0, result.stderr)
        shutil.copy(os.path.join(top, "client_key.pub"), os.path.join(top, "authorized_keys"))
        port = free_port()
        config = os.path.join(top, "sshd_config")
        with open(config, "w") as f:
            f.write(SSHD_CONFIG.format(port=port, top=top))
        log = open(os.path.join(top, "sshd.log"), "wb")
        self.addCleanup(log.close)
        server = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", SSHD_START, "sh",
                                   shutil.which("sshd"), "-D", "-e", "-f", config],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.addCleanup(self.stop, server)
        deadline = time.monotonic() + RUN_TIMEOUT
        while not accepts_connections(port):
            if server.poll() is not None or time.monotonic() > deadline:
                self.fail("sshd did not start: " + read_text(log.name))
            time.sleep(0.05)
        return port, os.path.join(top, "client_key")

    @staticmethod
    def stop(server):
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=RUN_TIMEOUT)

    def mount_sshfs(self, top, source, mountpoint, options):
        port, key = self.start_sshd(top)
        return self.mount_fuse(["sshfs", "-F", "/dev/null", "-p", str(port), "-o",
                                f"IdentityFile={key},IdentitiesOnly=yes,BatchMode=yes,StrictHostKeyChecking=no,"
                                f"UserKnownHostsFile=/dev/null{',' + options if options else ''}",
                                f"root@127.0.0.1:{source}"], mountpoint)


# Directories in which a rotation must either complete without replacing anything or change nothing:
# label, Max-Anzahl, before, after one rotation.
NO_REPLACE_CASES = [
    ("every slot taken", 3, {LOG: b"live", **generations(1, 2, 3)},
     {SLOT[1]: b"live", SLOT[2]: b"gen-1", SLOT[3]: b"gen-2"}),
    ("gaps in the slots", 5, {LOG: b"live", **generations(1, 3)},
     {SLOT[1]: b"live", SLOT[2]: b"gen-1", SLOT[4]: b"gen-3"}),
    ("a directory that blocks slot 2", 3, {LOG: b"live", **generations(1, 3), SLOT[2]: {}},
     {LOG: b"live", **generations(1, 3), SLOT[2]: {}}),
]


def rotated_once(tree, count):
    """The directory after one complete rotation with Max-Anzahl count (1 or more), where every copy
    can move: the top copy is gone, the others and the live log are one slot up."""
    after = {name: value for name, value in tree.items() if name != LOG and name not in SLOT[1:count + 1]}
    after.update({SLOT[slot + 1]: tree[SLOT[slot]] for slot in range(1, count) if SLOT[slot] in tree})
    if LOG in tree:
        after[SLOT[1]] = tree[LOG]
    return after


@linux_only
class NoReplaceNoLinkTest(SshfsTestCase):
    """A file system that refuses a rename without replacing (EINVAL), with hard links (sshfs) and
    without them (EPERM): the run must still rotate, by link and unlink or by plain renames into names
    that are free, and must never lose the top copy for a rotation that does not happen. A later run
    rotates as usual."""

    def rotate_anew(self, directory, log, count, number):
        """Puts a new live log into directory and rotates it by the absolute path log."""
        before = settled_snapshot(self, directory)
        live = f"live-{number}".encode()
        with open(os.path.join(directory, LOG), "xb") as f:
            f.write(live)
        run_tool_at(self, log, count)
        self.assertEqual(settled_snapshot(self, directory), rotated_once({**before, LOG: live}, count))

    def test_sshfs_without_hard_links(self):
        self.rotate_through_sshfs("disable_hardlink")

    def test_sshfs_with_hard_links(self):
        # sshfs numbers its files by name: two names of one file show two inode numbers, so the run's
        # link and unlink may not take the new name's number for a sign that the link went wrong.
        self.rotate_through_sshfs("")

    def rotate_through_sshfs(self, options):
        _, served, mount = self.mount_new_directory(
            ["sshfs", "sshd", "ssh-keygen", "unshare"],
            lambda top, source, mountpoint: self.mount_sshfs(top, source, mountpoint, options))
        for number, (label, count, before, after) in enumerate(NO_REPLACE_CASES):
            with self.subTest(label):
                # A directory of its own per case, whose names sshfs has never looked up or cached.
                case = f"case-{number}"
                make_tree(served, {case: before})
                run_tool_at(self, os.path.join(mount, case, LOG), count)
                self.assertEqual(settled_snapshot(self, os.path.join(served, case)), after)
                if after != before:
                    # Through the mount once more, then on the server's own disk.
                    self.rotate_anew(os.path.join(served, case), os.path.join(mount, case, LOG), count, 2)
                    self.rotate_anew(os.path.join(served, case), os.path.join(served, case, LOG), count, 3)

    def test_renames_and_links_refused_by_injection(self):
        reason = missing_facility("strace", root=False)
        if reason:
            self.skipTest(reason)
        refused = ["renameat2:error=EINVAL", "linkat:error=EPERM"]
        for label, count, before, after in NO_REPLACE_CASES:
            with self.subTest(label), tempfile.TemporaryDirectory() as top:
                logs = os.path.join(top, "logs")
                make_tree(top, {"logs": before})
                trace = os.path.join(top, "trace")
                run_tool_at(self, os.path.join(logs, LOG), count, prefix=traced(trace, logs, refused, []))
                self.assertEqual(snapshot(logs), after)
                if after != before:
                    self.assertIn("(INJECTED)", read_text(trace))
                    self.rotate_anew(logs, os.path.join(logs, LOG), count, 2)
        with self.subTest("a name taken between the refused link and the rename"), \
                tempfile.TemporaryDirectory() as top:
            # The run deletes the top copy in slot 1, then learns that it cannot link the live log
            # there; meanwhile someone else puts a file at that name, which the rename must not replace.
            logs = os.path.join(top, "logs")
            make_tree(top, {"logs": {LOG: b"live", **generations(1)}})
            trace = os.path.join(top, "trace")
            run = subprocess.Popen(traced(trace, logs, [refused[0], refused[1] + ":delay_exit=500000"],
                                          [*tool(), os.path.join(logs, LOG), "1", "0", "0"]),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                wait_until(self, lambda: "linkat(" in read_text(trace), "the run never tried to link", run)
                with open(os.path.join(logs, SLOT[1]), "xb") as f:
                    f.write(b"taken meanwhile")
            finally:
                out, err = run.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual((run.returncode, out, err), (0, b"", b""))
            self.assertEqual(snapshot(logs), {LOG: b"live", SLOT[1]: b"taken meanwhile"})


# --- two runs through the two sides of a bindfs mount --------------------------------------------

AGE = {b"live": 0, **{f"gen-{slot}".encode(): slot for slot in range(1, 100)}}


def check_nothing_lost_or_doubled(test, tree, count):
    """What two runs that share no lock may leave: each may have deleted a top copy, but the live log's
    content is still there, no content stands at two names, and the order of ages is kept."""
    names = [LOG, *SLOT[1:count + 1]]
    test.assertLessEqual(set(tree), set(names), tree)
    contents = list(tree.values())
    test.assertEqual(len(contents), len(set(contents)), f"a content at two names: {tree}")
    test.assertIn(b"live", contents, f"the live log's content is lost: {tree}")
    ages = [AGE[tree[name]] for name in names if name in tree]
    test.assertEqual(ages, sorted(ages), f"copies out of order: {tree}")


# Interleavings of a run on the source directory, which rotated first and stands before its delete of
# the top copy, and a run through the mount, which renames there by link and unlink: the source side's
# run goes on, and finishes, while the other is held right after its link, or before its own delete
# of the top copy. The run through the mount must then remove no name that it did not move.
# Label, Max-Anzahl, before, where the run through the mount is held, after.
INTERLEAVINGS = [
    ("the live log moved on by the other run between the link and the unlink", 1,
     {LOG: b"live", **generations(1)}, "linkat:delay_exit", {SLOT[1]: b"live"}),
    ("a copy moved on by the other run, whose old name the live log took meanwhile", 2,
     {LOG: b"live", **generations(1, 2)}, "linkat:delay_exit", {SLOT[1]: b"live", SLOT[2]: b"gen-1"}),
    ("the other run's whole rotation before the first delete", 2,
     {LOG: b"live", **generations(1, 2)}, "unlinkat:delay_enter", {SLOT[2]: b"live"}),
]
PAIRS = 300


@linux_only
class TwoSidesOfAMountTest(MountingTestCase):
    """Runs on the same logs through a bindfs mount and on its source directory at once. The mount
    refuses a rename without replacing, so the run through it links and unlinks; the two runs see
    neither each other's lease nor each other's lock, so both may rotate. The mount keeps its default
    entry and attribute caches, which show the run through it the other run's changes up to a second
    late: its identity checks must ask the file system itself."""

    def setUp(self):
        self.traces, self.source, self.mount = self.bindfs_over_new_directory()

    def start_held(self, side, case, count, injection):
        """Starts a run on the log in side/case under strace, which holds it as injection says; returns
        the run and its trace."""
        log = os.path.join(side, case, LOG)
        trace = os.path.join(self.traces, f"{case}.{os.path.basename(side)}")
        run = subprocess.Popen(traced(trace, os.path.dirname(log), [injection], [*tool(), log, str(count), "0", "0"]),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return run, trace

    def interleave(self, case, count, pause):
        """Holds the source side's run before its first delete, then the mount side's run at pause (a
        call and a delay kind), and lets the source side's run finish first."""
        call = pause.split(":")[0]
        first, first_trace = self.start_held(self.source, case, count, "unlinkat:delay_enter=1000000:when=1")
        second = None
        try:
            wait_until(self, lambda: "unlinkat(" in read_text(first_trace),
                       "the run on the source directory never came to its delete", first)
            second, second_trace = self.start_held(self.mount, case, count, pause + "=2000000:when=1")
            wait_until(self, lambda: call + "(" in read_text(second_trace),
                       f"the run through the mount never came to {call}", second)
            self.assertNotIn("DELAYED", read_text(first_trace), "too slow: the first run went on too early")
            self.assertEqual(first.communicate(timeout=RUN_TIMEOUT), (b"", b""))
            self.assertIsNone(second.poll(), "too slow: the second run went on before the first ended")
        finally:
            for run in (first, second):
                if run is not None:
                    run.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual((first.returncode, second.returncode), (0, 0))
        self.assertIn("(DELAYED)", read_text(second_trace))

    def test_runs_through_both_sides_at_once(self):
        for number, (label, count, before, pause, after) in enumerate(INTERLEAVINGS):
            with self.subTest(label):
                case = f"interleaving-{number}"
                make_tree(self.source, {case: before})
                self.interleave(case, count, pause)
                self.assertEqual(settled_snapshot(self, os.path.join(self.source, case)), after)
        # The same race left to chance, fresh files for every pair, either side starting first.
        for pair in range(PAIRS):
            case = f"pair-{pair}"
            make_tree(self.source, {case: {LOG: b"live", **generations(1, 2)}})
            logs = [os.path.join(self.source, case, LOG), os.path.join(self.mount, case, LOG)]
            runs = [subprocess.Popen([*tool(), log, "2", "0", "0"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for log in (logs if pair % 2 else logs[::-1])]
            outcomes = [run.communicate(timeout=RUN_TIMEOUT) + (run.returncode,) for run in runs]
            self.assertEqual(outcomes, [(b"", b"", 0)] * 2)
            check_nothing_lost_or_doubled(self, settled_snapshot(self, os.path.join(self.source, case)), 2)


# --- the lease's answer on a shared file system ------------------------------------------------


@linux_only
class LeaseOnSharedFileSystemTest(MountingTestCase):
    """A lease refused with EAGAIN means a writer on a local disk, but nothing on a shared file system
    (NFS and SMB refuse it whenever the server granted no delegation): there the run must look for
    writers among the processes. strace refuses the lease, which is the first fcntl call on a
    descriptor of the log."""

    def test_a_refused_lease(self):
        top, source, mount = self.bindfs_over_new_directory()
        local = os.path.join(top, "local")
        os.mkdir(local)
        before = {LOG: b"live", **generations(1)}
        cases = [
            # label, directory the run names, directory the files are in, writer, rotated
            ("FUSE mount, no writer", mount, source, False, True),
            ("FUSE mount, a writer through the mount", mount, source, True, False),
            ("local disk, no writer", local, local, False, False),
        ]
        for number, (label, named, files, writer, rotated) in enumerate(cases):
            with self.subTest(label):
                case = f"case-{number}"
                make_tree(files, {case: before})
                log = os.path.join(named, case, LOG)
                trace = os.path.join(top, case + ".trace")
                held = open(log, "ab") if writer else None
                try:
                    run_tool_at(self, log, 2, prefix=traced(trace, log, ["fcntl:error=EAGAIN:when=1"], []))
                finally:
                    if held is not None:
                        held.close()
                self.assertRegex(read_text(trace), r"F_SETLEASE, F_RDLCK\) += -1 EAGAIN .*\(INJECTED\)")
                self.assertEqual(settled_snapshot(self, os.path.join(files, case)),
                                 rotated_once(before, 2) if rotated else before)


# --- a lower layer of an overlay ---------------------------------------------------------------

OVERLAY_RUN = ('mount -t overlay overlay -o "lowerdir=$1/lower,upperdir=$1/upper,workdir=$1/work" "$1/merged" '
               '|| exit 125\nshift\nexec "$@"')


@linux_only
class OverlayTest(ToolTestCase):
    """A log in the lower layer of an overlay: a run that rotates nothing must open nothing for
    writing, which would copy the log up into the upper layer."""

    def test_a_rotation_that_does_not_happen_copies_nothing_up(self):
        reason = missing_facility("unshare")
        if reason:
            self.skipTest(reason)
        cases = [
            # label, lower layer, Max-Anzahl, Max-Groesse
            ("due, but a directory blocks slot 1", {LOG: b"live", SLOT[1]: {}, **generations(2)}, "3", "0"),
            ("not due", {LOG: b"live", **generations(1)}, "3", "1"),
        ]
        for label, lower, count, size in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as top:
                make_tree(top, {"lower": lower, "upper": {}, "work": {}, "merged": {}})
                result = run_quietly(["unshare", "-m", "--propagation", "private", "sh", "-c", OVERLAY_RUN, "sh", top,
                                      *tool(), os.path.join(top, "merged", LOG), count, size, "0"])
                if result.returncode == 125:
                    self.skipTest("no overlay mount here: " + result.stderr.decode(errors="replace").strip())
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(snapshot(os.path.join(top, "upper")), {})
                self.assertEqual(snapshot(os.path.join(top, "lower")), lower)


if __name__ == "__main__":
    unittest.main()
