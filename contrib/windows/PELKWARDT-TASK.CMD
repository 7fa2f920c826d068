@echo off
rem PELKWARDT-TASK.CMD runs PELKWARDT.EXE, the one beside it, for a scheduled task, and records a run that
rem fails where an administrator finds it: in the Windows event log, or in a file of their choosing. Its
rem own status is the tool's, so the task's Last Result still shows the tool's status.
rem
rem   PELKWARDT-TASK.CMD [/F FILE] DIRECTORY Logdateiname Max-Anzahl Max-Groesse Min-Restgroesse
rem
rem DIRECTORY is the log's directory: the run starts there, so that free space is measured on the log's
rem volume (a task starts in C:\Windows\System32). The other arguments go to PELKWARDT.EXE unchanged.
rem Status 0 records nothing. Any other status is recorded as one line,
rem   status N: MESSAGE (Logdateiname in DIRECTORY)
rem where MESSAGE is the first line of the tool's output that is neither blank nor a line of its banner,
rem or "no output" when there is no such line (a crash, or a run that ends after the banner):
rem - as an event of type ERROR in the Application log, source PELKWARDT, whose event ID is the status
rem   (1000 for a status outside 1 to 1000, which eventcreate does not take);
rem - with /F FILE, appended to FILE instead, after the date and the time.
rem The line is also written to standard output. "Logdateiname in DIRECTORY" is cut to 130 characters,
rem which keeps the line within 255. A DIRECTORY that cannot be entered is recorded as status 3, the
rem system's "path not found", and the tool is not started.
rem
rem The tool's text and the names reach the record through for /f variables only, never as %variable%
rem inside a command: a message holds %, ! and >, names may hold & or parentheses.
setlocal EnableExtensions DisableDelayedExpansion
rem %ERRORLEVEL%, %RANDOM%, %DATE% and %TIME% give the value of a variable of that name where one is
rem set: one in the task's environment would hide the tool's status.
for %%V in (ERRORLEVEL RANDOM DATE TIME) do set "%%V="
set "tool=%~dp0PELKWARDT.EXE"
set "eventcreate=%SystemRoot%\System32\eventcreate.exe"
set "failures="
if /i "%~1"=="/F" (
  set "failures=%~2"
  shift /1
  shift /1
)
set "directory=%~1"
set "where=%~2 in %~1"
set "where=%where:~0,130%"
set "scratch="
set "status=3"
set "source='cannot change to the directory'"
if not defined directory goto record
rem (call ) clears ERRORLEVEL, which a cd that succeeds leaves as it was.
(call )
cd /d "%directory%" 2>nul
if errorlevel 1 goto record

rem The tool gets each argument as the task line wrote it, followed by "<nul:", which gives it an empty
rem standard input and is no argument. It is there for a cmd.exe that scans the text it put in for an
rem argument once more for %, as Wine 8's does (Windows' does not): there a percentage such as 10% would
rem join up with the next % and become another number. Such a cmd.exe reads "% <nul:" as the variable
rem " <nul" with an edit after the colon; as the variable is set, the edit, which holds no "=", leaves
rem the % where it is.
set " <nul=1"
rem The tool's output goes to a folder of this run's own under %TEMP%: mkdir fails on a name that is
rem taken, so two tasks that start in the same second never share one.
if not defined TEMP set "TEMP=%SystemRoot%\Temp"
set "tries=0"
:make_scratch
set /a tries+=1
set "scratch=%TEMP%\PELKWARDT-%RANDOM%-%RANDOM%"
(call )
mkdir "%scratch%" 2>nul
if errorlevel 1 goto scratch_taken
"%tool%" %2 <nul: %3 <nul: %4 <nul: %5 <nul: %6 <nul: %7 <nul: %8 <nul: %9 <nul: >"%scratch%\output.txt" 2>&1
set "status=%ERRORLEVEL%"
set source="%scratch%\output.txt"
goto ran
:scratch_taken
if %tries% lss 20 goto make_scratch
set "scratch="
"%tool%" %2 <nul: %3 <nul: %4 <nul: %5 <nul: %6 <nul: %7 <nul: %8 <nul: %9 <nul: >nul 2>&1
set "status=%ERRORLEVEL%"
set "source='no output kept: no folder for it under TEMP'"

:ran
if "%status%"=="0" goto done
:record
set "id=1000"
if %status% geq 1 if %status% leq 1000 set "id=%status%"
rem eol=* passes over the banner's lines (a * can stand in no file name, so it never drops a name
rem either), and the test of %%L over blank ones. Only the first line left is recorded; an output
rem without any is recorded as "no output", from a second pass over that text.
set "taken="
set "second='no output'"
:record_source
if defined failures goto record_in_file
for /f "eol=* delims=" %%W in ("%where%") do for /f "usebackq eol=* delims=" %%L in (%source%) do (
  if not "%%L"=="" if not defined taken (
    set "taken=1"
    "%eventcreate%" /L APPLICATION /T ERROR /SO PELKWARDT /ID %id% /D "status %status%: %%L (%%W)" >nul
    echo status %status%: %%L ^(%%W^)
  )
)
goto recorded
:record_in_file
for /f "eol=* delims=" %%W in ("%where%") do for /f "usebackq eol=* delims=" %%L in (%source%) do (
  if not "%%L"=="" if not defined taken (
    set "taken=1"
    >>"%failures%" echo %DATE% %TIME% status %status%: %%L ^(%%W^)
    echo status %status%: %%L ^(%%W^)
  )
)
:recorded
if defined taken goto done
if not defined second goto done
set "source=%second%"
set "second="
goto record_source

:done
if defined scratch rd /s /q "%scratch%" 2>nul
exit /b %status%
