"""End-to-end tests of the rotation: when the live log is due (size, modification date, kind of
file), how the copies move up the cascade and what their names are."""

import os
import shutil
import subprocess
import tempfile
import unittest

from fixtures import (FIFO, GIB, HANG_TIMEOUT, LOG, MB, Link, ReadOnly, ToolTestCase, big,
                      linux_only, local_time, make_tree, snapshot)


class SizeThresholdTest(ToolTestCase):
    def test_threshold(self):
        cases = [
            # Max-Groesse, live log, rotated?
            ("1", big(b"live", MB), True),
            ("1", big(b"live", MB - 1), False),
            ("1", big(b"live", MB + 1), True),
            ("2", big(b"live", 2 * MB - 1), False),
            ("0", b"", True),
            ("-1", b"", True),
            ("-2147483648", b"live", True),
            ("$FFFFFFFF", b"", True),
            ("4096", b"live", False),        # 4096 MB must not wrap to 0 bytes
            ("2147483647", b"live", False),  # nor the largest number to a negative threshold
        ]
        for max_size, live, rotated in cases:
            with self.subTest(max_size=max_size, size=len(live) if isinstance(live, bytes) else live.size):
                after = {"Vorbank_00001.LOG": live} if rotated else {LOG: live}
                self.check([LOG, "3", max_size, "0"], {LOG: live}, after)

    def test_measuring_leaves_content_and_modification_time_alone(self):
        stamp = local_time(2001, 2, 3)
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, {LOG: b"live"})
            os.utime(os.path.join(cwd, LOG), (stamp, stamp))
            self.assertRun(cwd, [LOG, "3", "1", "0"], after={LOG: b"live"})
            self.assertEqual(os.stat(os.path.join(cwd, LOG)).st_mtime, stamp)
            self.assertRun(cwd, [LOG, "3", "0", "0"], after={"Vorbank_00001.LOG": b"live"})
            self.assertEqual(os.stat(os.path.join(cwd, "Vorbank_00001.LOG")).st_mtime, stamp)

    def test_read_only_live_log_is_never_rotated(self):
        for max_size in ["0", "-1"]:
            with self.subTest(max_size=max_size):
                before = {LOG: ReadOnly(b"live"), "Vorbank_00001.LOG": b"gen-1"}
                self.check([LOG, "2", max_size, "0"], before, before)

    def test_log_name_that_names_no_regular_file(self):
        other = {"Vorbank.LOGX": b"x", "Vorbank": b"y"}
        cases = [
            ("missing", LOG, dict(other)),
            ("directory", LOG, {LOG: {"inner.LOG": b"inner"}}),
            ("empty directory", LOG, {LOG: {}}),
            ("wildcard star", "Vorb*.LOG", {LOG: b"live"}),
            ("wildcard question mark", "Vorban?.LOG", {LOG: b"live"}),
            ("empty name", "", {LOG: b"live"}),
        ]
        for label, name, before in cases:
            with self.subTest(label):
                self.check([name, "2", "0", "0"], before, before)

    def test_modification_date_window(self):
        cases = [
            ((1979, 6, 1), False),
            ((1980, 1, 2), True),
            ((2107, 12, 30), True),
            ((2108, 6, 1), False),
        ]
        for date, rotated in cases:
            with self.subTest(date=date):
                stamp = local_time(*date)
                after = {"Vorbank_00001.LOG": b"live"} if rotated else {LOG: b"live"}
                self.check([LOG, "2", "0", "0"], {LOG: b"live"}, after,
                           prepare=lambda cwd: os.utime(os.path.join(cwd, LOG), (stamp, stamp)))


