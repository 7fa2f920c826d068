"""End-to-end tests of hostile input: odd file kinds and names, huge arguments and numbers,
symlinks that point out of the log's directory, and a directory on the log's path that is swapped
for a symlink while a run is under way."""

import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from fixtures import (FIFO, HANG_TIMEOUT, LOG, MSG_MAX_COUNT, MSG_PERCENT, RUN_TIMEOUT, Link,
                      ToolTestCase, linux_only, make_tree, rejected, snapshot, tool)


@linux_only
class HostileInputTest(ToolTestCase):
    """Inputs that a careless tool would hang, crash or destroy something on."""

    def test_hostile_log_names(self):
        long_component = "x" * 300  # longer than any file system allows for one name
        cases = [
            ("a device node", "/dev/null", {}, {}),
            ("a FIFO", LOG, {LOG: FIFO}, {LOG: FIFO}),
            ("a symlink to a directory", LOG, {LOG: Link("dir"), "dir": {}}, {LOG: Link("dir"), "dir": {}}),
            ("a dangling symlink", LOG, {LOG: Link("gone")}, {LOG: Link("gone")}),
            ("a newline in the name", "Vor\nbank.LOG", {"Vor\nbank.LOG": b"live"},
             {"Vor\nbank_00001.LOG": b"live"}),
            ("bytes above 127", os.fsdecode(b"Vorb\xe4nk.LOG"), {os.fsdecode(b"Vorb\xe4nk.LOG"): b"live"},
             {os.fsdecode(b"Vorb\xe4nk_00001.LOG"): b"live"}),
            ("a path longer than PATH_MAX", "d/" * 2100 + LOG, {LOG: b"live"}, {LOG: b"live"}),
            ("a name longer than NAME_MAX", long_component + ".LOG", {LOG: b"live"}, {LOG: b"live"}),
            ("an argument of 100 KiB", "y" * 102400, {LOG: b"live"}, {LOG: b"live"}),
            ("an empty name", "", {LOG: b"live", "_00001": b"x"}, {LOG: b"live", "_00001": b"x"}),
        ]
        for label, name, before, after in cases:
            with self.subTest(label):
                self.check([name, "2", "0", "0"], before, after, timeout=HANG_TIMEOUT)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

    def test_huge_numbers(self):
        rotated = {"Vorbank_00001.LOG": b"live"}
        cases = [
            ("10,000 digits of a small number", ["0" * 9999 + "3", "0", "0"], 0, b"", rotated),
            ("10,000 digits of a large number", ["9" * 10000, "0", "0"], 99, rejected(MSG_MAX_COUNT), None),
            ("100 KiB of blanks before a number", ["1", " " * 102400 + "0", "0"], 0, b"", rotated),
            ("100 KiB of garbage", ["1", "0", "%" * 102400], 99, rejected(MSG_PERCENT), None),
            ("100 KiB of hexadecimal zeros", ["1", "0", "$" + "0" * 102400], 0, b"", rotated),
        ]
        for label, numbers, status, stdout, after in cases:
            with self.subTest(label):
                before = {LOG: b"live"}
                self.check([LOG, *numbers], before, after or before, status=status, stdout=stdout)

    def test_symlinked_copies_move_as_links_and_their_targets_stay(self):
        with tempfile.TemporaryDirectory() as outside:
            make_tree(outside, {"target-1.LOG": b"elsewhere-1", "target-2.LOG": b"elsewhere-2"})
            link_1 = Link(os.path.join(outside, "target-1.LOG"))
            link_2 = Link(os.path.join(outside, "target-2.LOG"))
            before = {LOG: b"live", "Vorbank_00001.LOG": link_1, "Vorbank_00002.LOG": link_2}
            # The link in the top slot is deleted, the one below moves up; neither target is touched.
            after = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": link_1}
            self.check([LOG, "2", "0", "0"], before, after)
            self.assertEqual(snapshot(outside), {"target-1.LOG": b"elsewhere-1", "target-2.LOG": b"elsewhere-2"})


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


@linux_only
class DirectorySwapTest(ToolTestCase):
    """Someone who owns a directory on the log's path replaces it with a symlink to another directory
    while a run waits just before its first delete. Whatever the path, the run must go on in the
    directory it started in and touch nothing in the other one."""

    LOGS = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
            "Vorbank_00003.LOG": b"gen-3"}
    ROTATED = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1", "Vorbank_00003.LOG": b"gen-2"}
    # Files under every name the run could act on, in a directory the run must never reach.
    PROTECTED = {LOG: b"protected live", "Vorbank_00001.LOG": b"protected 1", "Vorbank_00002.LOG": b"protected 2",
                 "Vorbank_00003.LOG": b"protected 3"}

    def test_a_directory_swapped_for_a_symlink_mid_run(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is needed to hold the run before its first delete")
        for label, absolute in [("absolute log path", True), ("relative log path", False)]:
            with self.subTest(label), tempfile.TemporaryDirectory() as top:
                make_tree(top, {"owned": {"logs": self.LOGS}, "protected": self.PROTECTED, "cwd": {}})
                logs = os.path.join(top, "owned", "logs")
                log = logs + "/" + LOG if absolute else "../owned/logs/" + LOG
                trace = os.path.join(top, "trace")
                run = subprocess.Popen(
                    ["strace", "-qq", "-o", trace, "-e", "trace=unlink,unlinkat",
                     "-e", "inject=unlink,unlinkat:delay_enter=500000:when=1", *tool(), log, "3", "0", "0"],
                    cwd=os.path.join(top, "cwd"), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + RUN_TIMEOUT
                    while "unlink" not in read_text(trace):
                        self.assertLess(time.monotonic(), deadline, "the run never came to its delete")
                        time.sleep(0.005)
                    os.rename(logs, logs + ".moved")
                    os.symlink(os.path.join(top, "protected"), logs)
                finally:
                    out, _ = run.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual((run.returncode, out), (0, b""))
                self.assertEqual(snapshot(os.path.join(top, "protected")), self.PROTECTED)
                self.assertEqual(snapshot(logs + ".moved"), self.ROTATED)


if __name__ == "__main__":
    unittest.main()
