# Runs the installation's studio (app\korvalis.exe serve beside this script)
# with its output and errors appended to logs\studio.log, and ends with the
# program's exit code. The logon task Korvalis\studio (install.ps1
# -Autostart, tasks\studio.xml) starts it in a hidden PowerShell, so no
# console window stays open; stop the studio with uninstall.ps1, the Task
# Manager or schtasks /End /TN Korvalis\studio.
# The output goes through cmd.exe, which appends the program's UTF-8 bytes as
# they are (Windows PowerShell 5.1 would write its own UTF-16).
# Keep this file UTF-8 with a byte-order mark: Windows PowerShell 5.1 reads a
# file without one in the ANSI code page.
$ErrorActionPreference = 'Stop'

$here = $PSScriptRoot
$program = Join-Path $here 'app\korvalis.exe'
$logs = Join-Path $here 'logs'
$log = Join-Path $logs 'studio.log'
New-Item -ItemType Directory -Force -Path $logs | Out-Null
$utf8 = New-Object System.Text.UTF8Encoding $true
if (-not (Test-Path -LiteralPath $program -PathType Leaf)) {
  [IO.File]::AppendAllText($log, "Не найдена программа $program. Запустите install.ps1.`n", $utf8)
  exit 1
}
[IO.File]::AppendAllText($log, "=== $(Get-Date -Format 'yyyy-MM-dd HH:mm:ss') studio.ps1`n", $utf8)
$line = '/d /s /c ""' + $program + '" serve >> "' + $log + '" 2>&1"'
# cmd.exe in this (hidden) console, the command line passed as it stands.
$start = New-Object Diagnostics.ProcessStartInfo $env:ComSpec, $line
$start.UseShellExecute = $false
$start.WorkingDirectory = $here
$p = [Diagnostics.Process]::Start($start)
$p.WaitForExit()
exit $p.ExitCode
