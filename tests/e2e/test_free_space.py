"""End-to-end tests of the free space check: the thresholds in MB and in percent, measured on the
working directory's volume."""

import unittest

from fixtures import LOG, TmpfsTestCase, linux_only


@linux_only
class LinuxFreeSpaceTest(TmpfsTestCase):
    """The free space check, on a volume where exactly 1 MiB (25 %) is free."""

    def test_free_space_thresholds(self):
        short_mb = b">>> Nicht genuegend Restspeicherplatz (1MB)!\r\n"
        short_percent = b">>> Nicht genuegend Restspeicherplatz (25%)!\r\n"
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"}
        rotated = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1"}
        cases = [
            ("1", 0, b"", rotated),
            ("0x1", 0, b"", rotated),
            ("0", 0, b"", rotated),
            ("2", 102, short_mb, before),
            ("$2", 102, short_mb, before),
            ("2147483647", 102, short_mb, before),
            ("25%", 0, b"", rotated),
            ("$19%", 0, b"", rotated),
            ("26%", 101, short_percent, before),
            ("100%", 101, short_percent, before),
            ("150%", 101, short_percent, before),
        ]
        for min_free, status, stdout, after in cases:
            with self.subTest(min_free=min_free):
                self.check_on_tmpfs([LOG, "2", "0", min_free], before, after, status, stdout)

    def test_the_working_directory_is_measured_not_the_log_volume(self):
        short_mb = b">>> Nicht genuegend Restspeicherplatz (1MB)!\r\n"
        before = {LOG: b"live", "Vorbank_00001.LOG": b"gen-1"}
        rotated = {"Vorbank_00001.LOG": b"live", "Vorbank_00002.LOG": b"gen-1"}
        cases = [("1", 0, b"", rotated), ("2", 102, short_mb, before)]
        for min_free, status, stdout, outside_after in cases:
            with self.subTest(min_free=min_free):
                self.check_on_tmpfs(["{outside}/" + LOG, "2", "0", min_free], {}, {}, status,
                                    stdout, outside=before, outside_after=outside_after)


if __name__ == "__main__":
    unittest.main()
