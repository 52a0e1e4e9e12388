# Rebuilds the installation's indexes: runs app\korvalis.exe index beside this
# script, passing its arguments (--skip-dump, or -SkipDump) through, and ends
# with the program's exit code.
#
#   update-index.ps1 [-SkipDump] [-Log FILE]
#
# -Log FILE (the nightly task's form, tasks\update-index.xml) runs unattended:
# the program's output and errors are appended to FILE as the program writes
# them (UTF-8), and nothing is asked.
#
# When the configuration is to be exported, the settings name a 1C user but
# hold no password, KORVALIS_1C_PASSWORD is not set and the console is
# interactive, the password is asked for without echo and handed to the
# program alone through KORVALIS_1C_PASSWORD, removed again when it ends. An
# empty answer leaves the settings as they are. The password is never written
# anywhere or printed.
# Keep this file UTF-8 with a byte-order mark: Windows PowerShell 5.1 reads a
# file without one in the ANSI code page.
$ErrorActionPreference = 'Stop'

$here = $PSScriptRoot
$program = Join-Path $here 'app\korvalis.exe'
if (-not (Test-Path -LiteralPath $program -PathType Leaf)) {
  [Console]::Error.WriteLine("Не найдена программа $program. Запустите install.ps1.")
  exit 1
}

$log = ''
$rest = @()
for ($i = 0; $i -lt $args.Count; $i++) {
  if ($args[$i] -eq '-Log' -and $i + 1 -lt $args.Count) { $i++; $log = [string]$args[$i]; continue }
  if ($args[$i] -eq '-SkipDump') { $rest += '--skip-dump' } else { $rest += [string]$args[$i] }
}
$skipDump = $rest -contains '--skip-dump'

# The settings file the program will read (the same order of look-up).
$settings = ''
if ($env:KORVALIS_SETTINGS -and (Test-Path -LiteralPath $env:KORVALIS_SETTINGS -PathType Leaf)) { $settings = $env:KORVALIS_SETTINGS }
elseif (Test-Path -LiteralPath (Join-Path $here 'settings.json') -PathType Leaf) { $settings = Join-Path $here 'settings.json' }
elseif (Test-Path -LiteralPath (Join-Path $here 'app\settings.json') -PathType Leaf) { $settings = Join-Path $here 'app\settings.json' }

# True when the export will want a password that the settings lack.
function Test-NeedsPassword([string]$path) {
  try {
    $onec = ([IO.File]::ReadAllText($path, [Text.Encoding]::UTF8) | ConvertFrom-Json).onec
    return ($null -ne $onec) -and ($onec.mode -cne 'manual') -and [bool]$onec.user -and -not $onec.password
  } catch {
    return $false  # the program itself reports a broken settings file
  }
}

$interactive = [Environment]::UserInteractive -and -not [Console]::IsInputRedirected -and -not $log
$passwordSet = $false
if (-not $skipDump -and -not (Test-Path Env:KORVALIS_1C_PASSWORD) -and $settings -and $interactive -and (Test-NeedsPassword $settings)) {
  $secure = Read-Host 'Пароль пользователя 1С (не отображается)' -AsSecureString
  $bstr = [Runtime.InteropServices.Marshal]::SecureStringToBSTR($secure)
  try { $plain = [Runtime.InteropServices.Marshal]::PtrToStringBSTR($bstr) }
  finally { [Runtime.InteropServices.Marshal]::ZeroFreeBSTR($bstr) }
  if ($plain) { $env:KORVALIS_1C_PASSWORD = $plain; $passwordSet = $true }
  $plain = $null
}

# Unattended, the output goes to the log through cmd.exe, which appends the
# program's bytes as they are (PowerShell 5.1 would write its own UTF-16).
function Invoke-Logged {
  New-Item -ItemType Directory -Force -Path (Split-Path -Parent $log) | Out-Null
  $utf8 = New-Object System.Text.UTF8Encoding $true
  [IO.File]::AppendAllText($log, "=== $(Get-Date -Format 'yyyy-MM-dd HH:mm:ss') update-index.ps1`n", $utf8)
  if (-not $skipDump -and -not (Test-Path Env:KORVALIS_1C_PASSWORD) -and $settings -and (Test-NeedsPassword $settings)) {
    [IO.File]::AppendAllText($log, "Пароль пользователя 1С не задан, а задание по расписанию не может его спросить: задайте переменную среды машины KORVALIS_1C_PASSWORD или onec.password в settings.json.`n", $utf8)
  }
  $line = '/d /s /c ""' + $program + '" index ' + ($rest -join ' ') + ' >> "' + $log + '" 2>&1"'
  # cmd.exe in this (hidden) console, the command line passed as it stands.
  $start = New-Object Diagnostics.ProcessStartInfo $env:ComSpec, $line
  $start.UseShellExecute = $false
  $start.WorkingDirectory = $here
  $p = [Diagnostics.Process]::Start($start)
  $p.WaitForExit()
  return $p.ExitCode
}

# The program's own messages on standard error are not PowerShell errors.
$ErrorActionPreference = 'Continue'
try {
  if ($log) {
    $code = Invoke-Logged
  } else {
    & $program index @rest
    $code = $LASTEXITCODE
  }
} finally {
  if ($passwordSet) { Remove-Item Env:KORVALIS_1C_PASSWORD -ErrorAction SilentlyContinue }
}
exit $code
