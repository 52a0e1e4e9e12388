# Installs Korvalis into a folder: app\ with the program, data\ and logs\,
# update-index.ps1, and settings.json made from settings.example.json when
# there is none yet. An existing settings.json is never changed.
#
#   install.ps1 [-Target DIR] [-Program EXE] [-Exe 1CV8.EXE] [-User NAME]
#               [-File FOLDER | -Server SERVER -Base NAME] [-BslLs JAR]
#
# The installation folder is the folder of this script unless -Target names
# another; the program comes from app\korvalis.exe beside this script. Missing
# answers are asked for when the console is interactive; without one they come
# from KORVALIS_INSTALL_DIR, KORVALIS_1CV8, KORVALIS_1C_USER, KORVALIS_1C_FILE,
# KORVALIS_1C_SERVER, KORVALIS_1C_BASE and KORVALIS_BSL_LS. The 1C password is
# not asked for here: update-index.ps1 asks for it when the export needs it.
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
  [string]$BslLs = $env:KORVALIS_BSL_LS
)
$ErrorActionPreference = 'Stop'

$kit = $PSScriptRoot
if (-not $Target) { $Target = $kit }
if (-not $Program) { $Program = Join-Path $kit 'app\korvalis.exe' }
$interactive = [Environment]::UserInteractive -and -not [Console]::IsInputRedirected
$utf8 = New-Object System.Text.UTF8Encoding $false

function Fail([string]$message) { [Console]::Error.WriteLine($message); exit 1 }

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
foreach ($name in 'update-index.ps1', 'settings.example.json') {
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
    $Exe = Ask 'Путь к 1cv8.exe' $Exe
    if (-not $File -and -not $Base) {
      $Server = Ask 'Сервер 1С (Enter — файловая база)' $Server
      if ($Server) { $Base = Ask 'Имя базы на сервере' $Base }
      else { $File = Ask 'Папка файловой базы' $File }
    }
    $User = Ask 'Пользователь 1С (Enter — без пользователя)' $User
    $BslLs = Ask 'Путь к BSL Language Server (.jar; Enter — не использовать)' $BslLs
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

Write-Host "Установка готова: $Target"
Write-Host 'Дальше:'
Write-Host "  $Target\update-index.ps1 — выгрузить конфигурацию и построить индексы"
Write-Host "  $Target\app\korvalis.exe serve — запустить студию"
Write-Host "  $Target\app\korvalis.exe doctor — проверить установку"
