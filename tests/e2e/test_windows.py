"""End-to-end tests that need Windows: the tool's own command line splitting, a log held open by
another process, the rotation lock and the read-only attribute."""

import os
import subprocess
import tempfile
import unittest

from fixtures import (LOG, MSG_MAX_COUNT, RUN_TIMEOUT, ReadOnly, ToolTestCase, make_tree, rejected,
                      snapshot, tool, windows_only)


@windows_only
class WindowsTest(ToolTestCase):
    def fixture(self, *args, **kwargs):
        return tool()[:-1] + [os.environ["PELKWARDT_WINDOWS_FIXTURE"], *args]

    def test_quoted_log_name_with_blanks_is_one_argument(self):
        # The tool splits its own command line, so it is given one exactly as a script would write it.
        program = "Z:" + tool()[-1].replace("/", "\\")
        cases = [
            (f'"{program}" "mein log.LOG" 1 0 0', 0, b"", {"mein log_00001.LOG": b"live"}),
            (f'"{program}"   mein" "log.LOG\t1 0 0 ""', 0, b"", {"mein log_00001.LOG": b"live"}),
            # Unquoted, the blank splits the name, and "log.LOG" stands where Max-Anzahl belongs.
            (f'"{program}" mein log.LOG 1 0 0', 99, rejected(MSG_MAX_COUNT), {"mein log.LOG": b"live"}),
        ]
        for line, status, stdout, after in cases:
            with self.subTest(line):
                with tempfile.TemporaryDirectory() as cwd:
                    make_tree(cwd, {"mein log.LOG": b"live"})
                    result = subprocess.run(self.fixture("run", line), cwd=cwd, stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=RUN_TIMEOUT)
                    self.assertEqual((result.returncode, result.stdout), (status, stdout))
                    self.assertEqual(snapshot(cwd), after)

    def test_log_held_open_for_writing_by_another_process_is_not_rotated(self):
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"})
            writer = subprocess.Popen(self.fixture("hold", LOG), cwd=cwd, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
            try:
                self.assertEqual(writer.stdout.readline().strip(), b"ready")
                self.assertRun(cwd, [LOG, "2", "0", "0"], after={LOG: b"live", "Vorbank_00001.LOG": b"gen-1"})
            finally:
                writer.stdin.close()
                self.assertEqual(writer.wait(timeout=RUN_TIMEOUT), 0)
                writer.stdout.close()
            self.assertRun(cwd, [LOG, "2", "0", "0"],
                           after={"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1"})

    def test_a_run_that_finds_the_rotation_locked_leaves_the_log_alone(self):
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"}
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, before)
            other_run = subprocess.Popen(self.fixture("lock", LOG), cwd=cwd, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE)
            try:
                self.assertEqual(other_run.stdout.readline().strip(), b"ready")
                self.assertRun(cwd, [LOG, "2", "0", "0"], after=before)
            finally:
                other_run.stdin.close()
                self.assertEqual(other_run.wait(timeout=RUN_TIMEOUT), 0)
                other_run.stdout.close()
            # The lock ends with the process that held it.
            self.assertRun(cwd, [LOG, "2", "0", "0"],
                           after={"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1"})

    def test_read_only_attribute(self):
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2"}
        cases = [
            # the read-only file, what the directory holds afterwards
            (LOG, {LOG: ReadOnly(b"live"), "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2"}),
            ("Vorbank_00002.LOG",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": ReadOnly(b"gen-2")}),
        ]
        for name, after in cases:
            with self.subTest(name):
                def set_read_only(cwd):
                    subprocess.run(self.fixture("readonly", name), cwd=cwd, check=True, timeout=RUN_TIMEOUT)
                self.check([LOG, "2", "0", "0"], before, after, prepare=set_read_only)


if __name__ == "__main__":
    unittest.main()
