"""End-to-end tests of the coordination with others: a log that a writer holds open is left
alone, and two runs on the same log rotate it once."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from fixtures import (HANG_TIMEOUT, LOG, RUN_TIMEOUT, ToolTestCase, linux_only, make_tree, snapshot,
                      tool)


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
class ConcurrentRunsTest(ToolTestCase):
    def test_a_second_run_during_a_rotation_deletes_nothing_more(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is needed to hold a rotation in mid-cascade")
        generations = {f"Vorbank_{slot:05d}.LOG": f"gen-{slot}".encode() for slot in range(1, 6)}
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, {LOG: b"live", **generations})
            # The first run sleeps after each rename, so the second starts while the first is between
            # moving slot 4 up and moving the live log.
            slow = subprocess.Popen(["strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
                                     "-e", "inject=renameat2:delay_exit=300000", *tool(), LOG, "5", "0", "0"],
                                    cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            try:
                deadline = time.monotonic() + RUN_TIMEOUT
                while os.path.exists(os.path.join(cwd, "Vorbank_00004.LOG")):
                    self.assertLess(time.monotonic(), deadline, "the first run never moved slot 4")
                    time.sleep(0.01)
                self.assertRun(cwd, [LOG, "5", "0", "0"])
            finally:
                out, _ = slow.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual((slow.returncode, out), (0, b""))
            # Exactly one rotation's worth of change: only the oldest generation is gone.
            self.assertEqual(snapshot(cwd), {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1",
                                             "Vorbank_00003.LOG": b"gen-2", "Vorbank_00004.LOG": b"gen-3",
                                             "Vorbank_00005.LOG": b"gen-4"})


if __name__ == "__main__":
    unittest.main()
