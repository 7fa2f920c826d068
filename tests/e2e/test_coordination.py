"""End-to-end tests of the coordination with others: a log that a writer holds open is left
alone, two runs on the same log rotate it once whatever name each reaches it by, and a process that
may only read the log cannot keep a rotation from happening."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from fixtures import (HANG_TIMEOUT, LOG, RUN_TIMEOUT, ToolTestCase, as_nobody, linux_only, make_tree,
                      needs_root_and_setpriv, snapshot, tool)

GENERATIONS = {f"Vorbank_{slot:05d}.LOG": f"gen-{slot}".encode() for slot in range(1, 6)}
# One rotation's worth of change with Max-Anzahl 5: only the oldest generation is gone.
ROTATED_ONCE = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1", "Vorbank_00003.LOG": b"gen-2",
                "Vorbank_00004.LOG": b"gen-3", "Vorbank_00005.LOG": b"gen-4"}


@linux_only
class LinuxLogInUseTest(ToolTestCase):
    ROTATED = {"Vorbank_00001.LOG": b"live"}

    def test_log_open_for_writing_here_is_rotated_only_once_closed(self):
        for mode in ["ab", "r+b", "wb"]:
            with self.subTest(mode=mode), tempfile.TemporaryDirectory() as cwd:
                make_tree(cwd, {LOG: b"live"})
                with open(os.path.join(cwd, LOG), mode) as writer:
                    if mode == "wb":
                        writer.write(b"live")
                        writer.flush()
                    self.assertRun(cwd, [LOG, "1", "0", "0"], after={LOG: b"live"})
                self.assertRun(cwd, [LOG, "1", "0", "0"], after=self.ROTATED)

    def test_log_open_for_reading_is_rotated(self):
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, {LOG: b"live"})
            with open(os.path.join(cwd, LOG), "rb"):
                self.assertRun(cwd, [LOG, "1", "0", "0"], after=self.ROTATED)

    def test_log_appended_to_by_a_child_process(self):
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, {LOG: b"live"})
            with open(os.path.join(cwd, LOG), "ab") as log:
                writer = subprocess.Popen(["sleep", "60"], stdout=log, cwd=cwd)
            try:
                self.assertRun(cwd, [LOG, "1", "0", "0"], after={LOG: b"live"},
                               timeout=HANG_TIMEOUT)
            finally:
                writer.kill()
                writer.wait()
            self.assertRun(cwd, [LOG, "1", "0", "0"], after=self.ROTATED)


@linux_only
class NotDueRunTest(ToolTestCase):
    """A run whose log is below its limit learns the size from the existence test alone: it opens
    nothing, takes no lease and no lock, so no writer, lease holder or copy-on-write layer notices it."""

    def test_a_run_below_the_limit_opens_nothing(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is needed to see the run's system calls")
        for label, log in [("log in the current directory", LOG), ("log in another directory", "logs/" + LOG)]:
            with self.subTest(label), tempfile.TemporaryDirectory() as top:
                make_tree(top, {"logs": {LOG: b"live"}, LOG: b"live"})
                trace = os.path.join(top, "trace")
                result = subprocess.run(["strace", "-f", "-qq", "-o", trace, *tool(), log, "5", "1", "0"], cwd=top,
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
                self.assertEqual((result.returncode, result.stdout), (0, b""))
                with open(trace) as f:
                    calls = [match.groups() for match in map(re.compile(r"(?:\d+ +)?(\w+)\((.*)").match, f) if match]
                # Its stat is the only call that names the log; no call locks or leases anything.
                self.assertEqual([name for name, arguments in calls
                                  if LOG in arguments and name not in ("newfstatat", "statx", "execve")], [])
                self.assertEqual([name for name, _ in calls if name in ("fcntl", "flock")], [])
                self.assertEqual(snapshot(top)["logs"], {LOG: b"live"})


@linux_only
class ConcurrentRunsTest(ToolTestCase):
    """A first run sleeps after each rename, so that a second starts while the first is between moving
    slot 4 up and moving the live log: the second must leave the log alone."""

    def setUp(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is needed to hold a rotation in mid-cascade")

    def rotate_twice_at_once(self, first, second, prepare=None):
        """Runs first (an argv, slowed down) and, in mid-cascade, second; checks that the log in
        cwd/logs was rotated exactly once. first and second are functions of the log's directory."""
        with tempfile.TemporaryDirectory() as top:
            logs = os.path.join(top, "logs")
            os.mkdir(logs)
            make_tree(logs, {LOG: b"live", **GENERATIONS})
            if prepare:
                prepare(top, logs)
            slow = subprocess.Popen(["strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
                                     "-e", "inject=renameat2:delay_exit=300000", *first(logs)],
                                    cwd=logs, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            try:
                deadline = time.monotonic() + RUN_TIMEOUT
                while os.path.exists(os.path.join(logs, "Vorbank_00004.LOG")):
                    self.assertLess(time.monotonic(), deadline, "the first run never moved slot 4")
                    time.sleep(0.01)
                result = subprocess.run(second(logs), cwd=top, stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=RUN_TIMEOUT)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
            finally:
                out, _ = slow.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual((slow.returncode, out), (0, b""))
            self.assertEqual(snapshot(logs), ROTATED_ONCE)

    def test_a_second_run_during_a_rotation_deletes_nothing_more(self):
        self.rotate_twice_at_once(lambda logs: [*tool(), LOG, "5", "0", "0"],
                                  lambda logs: [*tool(), os.path.join(logs, LOG), "5", "0", "0"])

    @needs_root_and_setpriv
    def test_the_same_log_by_another_name_or_from_another_namespace(self):
        # The log file itself is what a run holds, so the name it is reached by does not matter.
        bind_mount = r'mkdir "$1/other" && mount --bind "$1/logs" "$1/other" && shift && exec "$@"'
        cases = [
            ("through a bind mount of its directory",
             lambda logs: ["unshare", "-m", "--propagation", "private", "sh", "-c", bind_mount, "sh",
                           os.path.dirname(logs), *tool(), "other/" + LOG, "5", "0", "0"]),
            ("from another network namespace, as in another container",
             lambda logs: ["unshare", "-n", *tool(), os.path.join(logs, LOG), "5", "0", "0"]),
            ("through a symbolic link to its directory",
             lambda logs: [*tool(), "link/" + LOG, "5", "0", "0"]),
        ]
        for label, second in cases:
            with self.subTest(label):
                self.rotate_twice_at_once(lambda logs: [*tool(), LOG, "5", "0", "0"], second,
                                          prepare=lambda top, logs: os.symlink("logs", os.path.join(top, "link")))

    @needs_root_and_setpriv
    def test_two_runs_as_a_user_who_may_write_the_log_but_does_not_own_it(self):
        # Such a run may not ask for a lease, so only the lock on the log keeps the two apart.
        def share(top, logs):
            for path in [top, logs] + [os.path.join(logs, name) for name in os.listdir(logs)]:
                os.chmod(path, 0o777 if os.path.isdir(path) else 0o666)

        self.rotate_twice_at_once(lambda logs: as_nobody([*tool(), LOG, "5", "0", "0"]),
                                  lambda logs: as_nobody([*tool(), "logs/" + LOG, "5", "0", "0"]),
                                  prepare=share)


# What a process that may read the log but not write it does to it: each prints "ready" once it holds
# its grip and keeps it until its standard input ends.
READER_GRIPS = {
    "binds the abstract socket name that keyed an earlier rotation lock": r"""
import socket, sys
full = sys.argv[1]
h = 14695981039346656037
for b in full.encode():
    h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0pelkwardt-rotation-%016x" % h)
""",
    "holds an exclusive flock on a read-only descriptor": r"""
import fcntl, sys
f = open(sys.argv[1], "rb")
fcntl.flock(f, fcntl.LOCK_EX)
""",
    "holds a read lock over the whole file on a read-only descriptor": r"""
import fcntl, sys
f = open(sys.argv[1], "rb")
fcntl.lockf(f, fcntl.LOCK_SH)
""",
    "holds an open-file-description read lock over the whole file": r"""
import fcntl, struct, sys
f = open(sys.argv[1], "rb")
fcntl.fcntl(f, fcntl.F_OFD_SETLK, struct.pack("@hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0))
""".replace("import fcntl", "import os, fcntl"),
}


@linux_only
class UnprivilegedReaderTest(ToolTestCase):
    @needs_root_and_setpriv
    def test_a_reader_cannot_keep_a_root_run_from_rotating(self):
        for label, grip in READER_GRIPS.items():
            with self.subTest(label), tempfile.TemporaryDirectory() as cwd:
                os.chmod(cwd, 0o755)
                make_tree(cwd, {LOG: b"live", **GENERATIONS})
                log = os.path.join(os.path.realpath(cwd), LOG)
                reader = subprocess.Popen(as_nobody([sys.executable, "-c", grip + "\nprint('ready', flush=True)"
                                                     "\nsys.stdin.read()", log]),
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                try:
                    self.assertEqual(reader.stdout.readline(), b"ready\n")
                    self.assertRun(cwd, [LOG, "5", "0", "0"], after=ROTATED_ONCE)
                finally:
                    reader.stdin.close()
                    reader.wait(timeout=RUN_TIMEOUT)
                    reader.stdout.close()


if __name__ == "__main__":
    unittest.main()
