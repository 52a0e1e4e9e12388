# Installs Korvalis into a folder: app\ with the program, data\ and logs\,
# update-index.ps1, and settings.json made from settings.example.json when
# there is none yet. An existing settings.json is never changed.
#
#   install.ps1 [-Target DIR] [-Program EXE] [-Exe 1CV8.EXE] [-User NAME]
#               [-File FOLDER | -Server SERVER -Base NAME] [-BslLs JAR]
#               [-Schedule HH:MM] [-Autostart]
#
# -Schedule registers the task Korvalis\update-index, which runs
# update-index.ps1 every day at that time (tasks\update-index.xml); -Autostart
# registers Korvalis\studio, which starts the studio in the background when
# the user logs on (tasks\studio.xml, studio.ps1). Both are the current
# user's, made with schtasks /Create /XML; uninstall.ps1 removes them.
#
# The installation folder is the folder of this script unless -Target names
# another; the program comes from app\korvalis.exe beside this script. Missing
# answers are asked for when the console is interactive; without one they come
# from KORVALIS_INSTALL_DIR, KORVALIS_1CV8, KORVALIS_1C_USER, KORVALIS_1C_FILE,
# KORVALIS_1C_SERVER, KORVALIS_1C_BASE and KORVALIS_BSL_LS. The 1C password is
# not asked for here: update-index.ps1 asks for it when the export needs it.
# A path pasted with Explorer's "Copy as path" comes in quotes: they are taken
# off. Every file this script writes is UTF-8 with a byte-order mark, which
# Windows PowerShell 5.1's Get-Content needs to read Cyrillic (the task files
# for schtasks are UTF-16, as Task Scheduler writes them itself).
# Keep this file UTF-8 with a byte-order mark: Windows PowerShell 5.1 reads a
# file without one in the ANSI code page.
param(
  [string]$Target = $env:KORVALIS_INSTALL_DIR,
  [string]$Program = '',
  [string]$Exe = $env:KORVALIS_1CV8,
  [string]$User = $env:KORVALIS_1C_USER,
  [string]$File = $env:KORVALIS_1C_FILE,
  [string]$Server = $env:KORVALIS_1C_SERVER,
  [string]$Base = $env:KORVALIS_1C_BASE,
  [string]$BslLs = $env:KORVALIS_BSL_LS,
  [string]$Schedule = '',
  [switch]$Autostart
)
$ErrorActionPreference = 'Stop'

$kit = $PSScriptRoot
if (-not $Target) { $Target = $kit }
if (-not $Program) { $Program = Join-Path $kit 'app\korvalis.exe' }
$interactive = [Environment]::UserInteractive -and -not [Console]::IsInputRedirected
$utf8 = New-Object System.Text.UTF8Encoding $true

function Fail([string]$message) { [Console]::Error.WriteLine($message); exit 1 }

# A path without the quotes around it ("C:\Program Files\...\1cv8.exe" as
# Explorer's "Copy as path" gives it) and without blanks at its ends.
function Unquote([string]$value) {
  if ($null -eq $value) { return '' }
  $v = $value.Trim()
  if ($v.Length -ge 2 -and (($v[0] -eq '"' -and $v[-1] -eq '"') -or ($v[0] -eq "'" -and $v[-1] -eq "'"))) {
    $v = $v.Substring(1, $v.Length - 2).Trim()
  }
  return $v
}
$Target = Unquote $Target
$Program = Unquote $Program
$Exe = Unquote $Exe
$File = Unquote $File
$BslLs = Unquote $BslLs
if ($Schedule -and $Schedule -notmatch '^([01]?\d|2[0-3]):[0-5]\d$') { Fail "Время -Schedule задаётся как ЧЧ:ММ, например 03:00." }

# The newest platform under Program Files (1cv8\8.3.24.1467\bin\1cv8.exe), if any.
function Find-Newest1cv8 {
  $found = foreach ($root in @($env:ProgramFiles, ${env:ProgramFiles(x86)})) {
    if (-not $root) { continue }
    Get-ChildItem -LiteralPath (Join-Path $root '1cv8') -Directory -ErrorAction SilentlyContinue |
      Where-Object { $_.Name -match '^\d+(\.\d+){1,3}$' -and (Test-Path -LiteralPath (Join-Path $_.FullName 'bin\1cv8.exe')) }
  }
  $newest = $found | Sort-Object { [version]$_.Name } -Descending | Select-Object -First 1
  if ($newest) { return (Join-Path $newest.FullName 'bin\1cv8.exe') }
  return ''
}

