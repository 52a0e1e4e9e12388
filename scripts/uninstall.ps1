# Removes what install.ps1 registered for an installation: the tasks
# Korvalis\update-index (-Schedule) and Korvalis\studio (-Autostart), after
# stopping a studio of this installation that still runs; with
# -RemoveFolders also its folders app, data, logs, tasks and the export's
# src, src.new and src.old.
#
#   uninstall.ps1 [-Target DIR] [-RemoveFolders]
#
# The installation folder is the folder of this script unless -Target names
# another. settings.json and the scripts stay (they hold what was answered at
# installation); folders that settings.json places outside the installation
# folder are not touched.
# Keep this file UTF-8 with a byte-order mark: Windows PowerShell 5.1 reads a
# file without one in the ANSI code page.
param(
  [string]$Target = '',
  [switch]$RemoveFolders
)
$ErrorActionPreference = 'Stop'

function Fail([string]$message) { [Console]::Error.WriteLine($message); exit 1 }

$Target = $Target.Trim().Trim('"')
if (-not $Target) { $Target = $PSScriptRoot }
if (-not (Test-Path -LiteralPath $Target -PathType Container)) { Fail "Не найдена папка установки $Target." }
$Target = (Resolve-Path -LiteralPath $Target).ProviderPath

# The tasks, where they exist; schtasks says on standard error when one does
# not, which is no failure here.
$ErrorActionPreference = 'Continue'
foreach ($name in 'Korvalis\studio', 'Korvalis\update-index') {
  & schtasks.exe /Query /TN $name 2>&1 | Out-Null
  if ($LASTEXITCODE -ne 0) { continue }
  & schtasks.exe /End /TN $name 2>&1 | Out-Null
  & schtasks.exe /Delete /TN $name /F 2>&1 | Out-Null
  if ($LASTEXITCODE -eq 0) { Write-Host "Удалено задание $name." }
  else { [Console]::Error.WriteLine("Не удалось удалить задание ${name}: запустите uninstall.ps1 от того же пользователя.") }
}
$ErrorActionPreference = 'Stop'

# A studio of this installation that still runs holds app\korvalis.exe.
$program = Join-Path $Target 'app\korvalis.exe'
Get-Process -Name korvalis -ErrorAction SilentlyContinue |
  Where-Object { $_.Path -and ($_.Path -eq $program) } |
  ForEach-Object { Stop-Process -Id $_.Id -Force; Write-Host "Остановлена студия (процесс $($_.Id))." }

if ($RemoveFolders) {
  foreach ($dir in 'app', 'data', 'logs', 'tasks', 'src', 'src.new', 'src.old') {
    $path = Join-Path $Target $dir
    if (-not (Test-Path -LiteralPath $path)) { continue }
    try { Remove-Item -LiteralPath $path -Recurse -Force }
    catch { Fail "Не удалось удалить ${path}: $($_.Exception.Message) Закройте программы, которые держат её файлы, и повторите." }
    Write-Host "Удалена папка $path."
  }
  Write-Host "Оставлены settings.json и скрипты в ${Target}: удалите папку вручную, если они больше не нужны."
} else {
  Write-Host "Папки установки оставлены. Удалить и их: powershell -ExecutionPolicy Bypass -File `"$Target\uninstall.ps1`" -RemoveFolders"
}