class RotationTest(ToolTestCase):
    def test_worked_example(self):
        before = {
            LOG: big(b"live", 2_300_000),
            "Vorbank_00001.LOG": b"gen-1",
            "Vorbank_00002.LOG": b"gen-2",
            "Vorbank_00003.LOG": b"gen-3",
        }
        after = {
            "Vorbank_00001.LOG": big(b"live", 2_300_000),
            "Vorbank_00002.LOG": b"gen-1",
            "Vorbank_00003.LOG": b"gen-2",
        }
        self.check([LOG, "3", "2", "0%"], before, after)

    def test_worked_example_at_exactly_the_threshold_and_one_byte_below(self):
        copies = {"Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
                  "Vorbank_00003.LOG": b"gen-3"}
        self.check([LOG, "3", "2", "0"], {LOG: big(b"live", 2 * MB), **copies},
                   {"Vorbank_00001.LOG": big(b"live", 2 * MB), "Vorbank_00002.LOG": b"gen-1",
                    "Vorbank_00003.LOG": b"gen-2"})
        below = {LOG: big(b"live", 2 * MB - 1), **copies}
        self.check([LOG, "3", "2", "0"], below, below)

    def test_gaps_move_up_with_the_copies(self):
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
                  "Vorbank_00004.LOG": b"gen-4"}
        after = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1",
                 "Vorbank_00003.LOG": b"gen-2", "Vorbank_00005.LOG": b"gen-4"}
        self.check([LOG, "5", "0", "0"], before, after)

    def test_only_the_live_log_and_no_copies(self):
        self.check([LOG, "4", "0", "0"], {LOG: b"live"}, {"Vorbank_00001.LOG": b"live"})

    def test_max_count_zero(self):
        cases = [
            ("slot 0 copy is deleted, live log moves to slot 1",
             {LOG: b"live", "Vorbank_00000.LOG": b"gen-0"},
             {"Vorbank_00001.LOG": b"live"}),
            ("live log alone",
             {LOG: b"live"},
             {"Vorbank_00001.LOG": b"live"}),
            ("a slot 1 copy keeps the live log in place",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"},
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"}),
            ("a slot 1 copy keeps the slot 0 copy as well",
             {LOG: b"live", "Vorbank_00000.LOG": b"gen-0", "Vorbank_00001.LOG": b"gen-1"},
             {LOG: b"live", "Vorbank_00000.LOG": b"gen-0", "Vorbank_00001.LOG": b"gen-1"}),
        ]
        for label, before, after in cases:
            with self.subTest(label):
                self.check([LOG, "0", "0", "0"], before, after)

    def test_negative_max_count_moves_nothing(self):
        before = {LOG: b"live", "Vorbank_00000.LOG": b"gen-0", "Vorbank_00001.LOG": b"gen-1",
                  "Vorbank_00002.LOG": b"gen-2"}
        for text in ["-1", "-99999", "-2147483648"]:
            with self.subTest(max_count=text):
                self.check([LOG, text, "0", "0"], before, before)

    def test_slot_zero_and_slots_above_the_top_are_untouched(self):
        before = {LOG: b"live", "Vorbank_00000.LOG": b"gen-0", "Vorbank_00001.LOG": b"gen-1",
                  "Vorbank_00002.LOG": b"gen-2", "Vorbank_00003.LOG": b"gen-3",
                  "Vorbank_00007.LOG": b"gen-7"}
        after = {"Vorbank_00000.LOG": b"gen-0", "Vorbank_00001.LOG": b"live",
                 "Vorbank_00002.LOG": b"gen-1", "Vorbank_00003.LOG": b"gen-3",
                 "Vorbank_00007.LOG": b"gen-7"}
        self.check([LOG, "2", "0", "0"], before, after)

    def test_largest_max_count(self):
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_99997.LOG": b"gen-99997",
                  "Vorbank_99998.LOG": b"gen-99998", "Vorbank_99999.LOG": b"gen-99999"}
        after = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1",
                 "Vorbank_99998.LOG": b"gen-99997", "Vorbank_99999.LOG": b"gen-99999"}
        self.check([LOG, "99998", "0", "0"], before, after)

    def test_directory_at_a_slot_name(self):
        cases = [
            ("directory in a middle slot keeps every copy in place",
             "3",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": {},
              "Vorbank_00003.LOG": b"gen-3"},
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": {},
              "Vorbank_00003.LOG": b"gen-3"}),
            ("empty directory in the top slot is not deleted, the cascade goes on",
             "2",
             {LOG: b"live", "Vorbank_00002.LOG": {}},
             {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": {}}),
            ("directory in the top slot blocks the copy below it",
             "2",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": {"x": b"x"}},
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": {"x": b"x"}}),
            ("directory at slot 1 keeps the live log and the copies in place",
             "3",
             {LOG: b"live", "Vorbank_00001.LOG": {}, "Vorbank_00003.LOG": b"gen-3"},
             {LOG: b"live", "Vorbank_00001.LOG": {}, "Vorbank_00003.LOG": b"gen-3"}),
        ]
        for label, max_count, before, after in cases:
            with self.subTest(label):
                self.check([LOG, max_count, "0", "0"], before, after)

    def test_read_only_copies(self):
        cases = [
            ("read-only top copy blocks the whole cascade",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
              "Vorbank_00003.LOG": ReadOnly(b"gen-3")},
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
              "Vorbank_00003.LOG": ReadOnly(b"gen-3")}),
            ("the block reaches down only to the first free slot",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1",
              "Vorbank_00003.LOG": ReadOnly(b"gen-3")},
             {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1",
              "Vorbank_00003.LOG": ReadOnly(b"gen-3")}),
            ("a read-only middle copy still moves up",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1",
              "Vorbank_00002.LOG": ReadOnly(b"gen-2"), "Vorbank_00003.LOG": b"gen-3"},
             {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1",
              "Vorbank_00003.LOG": ReadOnly(b"gen-2")}),
        ]
        for label, before, after in cases:
            with self.subTest(label):
                self.check([LOG, "3", "0", "0"], before, after)

    def test_copy_dated_outside_the_window_counts_as_absent(self):
        def date_slot_2(cwd):
            stamp = local_time(1979, 6, 1)
            os.utime(os.path.join(cwd, "Vorbank_00002.LOG"), (stamp, stamp))

        cases = [
            ("not deleted from the top slot",
             {LOG: b"live", "Vorbank_00002.LOG": b"gen-2"},
             {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-2"}),
            ("and nothing moves into it",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2"},
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2"}),
        ]
        for label, before, after in cases:
            with self.subTest(label):
                self.check([LOG, "2", "0", "0"], before, after, prepare=date_slot_2)

    def test_rotated_names(self):
        cases = [
            # log name, existing copy in slot 1, its name in slot 2
            ("Vorbank", "Vor_00001bank", "Vor_00002bank"),
            ("Vorbank.js", "Vorban_00001k.js", "Vorban_00002k.js"),
            ("a.lo", "_00001a.lo", "_00002a.lo"),
            ("abc", "_00001", "_00002"),
            ("x", "_00001", "_00002"),
            ("Vor bank.LOG", "Vor bank_00001.LOG", "Vor bank_00002.LOG"),
            (" Vorbank.LOG", " Vorbank_00001.LOG", " Vorbank_00002.LOG"),
        ]
        for name, slot1, slot2 in cases:
            with self.subTest(name=name):
                self.check([name, "2", "0", "0"], {name: b"live", slot1: b"gen-1"},
                           {slot1: b"live", slot2: b"gen-1"})

    def test_log_in_a_subdirectory(self):
        self.check(
            ["logs/Vorbank.LOG", "2", "0", "0"],
            {"logs": {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"}, LOG: b"other"},
            {"logs": {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1"},
             LOG: b"other"})

    def test_rotations_in_a_row(self):
        with tempfile.TemporaryDirectory() as cwd:
            for gen in range(1, 5):
                make_tree(cwd, {LOG: b"gen-%d" % gen})
                self.assertRun(cwd, [LOG, "2", "0", "0"])
            self.assertEqual(snapshot(cwd), {"Vorbank_00001.LOG": b"gen-4",
                                             "Vorbank_00002.LOG": b"gen-3"})


@linux_only
class LinuxFileKindsTest(ToolTestCase):
    def test_fifo_does_not_hang_the_tool(self):
        cases = [
            ("at the log name", {LOG: FIFO, "Vorbank_00001.LOG": b"gen-1"},
             {LOG: FIFO, "Vorbank_00001.LOG": b"gen-1"}),
            ("at the top slot", {LOG: b"live", "Vorbank_00002.LOG": FIFO},
             {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": FIFO}),
        ]
        for label, before, after in cases:
            with self.subTest(label):
                self.check([LOG, "2", "0", "0"], before, after, timeout=HANG_TIMEOUT)

    def test_symlinks(self):
        cases = [
            ("to a regular file counts as the log and is renamed itself",
             {LOG: Link("target.txt"), "target.txt": b"live"},
             {"Vorbank_00001.LOG": Link("target.txt"), "target.txt": b"live"}),
            ("dangling counts as absent",
             {LOG: Link("missing.txt")},
             {LOG: Link("missing.txt")}),
            ("to a directory counts as absent",
             {LOG: Link("dir"), "dir": {"f": b"f"}},
             {LOG: Link("dir"), "dir": {"f": b"f"}}),
            ("to a read-only file is not rotated",
             {LOG: Link("target.txt"), "target.txt": ReadOnly(b"live")},
             {LOG: Link("target.txt"), "target.txt": ReadOnly(b"live")}),
        ]
        for label, before, after in cases:
            with self.subTest(label):
                self.check([LOG, "2", "0", "0"], before, after, timeout=HANG_TIMEOUT)

    def test_names_are_cut_by_bytes(self):
        cases = [
            # bytes of the log name, of its slot-1 name
            ("Pr\u00fcfung.LOG".encode(), "Pr\u00fcfung_00001.LOG".encode()),
            (b"a\xc3\xbc.LG", b"a\xc3_00001\xbc.LG"),
            (b"a.LOG ", b"a._00001LOG "),
        ]
        for name, slot1 in cases:
            with self.subTest(name=name):
                self.check([name, "1", "0", "0"], {os.fsdecode(name): b"live"},
                           {os.fsdecode(slot1): b"live"})

    def test_copies_that_no_rename_can_move(self):
        # An immutable or append-only file can be neither renamed nor deleted, not even by root.
        if shutil.which("chattr") is None:
            self.skipTest("chattr is not installed")
        copies = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00002.LOG": b"gen-2",
                  "Vorbank_00003.LOG": b"gen-3"}
        cases = [
            ("an immutable copy in the chain keeps everything in place", "3", "+i", "Vorbank_00002.LOG",
             copies, copies),
            ("an append-only top copy keeps everything in place", "3", "+a", "Vorbank_00003.LOG",
             copies, copies),
            ("an immutable copy above the first gap stays, the rest rotates", "4", "+i", "Vorbank_00003.LOG",
             {LOG: b"live", "Vorbank_00001.LOG": b"gen-1", "Vorbank_00003.LOG": b"gen-3"},
             {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1", "Vorbank_00003.LOG": b"gen-3"}),
        ]
        for label, max_count, flag, pinned, before, after in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as cwd:
                make_tree(cwd, before)
                path = os.path.join(cwd, pinned)
                if subprocess.run(["chattr", flag, path], capture_output=True).returncode != 0:
                    self.skipTest("this file system or user cannot set immutable or append-only files")
                try:
                    self.assertRun(cwd, [LOG, max_count, "0", "0"], after=after)
                finally:
                    subprocess.run(["chattr", "-i", "-a", path], check=True)

    def test_wildcard_characters_are_literal(self):
        self.check(["Vor*.LOG", "1", "0", "0"], {"Vor*.LOG": b"live", LOG: b"other"},
                   {"Vor*_00001.LOG": b"live", LOG: b"other"})


class LargeFileTest(ToolTestCase):
    def test_sparse_logs_beyond_32_bits(self):
        cases = [
            # live log size, Max-Groesse, rotated?
            (2**31 + 5, "2048", True),
            (2**31 + 5, "2049", False),
            (2**31 + 5, "1", True),
            (3 * GIB, "3072", True),
            (3 * GIB - 1, "3072", False),
            (4 * GIB - 1, "1", True),
            (5 * GIB, "1", True),
            (5 * GIB, "5120", True),
            (5 * GIB - 1, "5120", False),
            (5 * GIB, "2147483647", False),
        ]
        for size, max_size, rotated in cases:
            with self.subTest(size=size, max_size=max_size):
                live = big(b"live", size)
                before = {LOG: live, "Vorbank_00001.LOG": b"gen-1"}
                after = ({"Vorbank_00001.LOG": live, "Vorbank_00002.LOG": b"gen-1"}
                         if rotated else before)
                self.check([LOG, "2", max_size, "0"], before, after)


if __name__ == "__main__":
    unittest.main()
