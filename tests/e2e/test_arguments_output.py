"""End-to-end tests of the command line: rejected and accepted arguments, the banner, message and
usage texts, and output that goes to a file, a closed or broken stream or a terminal."""

import os
import subprocess
import tempfile
import unittest

from fixtures import (BANNER, LOG, MSG_COUNT, MSG_MAX_COUNT, MSG_MAX_SIZE, MSG_MB, MSG_PERCENT,
                      RUN_TIMEOUT, USAGE, TmpfsTestCase, ToolTestCase, linux_only, make_tree, rejected,
                      snapshot, tool)


class CommandLineRejectedTest(ToolTestCase):
    # Each rejected command line leaves a log that would rotate, had the run gone on.
    LIVE = {LOG: b"live"}

    def test_count_error_output_and_box_layout(self):
        with tempfile.TemporaryDirectory() as cwd:
            out = self.run_tool(cwd, []).stdout
        self.assertEqual(len(BANNER), 517)
        self.assertEqual(len(USAGE), 498)
        self.assertEqual(out[:517], BANNER)
        self.assertEqual(out[517:-498], b"Anzahl Parameter ungueltig!")
        self.assertEqual(out[-498:], USAGE)
        self.assertIn(b"ungueltig!Befehlsformat: \r\n", out)
        lines = out[:517].split(b"\r\n")
        self.assertEqual(lines[0], b"")
        self.assertEqual(lines[10:], [b"", b""])
        for line in lines[1:10]:
            with self.subTest(line=line):
                self.assertEqual(len(line), 55)
                self.assertEqual(line[53:55], b"**")
                self.assertEqual(line[:2], b"**")
        self.assertEqual(lines[2], b"** (c) VELMORA" + b" " * 39 + b"**")

    def test_each_error_prints_banner_message_and_usage(self):
        cases = [
            ([], MSG_COUNT),
            ([LOG], MSG_COUNT),
            ([LOG, "1"], MSG_COUNT),
            ([LOG, "1", "0"], MSG_COUNT),
            ([LOG, "x", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "5 ", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "\t5", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "- 5", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "-$1F", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "+0x1F", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "$100000000", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "2147483648", "0", "0"], MSG_MAX_COUNT),
            ([LOG, "1", "1.5", "0"], MSG_MAX_SIZE),
            ([LOG, "1", "1e3", "0"], MSG_MAX_SIZE),
            ([LOG, "1", "$", "0"], MSG_MAX_SIZE),
            ([LOG, "1", "-", "0"], MSG_MAX_SIZE),
            ([LOG, "1", "-2147483649", "0"], MSG_MAX_SIZE),
            ([LOG, "1", "0", "%"], MSG_PERCENT),
            ([LOG, "1", "0", "10 %"], MSG_PERCENT),
            ([LOG, "1", "0", "10%%"], MSG_PERCENT),
            ([LOG, "1", "0", "0x%"], MSG_PERCENT),
            ([LOG, "1", "0", ""], MSG_MB),
            ([LOG, "1", "0", "%10"], MSG_MB),
            ([LOG, "1", "0", "10MB"], MSG_MB),
            ([LOG, "1", "0", "+"], MSG_MB),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.check(args, self.LIVE, self.LIVE, status=99, stdout=rejected(message))

    def test_only_the_first_bad_number_is_reported(self):
        cases = [
            ([LOG, "x", "y", "z"], MSG_MAX_COUNT),
            ([LOG, "x", "y", "z%"], MSG_MAX_COUNT),
            ([LOG, "1", "y", "z"], MSG_MAX_SIZE),
            ([LOG, "1", "y", "%"], MSG_MAX_SIZE),
            ([LOG, "99999", "y", "z"], MSG_MAX_COUNT),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.check(args, self.LIVE, self.LIVE, status=99, stdout=rejected(message))

    def test_max_count_above_99998_is_refused(self):
        for text in ["99999", "100000", "2147483647", "$7FFFFFFF", "0x1869F"]:
            with self.subTest(max_count=text):
                self.check([LOG, text, "0", "0"], self.LIVE, self.LIVE, status=99,
                           stdout=rejected(MSG_MAX_COUNT))

    def test_output_redirected_to_a_file_holds_every_byte_in_order(self):
        with tempfile.TemporaryDirectory() as cwd, tempfile.TemporaryFile() as out:
            result = self.run_tool(cwd, [LOG, "1", "0", "10%%"], stdout=out)
            out.seek(0)
            self.assertEqual((result.returncode, result.stderr), (99, b""))
            self.assertEqual(out.read(), rejected(MSG_PERCENT))
            self.assertEqual(snapshot(cwd), {})


class CommandLineAcceptedTest(ToolTestCase):
    def test_valid_run_without_a_log_prints_nothing_and_creates_nothing(self):
        for args in [[LOG, "3", "0", "0"], [LOG, "3", "0", "0%"], ["", "3", "0", "0"]]:
            with self.subTest(args=args):
                self.check(args, {}, {})

    def test_number_forms_of_max_count(self):
        # The value read from Max-Anzahl decides which copies move and which one is dropped, so
        # each outcome tells the value: 1, 2 or 10, or negative (nothing moves).
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
                  "Vorbank_00010.LOG": b"gen-10"}
        one = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-2",
               "Vorbank_00010.LOG": b"gen-10"}
        two = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1",
               "Vorbank_00010.LOG": b"gen-10"}
        ten = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1",
               "Vorbank_00003.LOG": b"gen-2"}
        cases = [
            ("1", one), ("$1", one), ("0x00000001", one),
            ("2", two), ("+2", two), ("002", two), ("  2", two), ("$2", two), ("x2", two),
            ("X2", two), ("0x2", two), ("0X2", two), ("$000000002", two), ("  0x2", two),
            ("10", ten), ("010", ten), ("+0010", ten), ("$A", ten), ("0xa", ten), ("X0A", ten),
            ("-1", before), ("$FFFFFFFF", before), ("-2147483648", before),
            ("0x80000000", before),
        ]
        for text, after in cases:
            with self.subTest(max_count=text):
                self.check([LOG, text, "0", "0"], before, after)

    def test_free_space_thresholds_that_always_pass(self):
        for text in ["0", "-1", "$0", "-2147483648", "0%", " 0%", "0x0%", "-5%", "-2147483648%"]:
            with self.subTest(min_free=text):
                self.check([LOG, "1", "0", text], {LOG: b"live"}, {"Vorbank_00001.LOG": b"live"})

    def test_extra_arguments_change_nothing(self):
        for extra in [["Debug"], ["x", "not a number", ""], ["1", "0", "0%"]]:
            with self.subTest(extra=extra):
                self.check([LOG, "2", "0", "0"] + extra,
                           {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"},
                           {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1"})


@linux_only
class LinuxBrokenOutputTest(ToolTestCase):
    ERROR_ARGS = [LOG, "x", "0", "0"]

    def test_closed_stdout_keeps_the_exit_status(self):
        cases = [
            (self.ERROR_ARGS, {LOG: b"live"}, {LOG: b"live"}, 99),
            ([LOG, "1", "0", "0"], {LOG: b"live"}, {"Vorbank_00001.LOG": b"live"}, 0),
            ([LOG, "1", "0", "0"], {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"},
             {"Vorbank_00001.LOG": b"live"}, 0),
        ]
        for args, before, after, status in cases:
            with self.subTest(args=args, before=before), tempfile.TemporaryDirectory() as cwd:
                make_tree(cwd, before)
                result = subprocess.run(
                    ["sh", "-c", 'exec "$@" >&-', "sh"] + tool() + args, cwd=cwd,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=RUN_TIMEOUT)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, b"", b""))
                self.assertEqual(snapshot(cwd), after)

    def test_broken_pipe_keeps_the_exit_status(self):
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, {LOG: b"live"})
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                # subprocess restores the default SIGPIPE action in the child.
                result = self.run_tool(cwd, self.ERROR_ARGS, stdout=write_end)
            finally:
                os.close(write_end)
            self.assertEqual((result.returncode, result.stderr), (99, b""))
            self.assertEqual(snapshot(cwd), {LOG: b"live"})

    def test_terminal_gets_the_same_bytes(self):
        import tty

        master, slave = os.openpty()
        try:
            tty.setraw(slave)
            with tempfile.TemporaryDirectory() as cwd:
                result = self.run_tool(cwd, self.ERROR_ARGS, stdout=slave)
            os.close(slave)
            slave = None
            received = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # EIO once the terminal has no more writers
                    break
                if not chunk:
                    break
                received += chunk
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertEqual((result.returncode, result.stderr), (99, b""))
        self.assertEqual(received, rejected(MSG_MAX_COUNT))


class LinuxFileSizeLimitTest(TmpfsTestCase):
    """Output redirected to a file that may not grow (ulimit -f 0, or LimitFSIZE= of a service): the
    texts are lost, but the status stays what the run produces. The run's volume has exactly 1 MiB
    (25 %) free."""

    def test_every_status_survives_a_file_size_limit(self):
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"}
        rotated = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1"}
        cases = [
            ([LOG, "x", "0", "0"], 99, before),
            ([LOG, "2", "0", "26%"], 101, before),
            ([LOG, "2", "0", "2"], 102, before),
            ([LOG, "2", "0", "1"], 0, rotated),
        ]
        for args, status, after in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as outside:
                output = os.path.join(outside, "output")
                limited = ["sh", "-c", 'ulimit -f 0 && exec "$@" >"$0"', output]
                self.check_on_tmpfs(args, before, after, status, b"", wrapper=limited)
                self.assertEqual(os.path.getsize(output), 0)


if __name__ == "__main__":
    unittest.main()
