"""End-to-end tests of hostile input: odd file kinds and names, huge arguments and numbers,
symlinks that point out of the log's directory, a directory on the log's path or the log itself
swapped while a run is under way, and directories where a rotation could only half succeed."""

import os
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from fixtures import (FIFO, HANG_TIMEOUT, LOG, MSG_MAX_COUNT, MSG_PERCENT, NOBODY, RUN_TIMEOUT, Link,
                      ToolTestCase, as_nobody, linux_only, make_tree, needs_root_and_setpriv, read_text,
                      rejected, snapshot, tool)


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


@linux_only
class LogSwapTest(ToolTestCase):
    """Someone who may write the log's directory swaps the log for a symlink to a FIFO, a stand-in for a
    device whose mere opening does something, between a due run's measure and its first change. The
    run must never open what the name now leads to, and must leave everything as it is."""

    def test_a_log_swapped_for_a_link_to_a_device_is_never_opened(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is needed to hold the run after its measure")
        # The run finds the log through a descriptor of its directory, so strace's -P finds the calls that
        # name the log. Swapped right after the measure, the name leads elsewhere when the run takes the
        # file. Without /proc the run cannot reopen the file it took through that descriptor and opens
        # the name once more: swapped right after it took the file, the name must not be followed.
        without_proc = ["unshare", "-m", "--propagation", "private", "sh", "-c", 'umount -l /proc && exec "$@"', "sh"]
        cases = [("after the measure", [], "%stat,%fstat", "=1", LOG),
                 ("without /proc, after the run took the file", without_proc, "openat", "", "O_PATH")]
        for label, wrapper, calls, when, mark in cases:
            with self.subTest(label):
                if wrapper and not self.runs_under(wrapper):
                    self.skipTest("needs root, and an executable that runs without /proc (not a sanitizer build)")
                self.swap_for_a_link_to_a_fifo(wrapper, calls, when, mark)

    def runs_under(self, wrapper):
        """Whether the tool, started under wrapper, runs at all: a rejected command line prints its
        banner and ends with status 99."""
        if os.geteuid() != 0:
            return False
        result = subprocess.run([*wrapper, *tool()], stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=RUN_TIMEOUT)
        return result.returncode == 99 and result.stderr == b""

    def swap_for_a_link_to_a_fifo(self, wrapper, calls, when, mark):
        """Runs the tool under wrapper, paused after each of calls (or the first, with when "=1") that
        names the log's directory, and swaps the log once mark shows in the trace."""
        copies = {"Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2"}
        with tempfile.TemporaryDirectory() as top:
            cwd = os.path.join(top, "logs")
            make_tree(top, {"logs": {LOG: b"live", **copies}, "device": FIFO})
            device = os.path.join(top, "device")
            # Whoever opens the FIFO releases this writer: it shows an open. A daemon, and released in
            # any case below, so that no failure can leave the test process waiting on it.
            opened = threading.Thread(target=lambda: open(device, "wb").close(), daemon=True)
            opened.start()
            try:
                trace = os.path.join(top, "trace")
                run = subprocess.Popen(["strace", "-f", "-qq", "-o", trace, "-P", cwd, "-e", "trace=" + calls,
                                        "-e", f"inject={calls}:delay_exit=300000" + (f":when{when}" if when else ""),
                                        *wrapper, *tool(), os.path.join(cwd, LOG), "2", "0", "0"],
                                       cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + RUN_TIMEOUT
                    while mark not in read_text(trace):
                        self.assertLess(time.monotonic(), deadline, "the run never measured the log")
                        time.sleep(0.005)
                    os.rename(os.path.join(cwd, LOG), os.path.join(cwd, "real.LOG"))
                    os.symlink(device, os.path.join(cwd, LOG))
                finally:
                    out, _ = run.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual((run.returncode, out), (0, b""))
                self.assertTrue(opened.is_alive(), "the run opened what the log's name led to")
                self.assertEqual(snapshot(cwd), {LOG: Link(device), "real.LOG": b"live", **copies})
            finally:
                if opened.is_alive():
                    with open(device, "rb"):
                        pass
                opened.join(timeout=RUN_TIMEOUT)


@linux_only
class HalfPossibleRotationTest(ToolTestCase):
    """Directories where a rotation could delete the top copy and then fail to move the rest: the run
    must change nothing at all instead."""

    @needs_root_and_setpriv
    def test_a_sticky_directory_with_a_live_log_of_another_user(self):
        # nobody may write the log through its group but not rename it: the directory is sticky and
        # the log belongs to someone else. nobody's own copies could be deleted and moved.
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
                  "Vorbank_00003.LOG": b"gen-3"}
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, before)
            os.chmod(cwd, 0o1777)
            for name in before:
                os.chown(os.path.join(cwd, name), NOBODY if name != LOG else NOBODY - 1, NOBODY)
                os.chmod(os.path.join(cwd, name), 0o664)
            for _ in range(3):
                result = subprocess.run(as_nobody([*tool(), LOG, "3", "0", "0"]), cwd=cwd, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=RUN_TIMEOUT)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(snapshot(cwd), before)

    @needs_root_and_setpriv
    def test_a_file_mounted_on_a_slot_name(self):
        # A bind mount makes the name immovable: a rename of it fails with EBUSY, not even root can.
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
                  "Vorbank_00003.LOG": b"gen-3", "elsewhere": b"mounted"}
        script = 'mount --bind elsewhere Vorbank_00002.LOG && exec "$@"'
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, before)
            result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                                     *tool(), LOG, "3", "0", "0"], cwd=cwd, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=RUN_TIMEOUT)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
            # Outside the run's mount namespace the mount is gone again: every file must be where it was.
            self.assertEqual(snapshot(cwd), before)

    def test_an_immutable_directory_of_slot_one(self):
        # Where the slot number's cut crosses a "/", each copy has a directory of its own; one that
        # takes no new entry keeps the live log from ever reaching slot 1.
        if shutil.which("chattr") is None:
            self.skipTest("chattr is not installed")
        before = {"logs": {"app": b"live"}, "logs_00001": {}, "logs_00002": {"app": b"gen-2"},
                  "logs_00003": {"app": b"gen-3"}}
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, before)
            pinned = os.path.join(cwd, "logs_00001")
            if subprocess.run(["chattr", "+i", pinned], capture_output=True).returncode != 0:
                self.skipTest("this file system or user cannot set immutable directories")
            try:
                self.assertRun(cwd, ["logs/app", "3", "0", "0"], after=before)
            finally:
                subprocess.run(["chattr", "-i", pinned], check=True)


if __name__ == "__main__":
    unittest.main()
