"""End-to-end tests that need Windows: the tool's own command line splitting, a command line in
Unicode, a log or copy held open by another process, two runs on one log at once and the read-only
attribute."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest

from fixtures import (LOG, MSG_COUNT, MSG_MAX_COUNT, RUN_TIMEOUT, ReadOnly, ToolTestCase, make_tree, rejected,
                      snapshot, tool, windows_only)


def slot(log, number):
    """The name of the log's copy in the given slot: Vorbank.LOG, 1 -> Vorbank_00001.LOG."""
    return f"{log[:-4]}_{number:05d}{log[-4:]}"


def chain(log, *contents):
    """The live log (first content) and its copies in slots 1, 2, ...; None leaves a place empty."""
    return {(slot(log, i) if i else log): content for i, content in enumerate(contents) if content is not None}


def windows_path(path):
    """The Windows name of a Linux path, through the drive that Wine maps to the root."""
    return "Z:" + os.path.realpath(path).replace("/", "\\")


@windows_only
class WindowsTest(ToolTestCase):
    def fixture(self, *args, **kwargs):
        return tool()[:-1] + [os.environ["PELKWARDT_WINDOWS_FIXTURE"], *args]

    def run_unicode(self, cwd, line):
        """Starts the tool in cwd with exactly this command line, in UTF-16 as a Unicode caller gives
        it; returns the exit status and the output."""
        with tempfile.TemporaryDirectory() as holder:
            file = os.path.join(holder, "command line")
            with open(file, "wb") as f:
                f.write(line.encode("utf-8"))
            result = subprocess.run(self.fixture("runw", windows_path(file)), cwd=cwd, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=RUN_TIMEOUT)
        self.assertEqual(result.stderr, b"")
        return result.returncode, result.stdout

    @contextlib.contextmanager
    def fixture_meanwhile(self, cwd, args, last_words=b""):
        """The fixture in one of its modes that print "ready" and wait: it holds its grip meanwhile, then
        finishes, printing last_words."""
        other = subprocess.Popen(self.fixture(*args), cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(other.stdout.readline(), b"ready\r\n")
            yield
        finally:
            rest, _ = other.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual((other.returncode, rest), (0, last_words))

    def open_elsewhere(self, cwd, mode, path):
        """Another process that keeps path open in the fixture's mode (hold, share) meanwhile."""
        return self.fixture_meanwhile(cwd, [mode, path])

    def paused_rotation(self, cwd, log, max_count):
        """A run that holds log as the tool does and is stopped before the first change of its cascade
        meanwhile; the cascade runs to its end afterwards."""
        return self.fixture_meanwhile(cwd, ["pause", log, str(max_count)], b"done\r\n")

    @contextlib.contextmanager
    def second_drive(self, folder):
        """A drive letter of its own for folder, which Wine takes from its prefix's dosdevices; removed
        again afterwards."""
        devices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        links = (os.path.join(devices, letter + ":") for letter in "ponmlkjihgfed")
        link = next(link for link in links if not os.path.lexists(link))
        os.symlink(os.path.realpath(folder), link)
        try:
            yield os.path.basename(link).upper()
        finally:
            os.remove(link)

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

    def test_program_word_with_quotes_inside_its_path(self):
        # cmd finds the program file itself and passes the line on as typed, quotes and all. The
        # program's word is a path: quotes open and close stretches anywhere in it, a backslash escapes
        # nothing, and it ends at the first blank outside quotes.
        before, rotated = chain(LOG, b"live", b"gen-1"), chain(LOG, None, b"live", b"gen-1")
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "wa prog"))
            shutil.copy(tool()[-1], os.path.join(folder, "wa prog", "PELKWARDT.EXE"))
            base = windows_path(folder)
            program = f"{base}\\wa prog\\PELKWARDT.EXE"
            cases = [
                (f'{base}\\"wa prog"\\PELKWARDT.EXE {LOG} 2 0 0', 0, b"", rotated),
                (f'"{base}\\wa prog\\PELKWARDT".EXE {LOG} 2 0 0', 0, b"", rotated),
                # The closing quote does not end the word: the log's name belongs to it, and the three
                # words after it are too few.
                (f'"{program}"{LOG} 2 0 0', 99, rejected(MSG_COUNT), before),
            ]
            for line, status, stdout, after in cases:
                with self.subTest(line), tempfile.TemporaryDirectory() as cwd:
                    make_tree(cwd, before)
                    result = subprocess.run(self.fixture("run", line, program), cwd=cwd,
                                            stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (status, stdout, b""))
                    self.assertEqual(snapshot(cwd), after)

    def test_unicode_command_line(self):
        # Words reach the file functions in the ANSI code page. A character that it lacks becomes "?",
        # which names no file; a look-alike would name another file or act as a quote.
        program = windows_path(tool()[-1])
        logs = {"Log.log": b"live", "Log_00001.log": b"gen-1"}
        cases = [
            # the command line, exit status, output, the directory before and after
            (f'"{program}" Łog.log 1 0 0', 0, b"", logs, logs),
            # The fullwidth quotes are letters: the blank splits the name, and "log.LOG?" stands where
            # Max-Anzahl belongs.
            (f'"{program}" ＂mein log.LOG＂ 1 0 0', 99, rejected(MSG_MAX_COUNT), {"mein log.LOG": b"live"},
             {"mein log.LOG": b"live"}),
            # A letter that the code page has names its file.
            (f'"{program}" Übertrag.LOG 1 0 0', 0, b"", chain("Übertrag.LOG", b"live", b"gen-1"),
             chain("Übertrag.LOG", None, b"live")),
        ]
        for line, status, stdout, before, after in cases:
            with self.subTest(line), tempfile.TemporaryDirectory() as cwd:
                make_tree(cwd, before)
                self.assertEqual(self.run_unicode(cwd, line), (status, stdout))
                self.assertEqual(snapshot(cwd), after)

    def test_a_mutex_of_anyone_else_cannot_stop_a_rotation(self):
        # Any process can create a named mutex, such as the one that an earlier rotation lock took,
        # keyed to the log's full path in capitals.
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, chain(LOG, b"live", b"gen-1"))
            key = 14695981039346656037
            for byte in (windows_path(cwd) + "\\" + LOG).upper().encode():
                key = ((key ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
            with self.open_elsewhere(cwd, "mutex", f"Global\\pelkwardt-rotation-{key:016x}"):
                self.assertRun(cwd, [LOG, "2", "0", "0"], after=chain(LOG, None, b"live", b"gen-1"))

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

    def test_a_reader_that_refuses_to_share_delete_access_stops_every_rotation(self):
        # Such a reader keeps its file from being renamed or deleted. A cascade that went ahead anyway
        # would delete the top copy on every run and move the live log nowhere.
        # Max-Anzahl + 1 runs: enough for such cascades to have deleted every copy one by one.
        before = chain(LOG, b"live", b"gen-1", b"gen-2", b"gen-3")
        for held in [LOG, slot(LOG, 2)]:
            with self.subTest(held), tempfile.TemporaryDirectory() as cwd:
                make_tree(cwd, before)
                with self.open_elsewhere(cwd, "share", held):
                    for _ in range(3 + 1):
                        self.assertRun(cwd, [LOG, "3", "0", "0"], after=before)
                self.assertRun(cwd, [LOG, "3", "0", "0"], after=chain(LOG, None, b"live", b"gen-1", b"gen-2"))

    def test_two_runs_that_reach_one_log_by_different_names_rotate_it_once(self):
        # The first run holds the log by its plain name until its cascade ends; the second names the
        # same file otherwise and must find it in use. In the path, {folder} stands for the directory's
        # full Windows name, {drive} for a second drive letter of it.
        cases = [
            # the log's name, the second run's name of it and its path
            (LOG, LOG, "\\\\?\\{folder}\\{name}"),
            (LOG, LOG, "{drive}\\{name}"),
            ("Übertrag.LOG", "übertrag.LOG", "{name}"),
        ]
        for log, name, path in cases:
            with self.subTest(path.format(folder="...", drive="X:", name=name)), \
                    tempfile.TemporaryDirectory() as cwd, contextlib.ExitStack() as cleanup:
                before = chain(log, b"live", b"gen-1", b"gen-2", b"gen-3")
                make_tree(cwd, before)
                with self.paused_rotation(cwd, log, 3):
                    # A drive that maps the directory when a process starts becomes that process's
                    # current drive, so the second drive is made only once the first run is under way.
                    drive = cleanup.enter_context(self.second_drive(cwd))
                    path = path.format(folder=windows_path(cwd), drive=drive, name=name)
                    line = f'"{windows_path(tool()[-1])}" {path} 3 0 0'
                    self.assertEqual(self.run_unicode(cwd, line), (0, b""))
                    self.assertEqual(snapshot(cwd), before)
                self.assertEqual(snapshot(cwd), chain(log, None, b"live", b"gen-1", b"gen-2"))
                # Alone, a run by that name does reach the log. A rename spells the new name as the run
                # writes it, whatever the case of the old one.
                make_tree(cwd, {log: b"next"})
                self.assertEqual(self.run_unicode(cwd, line), (0, b""))
                self.assertEqual(snapshot(cwd), chain(name, None, b"next", b"live", b"gen-1"))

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
