"""End-to-end tests that need Windows: the tool's own command line splitting, a command line in
Unicode, a log or copy held open by another process, a writer that opens the log for every line, two
runs on one log at once, the read-only attribute, the volume of the working directory, paths longer than
MAX_PATH and names in double-byte and UTF-8 code pages."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest

from fixtures import (LOG, MB, MSG_COUNT, MSG_MAX_COUNT, RUN_TIMEOUT, ReadOnly, ToolTestCase, make_tree,
                      rejected, snapshot, tool, windows_only)


def slot(log, number):
    """The name of the log's copy in the given slot: Vorbank.LOG, 1 -> Vorbank_00001.LOG."""
    return f"{log[:-4]}_{number:05d}{log[-4:]}"


def chain(log, *contents):
    """The live log (first content) and its copies in slots 1, 2, ...; None leaves a place empty."""
    return {(slot(log, i) if i else log): content for i, content in enumerate(contents) if content is not None}


def windows_path(path):
    """The Windows name of a Linux path, through the drive that Wine maps to the root."""
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def folders(length):
    """A relative folder path of exactly `length` characters, in names of at most 101 characters."""
    names = []
    while length > 101:
        names.append("d" * 100)
        length -= 101
    return "\\".join(names + ["d" * length])


def nested(path, tree):
    """tree placed in the folders of a relative Windows path, for make_tree and snapshot."""
    for name in reversed(path.split("\\")):
        tree = {name: tree}
    return tree


def lines_in(*directories):
    """Every line of every file in the directories."""
    return [line for directory in directories for name in sorted(os.listdir(directory))
            for line in open(os.path.join(directory, name), "rb").read().splitlines()]