# The answer typed at the console, the default for an empty one.
function Ask([string]$prompt, [string]$default) {
  if ($default) { $prompt = "$prompt [$default]" }
  $answer = Read-Host $prompt
  if ($answer) { return $answer }
  return $default
}

# A JSON string literal.
function Json-String([string]$value) { return (ConvertTo-Json -InputObject $value -Compress) }

$example = Join-Path $kit 'settings.example.json'
if (-not (Test-Path -LiteralPath $example -PathType Leaf)) { Fail "Не найден $example рядом с install.ps1." }
if (-not (Test-Path -LiteralPath $Program -PathType Leaf)) { Fail "Не найдена программа $Program." }

New-Item -ItemType Directory -Force -Path $Target | Out-Null
$Target = (Resolve-Path -LiteralPath $Target).ProviderPath
foreach ($dir in 'app', 'data', 'logs') { New-Item -ItemType Directory -Force -Path (Join-Path $Target $dir) | Out-Null }

$installed = Join-Path $Target 'app\korvalis.exe'
if ((Resolve-Path -LiteralPath $Program).ProviderPath -ne $installed) {
  Copy-Item -LiteralPath $Program -Destination "$installed.new" -Force
  try { Move-Item -LiteralPath "$installed.new" -Destination $installed -Force }
  catch { Fail "Не удалось заменить ${installed}: программа запущена. Остановите студию и повторите." }
}
New-Item -ItemType Directory -Force -Path (Join-Path $Target 'tasks') | Out-Null
foreach ($name in 'update-index.ps1', 'studio.ps1', 'uninstall.ps1', 'settings.example.json', 'tasks\update-index.xml', 'tasks\studio.xml') {
  $from = Join-Path $kit $name
  $to = Join-Path $Target $name
  if ((Test-Path -LiteralPath $from -PathType Leaf) -and ($from -ne $to)) { Copy-Item -LiteralPath $from -Destination $to -Force }
}

$settings = Join-Path $Target 'settings.json'
if (Test-Path -LiteralPath $settings) {
  Write-Host "Файл $settings уже есть, он оставлен без изменений."
} else {
  if (-not $Exe) { $Exe = Find-Newest1cv8 }
  if ($interactive) {
    $Exe = Unquote (Ask 'Путь к 1cv8.exe' $Exe)
    if (-not $File -and -not $Base) {
      $Server = Ask 'Сервер 1С (Enter — файловая база)' $Server
      if ($Server) { $Base = Ask 'Имя базы на сервере' $Base }
      else { $File = Unquote (Ask 'Папка файловой базы' $File) }
    }
    $User = Ask 'Пользователь 1С (Enter — без пользователя)' $User
    $BslLs = Unquote (Ask 'Путь к BSL Language Server (.jar; Enter — не использовать)' $BslLs)
  }

  $onec = @()
  if ($Exe) { $onec += '"exe": ' + (Json-String $Exe) }
  if ($Server -and $Base) {
    $onec += '"server": ' + (Json-String $Server)
    $onec += '"base": ' + (Json-String $Base)
  } elseif ($File) {
    $onec += '"file": ' + (Json-String $File)
  }
  if ($User) { $onec += '"user": ' + (Json-String $User) }
  $onec += '"mode": "auto"'

  # The example's top-level members, one per line, come before "onec".
  $lines = @('{')
  foreach ($line in ([IO.File]::ReadAllLines($example, $utf8) | Select-Object -Skip 1)) {
    if ($line -like '  "onec": {*') { break }
    if ($line -like '  "bsl_ls_path":*') { $line = '  "bsl_ls_path": ' + (Json-String $BslLs) + ',' }
    $lines += $line
  }
  $lines += '  "onec": {'
  $lines += '    ' + ($onec -join ",`n    ")
  $lines += '  }'
  $lines += '}'
  [IO.File]::WriteAllText("$settings.new", (($lines -join "`n") + "`n"), $utf8)
  Move-Item -LiteralPath "$settings.new" -Destination $settings
  Write-Host "Создан $settings."
}

# Registers the task NAME made from the kit's task file TEMPLATE (under
# tasks\) after FILL has put this installation's values into it: the file
# goes to schtasks as UTF-16, the form Task Scheduler exports itself.
function Register-Task([string]$name, [string]$template, [scriptblock]$fill) {
  $task = New-Object Xml.XmlDocument
  $task.PreserveWhitespace = $false
  $task.Load((Join-Path $kit "tasks\$template"))
  & $fill $task
  $file = Join-Path ([IO.Path]::GetTempPath()) ("korvalis-" + [Guid]::NewGuid().ToString('N') + ".xml")
  $writing = New-Object Xml.XmlWriterSettings
  $writing.Encoding = [Text.Encoding]::Unicode
  $writing.Indent = $true
  $writer = [Xml.XmlWriter]::Create($file, $writing)
  try { $task.Save($writer) } finally { $writer.Close() }
  $ErrorActionPreference = 'Continue'
  $said = & schtasks.exe /Create /TN $name /XML $file /F 2>&1 | Out-String
  $code = $LASTEXITCODE
  $ErrorActionPreference = 'Stop'
  Remove-Item -LiteralPath $file -ErrorAction SilentlyContinue
  if ($code -ne 0) { Fail "Не удалось зарегистрировать задание ${name}: $($said.Trim())" }
}

# The command line of powershell.exe that runs SCRIPT of this installation hidden.
function Hidden-Script([string]$script, [string]$more) {
  $line = '-NoProfile -NonInteractive -WindowStyle Hidden -ExecutionPolicy Bypass -File "' + (Join-Path $Target $script) + '"'
  if ($more) { $line += ' ' + $more }
  return $line
}

if ($Schedule) {
  $hour, $minute = $Schedule.Split(':')
  $at = '{0:D2}:{1:D2}' -f [int]$hour, [int]$minute
  $log = Join-Path $Target 'logs\update-index.log'
  Register-Task 'Korvalis\update-index' 'update-index.xml' {
    param($task)
    $task.Task.Triggers.CalendarTrigger.StartBoundary = (Get-Date -Format 'yyyy-MM-dd') + "T${at}:00"
    $task.Task.Actions.Exec.Arguments = Hidden-Script 'update-index.ps1' ('-Log "' + $log + '"')
    $task.Task.Actions.Exec.WorkingDirectory = $Target
  }
  Write-Host "Задание Korvalis\update-index: каждый день в $at, пока вы вошли в систему (пропущенный запуск — при следующем входе); журнал $log."
  Write-Host 'Задание не может спросить пароль пользователя 1С. Если он есть, задайте его одним из способов:'
  Write-Host '  - переменной среды машины KORVALIS_1C_PASSWORD (от администратора: setx /M KORVALIS_1C_PASSWORD "пароль");'
  Write-Host '    её значение могут прочитать все программы и администраторы этого компьютера;'
  Write-Host "  - ключом onec.password в $Target\settings.json: пароль хранится там открытым текстом,"
  Write-Host '    оставьте доступ к файлу только себе.'
}
if ($Autostart) {
  $me = [Security.Principal.WindowsIdentity]::GetCurrent().Name
  Register-Task 'Korvalis\studio' 'studio.xml' {
    param($task)
    $task.Task.Triggers.LogonTrigger.UserId = $me
    $task.Task.Actions.Exec.Arguments = Hidden-Script 'studio.ps1' ''
    $task.Task.Actions.Exec.WorkingDirectory = $Target
  }
  Write-Host "Задание Korvalis\studio: студия запускается в фоне при входе $me в систему, её вывод — в $Target\logs\studio.log."
  Write-Host '  Запустить сейчас: schtasks /Run /TN Korvalis\studio'
}

Write-Host "Установка готова: $Target"
Write-Host 'Дальше:'
Write-Host "  powershell -ExecutionPolicy Bypass -File `"$Target\update-index.ps1`" — выгрузить конфигурацию и построить индексы"
Write-Host "  & `"$Target\app\korvalis.exe`" serve — запустить студию"
Write-Host "  & `"$Target\app\korvalis.exe`" doctor — проверить установку"
Write-Host "  powershell -ExecutionPolicy Bypass -File `"$Target\uninstall.ps1`" — удалить задания (с -RemoveFolders — и папки)"