@windows_only
class WindowsTest(ToolTestCase):
    def fixture(self, *args, **kwargs):
        return tool()[:-1] + [os.environ["PELKWARDT_WINDOWS_FIXTURE"], *args]

    def run_unicode(self, cwd, line, env=None):
        """Starts the tool in cwd with exactly this command line, in UTF-16 as a Unicode caller gives
        it; returns the exit status and the output."""
        with tempfile.TemporaryDirectory() as holder:
            file = os.path.join(holder, "command line")
            with open(file, "wb") as f:
                f.write(line.encode("utf-8"))
            result = subprocess.run(self.fixture("runw", windows_path(file)), cwd=cwd, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=RUN_TIMEOUT, env=env)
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
    def appending_writer(self, cwd, pause=None):
        """Another process that opens the log anew for every line it writes (the fixture's append mode),
        with a pause of that many milliseconds after each line, meanwhile; yields a list that afterwards
        holds its number of attempts and of dropped lines."""
        args = ["append", LOG] + ([str(pause)] if pause else [])
        writer = subprocess.Popen(self.fixture(*args), cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        counts = []
        try:
            self.assertEqual(writer.stdout.readline(), b"ready\r\n")
            yield counts
        finally:
            try:
                rest, _ = writer.communicate(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                writer.kill()
                writer.communicate()
                raise
        self.assertEqual(writer.returncode, 0)
        counts.extend(int(word) for word in rest.split())

    def assertEveryLineOnce(self, lines, attempts, dropped, others):
        """Each line that the writer wrote, "line N", is found exactly once, and so is every line of
        others, the copies' first contents."""
        numbers = [int(line[5:]) for line in lines if line.startswith(b"line ")]
        self.assertEqual(sorted(line for line in lines if not line.startswith(b"line ")), sorted(others))
        self.assertEqual(len(numbers), len(set(numbers)), "a line found twice")
        self.assertTrue(all(0 <= number < attempts for number in numbers))
        self.assertEqual(len(numbers), attempts - dropped, "a written line lost")

    @contextlib.contextmanager
    def small_volume(self, tree):
        """A volume of its own under a new directory, for the time of the block: a 4 MiB tmpfs that holds
        tree and is filled so that exactly 1 MiB, 25 %, stays free. It is mounted where the wineserver
        sees it, in the main mount namespace: the server opens every file for Wine's processes, so a
        mount in a private namespace of the tool alone would show the server the folder beneath."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        with tempfile.TemporaryDirectory() as top:
            volume = os.path.join(top, "volume")
            os.mkdir(volume)
            result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", volume],
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
            if result.returncode != 0:
                self.skipTest("cannot mount a tmpfs here: " + result.stderr.decode(errors="replace").strip())
            try:
                make_tree(volume, tree)
                pages = sum(-(-len(content) // 4096) for content in tree.values())
                with open(os.path.join(volume, "fill"), "wb") as f:
                    f.write(bytes(3 * MB - pages * 4096))
                space = os.statvfs(volume)
                self.assertEqual((space.f_bavail * space.f_frsize, space.f_blocks * space.f_frsize), (MB, 4 * MB))
                yield volume
            finally:
                if subprocess.run(["umount", volume], capture_output=True, timeout=RUN_TIMEOUT).returncode != 0:
                    subprocess.run(["umount", "-l", volume], capture_output=True, timeout=RUN_TIMEOUT)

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

    def test_free_space_is_that_of_the_working_directory_volume(self):
        # A volume of its own, mounted in a folder of drive Z:, with exactly 1 MiB (25 %) free, holds the
        # working directory, the log or both; the rest lies in a folder on the volume of the temporary
        # directories.
        short_mb = b">>> Nicht genuegend Restspeicherplatz (1MB)!\r\n"
        short_percent = b">>> Nicht genuegend Restspeicherplatz (25%)!\r\n"
        before = chain(LOG, b"live", b"gen-1")
        rotated = chain(LOG, None, b"live", b"gen-1")
        cases = [
            # where the tool runs, where the log lies, Min-Restgroesse, exit status, output, the log's
            # folder afterwards
            ("{volume}", "{volume}", "1", 0, b"", rotated),
            ("{volume}", "{volume}", "2", 102, short_mb, before),
            ("{volume}", "{volume}", "25%", 0, b"", rotated),
            ("{volume}", "{volume}", "26%", 101, short_percent, before),
            ("{volume}", "{elsewhere}", "2", 102, short_mb, before),
            ("{elsewhere}", "{volume}", "2", 0, b"", rotated),
        ]
        for cwd, folder, min_free, status, stdout, after in cases:
            with self.subTest(cwd=cwd, log=folder, min_free=min_free), tempfile.TemporaryDirectory() as elsewhere, \
                    self.small_volume(before if folder == "{volume}" else {}) as volume:
                if folder == "{elsewhere}":
                    make_tree(elsewhere, before)
                places = {"{volume}": volume, "{elsewhere}": elsewhere}
                log = windows_path(places[folder]) + "\\" + LOG
                self.assertRun(places[cwd], [log, "2", "0", min_free], status, stdout)
                tree = snapshot(places[folder])
                tree.pop("fill", None)
                self.assertEqual(tree, after)

    def test_a_writer_that_opens_the_log_for_every_line(self):
        # Such a writer ("cmd >>", many scripting languages' log functions) opens the log for each line,
        # sharing reading and writing, and loses the line when the open fails. A run that is not due must
        # never refuse it, however fast it writes.
        copies = [b"gen-1", b"gen-2", b"gen-3"]
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, chain(LOG, b"", *(line + b"\r\n" for line in copies)))
            with self.appending_writer(cwd) as counts:
                for _ in range(20):
                    self.assertRun(cwd, [LOG, "3", "100", "0"])
            attempts, dropped = counts
            self.assertEqual(dropped, 0)
            self.assertEqual(sorted(os.listdir(cwd)), sorted(chain(LOG, b"", *copies)))
            self.assertEveryLineOnce(lines_in(cwd), attempts, dropped, copies)

        # A due run refuses it only while it renames, not over the empty slots before its first rename:
        # with Max-Anzahl 3000 a run passes some 3000 of them before it reaches the chain. The log is due
        # at every run (Max-Groesse 0), and each series rotates the same chain of three copies: the copy
        # that a rotation moves to slot 4 is put aside after the run. Here the writer writes a line about
        # every millisecond, so that the renames of one run cost it a line or two, whatever Max-Anzahl;
        # the two series are allowed one such line per run beyond the factor. They take turns, so that
        # both see the same load of the machine.
        runs = 20
        with contextlib.ExitStack() as directories:
            series = {}
            with contextlib.ExitStack() as writers:
                for max_count in (40, 3000):
                    cwd, aside = (directories.enter_context(tempfile.TemporaryDirectory()) for _ in range(2))
                    make_tree(cwd, chain(LOG, b"", *(line + b"\r\n" for line in copies)))
                    series[max_count] = {"cwd": cwd, "aside": aside, "rotations": 0,
                                         "counts": writers.enter_context(self.appending_writer(cwd, pause=1))}
                for run in range(runs):
                    for max_count, s in series.items():
                        self.assertRun(s["cwd"], [LOG, str(max_count), "0", "0"])
                        if os.path.exists(os.path.join(s["cwd"], slot(LOG, 4))):
                            os.rename(os.path.join(s["cwd"], slot(LOG, 4)), os.path.join(s["aside"], str(run)))
                            s["rotations"] += 1
            for max_count, s in series.items():
                attempts, dropped = s["counts"]
                self.assertGreaterEqual(s["rotations"], runs // 2, f"Max-Anzahl {max_count}")
                self.assertEveryLineOnce(lines_in(s["cwd"], s["aside"]), attempts, dropped, copies)
        dropped = {max_count: s["counts"][1] for max_count, s in series.items()}
        self.assertLessEqual(dropped[3000], 1.5 * dropped[40] + runs,
                             {max_count: (s["counts"], s["rotations"]) for max_count, s in series.items()})

    def test_a_reader_that_comes_between_the_plan_and_the_renames(self):
        # A reader that does not share deletion keeps its file from being renamed or deleted. Once a run
        # has planned its cascade, such a reader must be refused or stop the whole rotation: a cascade
        # that went ahead around the reader's copy would delete the top copy and leave a gap, with the
        # live log not rotated.
        top = 1000
        generations = [f"gen-{number}".encode() for number in range(1, top + 1)]
        before = chain(LOG, b"live", *generations)
        rotated = chain(LOG, None, b"live", *generations[:-1])
        for held in [1, top // 2, top - 1]:
            with self.subTest(held=slot(LOG, held)), tempfile.TemporaryDirectory() as cwd:
                make_tree(cwd, before)
                reader = None
                try:
                    with self.paused_rotation(cwd, LOG, top):
                        reader = subprocess.Popen(self.fixture("share", slot(LOG, held)), cwd=cwd,
                                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                        # "ready" when the reader has the copy open, nothing when its open was refused
                        opened = reader.stdout.readline()
                finally:
                    if reader:
                        reader.communicate(timeout=RUN_TIMEOUT)
                self.assertIn((opened, reader.returncode), [(b"ready\r\n", 0), (b"", 1)])
                after = snapshot(cwd)
                wrong = sorted(name for name in after.keys() | rotated.keys() if after.get(name) != rotated.get(name))
                self.assertTrue(after == before or not wrong,
                                f"{len(wrong)} names neither as before nor rotated, such as "
                                + ", ".join(f"{name}: {after.get(name)!r}" for name in wrong[:5]))

    def test_a_log_path_longer_than_max_path(self):
        # A copy's name is 6 characters longer than the log's, and MAX_PATH (260) once limited both.
        for length in [258, 300]:
            for absolute in [False, True]:
                with self.subTest(length=length, absolute=absolute), tempfile.TemporaryDirectory() as cwd:
                    prefix = windows_path(cwd) + "\\" if absolute else ""
                    folder = folders(length - len(prefix) - len(LOG) - 1)
                    path = prefix + folder + "\\" + LOG
                    self.assertEqual(len(path), length)
                    make_tree(cwd, nested(folder, chain(LOG, b"live", b"gen-1", b"gen-2")))
                    self.assertRun(cwd, [path, "2", "0", "0"],
                                   after=nested(folder, chain(LOG, None, b"live", b"gen-1")))

    def test_a_cut_inside_a_character_of_the_ansi_code_page(self):
        # A copy's name is cut by bytes, four before the end of the log's name. In a double-byte code page
        # or UTF-8 that cut can split a character, and the bytes of the copy's name are then no text of
        # the code page. The ANSI file functions read them all the same, with a replacement character
        # (in code page 932 the middle dot, which also takes the byte after the split one), so that two
        # logs that differ only in that character named the same copies. Such copies are listed here
        # under the names that the ANSI file functions gave them; a log like that must leave them alone
        # and change nothing. Wine takes the ANSI code page of each process from its locale, and a
        # Unicode-only locale gives UTF-8; the locales are compiled for this test alone.
        sources = "/usr/share/i18n/locales"
        if shutil.which("localedef") is None or not os.path.exists(os.path.join(sources, "ja_JP")):
            self.skipTest("needs localedef and the locale sources (package locales)")
        double_byte = {"abｅLOG": b"e-live", "abｆLOG": b"f-live", "ab・00001・OG": b"gen-1",
                       "ab・00002・OG": b"gen-2"}
        utf8 = {"abéLOG": b"e-live", "abèLOG": b"f-live", "ab\ufffd_00001\ufffdLOG": b"gen-1",
                "ab\ufffd_00002\ufffdLOG": b"gen-2"}
        cases = [
            # locale (None: the default, code page 1252), the log, the directory before and after (None:
            # as before)
            ("ja_JP", "abｅLOG", double_byte, None),
            ("ja_JP", "abｆLOG", double_byte, None),
            # Most cuts inside a character of code page 932 leave text of it all the same, other
            # characters than the name had: 、 and ∥ (81 41, 81 61) both give "ab＼00001" and then "ALOG"
            # or "aLOG", which a file system that ignores case takes for one name.
            ("ja_JP", "ab、LOG", {"ab、LOG": b"a-live", "ab∥LOG": b"b-live", "ab＼00001aLOG": b"b-gen-1",
                                  "ab＼00002aLOG": b"b-gen-2"}, None),
            # A cut between two characters names copies, in this code page only.
            ("ja_JP", "日本.LOG", chain("日本.LOG", b"live", b"gen-1"),
             chain("日本.LOG", None, b"live", b"gen-1")),
            ("hi_IN", "abéLOG", utf8, None),
            ("hi_IN", "abèLOG", utf8, None),
            ("hi_IN", "Łog.LOG", chain("Łog.LOG", b"live", b"gen-1"), chain("Łog.LOG", None, b"live", b"gen-1")),
            # In a single-byte code page every byte is a character: the names are those of the bytes.
            (None, "abéLOG", {"abéLOG": b"e-live", "abèLOG": b"f-live", "ab_00001éLOG": b"e-gen-1",
                              "ab_00001èLOG": b"f-gen-1"},
             {"abèLOG": b"f-live", "ab_00001éLOG": b"e-live", "ab_00002éLOG": b"e-gen-1",
              "ab_00001èLOG": b"f-gen-1"}),
        ]
        with tempfile.TemporaryDirectory() as locales:
            for locale in {case[0] for case in cases} - {None}:
                subprocess.run(["localedef", "-i", locale, "-f", "UTF-8", os.path.join(locales, locale + ".UTF-8")],
                               stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=RUN_TIMEOUT)
            program = windows_path(tool()[-1])
            for locale, log, before, after in cases:
                env = dict(os.environ, LOCPATH=locales, LC_ALL=f"{locale}.UTF-8" if locale else "C.UTF-8")
                with self.subTest(locale=locale, log=log), tempfile.TemporaryDirectory() as cwd:
                    make_tree(cwd, before)
                    self.assertEqual(self.run_unicode(cwd, f'"{program}" {log} 2 0 0', env), (0, b""))
                    self.assertEqual(snapshot(cwd), before if after is None else after)


if __name__ == "__main__":
    unittest.main()
