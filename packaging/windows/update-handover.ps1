# Installs a Corvell update. Run with the highest privileges by the one-shot scheduled task
# "CV3Update" that Corvell registers after it downloaded and verified the package:
#   powershell.exe -ExecutionPolicy Bypass -WindowStyle Hidden -File "<this script>" <sha256> "<package>"
#
# This script is installed with the program, in a folder only administrators can change. It
# trusts nothing in the user's temporary folder: the package is copied into the program's own
# "update" folder (only administrators can write there), the copy is checked against the digest
# Corvell gave the task, and the copy is what Windows Installer installs. Corvell is started
# again at the user's normal rights, never elevated. What happened is written to
# "update\cv_install_error.log" and msiexec's own log to "update\cv_install_msiexec.log" in the
# program folder: an elevated step writes nothing into a folder the user's own processes could
# have pointed elsewhere.
param(
    [Parameter(Mandatory = $true, Position = 0)][string]$Sha256,
    [Parameter(Mandatory = $true, Position = 1)][string]$Package
)
$ErrorActionPreference = "Stop"

$programFolder = $PSScriptRoot
$program = Join-Path $programFolder "Corvell.exe"
$system = [Environment]::GetFolderPath("System")
$updateFolder = Join-Path $programFolder "update"
$errorLog = Join-Path $updateFolder "cv_install_error.log"
$msiLog = Join-Path $updateFolder "cv_install_msiexec.log"
$copy = Join-Path $updateFolder "update.msi"

function Write-InstallLog([string]$text) {
    try {
        "[" + (Get-Date -Format "yyyy-MM-ddTHH:mm:ss") + "] " + $text |
            Out-File -FilePath $errorLog -Append -Encoding utf8
    } catch { }
}

# Runs one of Windows' own programs by its full path and waits for it; answers its exit code.
# msiexec takes its command line as one text: every path in it is in double quotes, which no
# Windows path can hold.
function Invoke-SystemProgram([string]$name, [string]$arguments) {
    $process = Start-Process -FilePath (Join-Path $system $name) -ArgumentList $arguments `
        -WindowStyle Hidden -Wait -PassThru
    return $process.ExitCode
}

try {
    New-Item -ItemType Directory -Path $updateFolder -Force | Out-Null
    if ($Sha256 -notmatch '^[0-9a-fA-F]{64}$') { throw "the task gave no SHA-256 digest" }
    Copy-Item -LiteralPath $Package -Destination $copy -Force
    $actual = (Get-FileHash -LiteralPath $copy -Algorithm SHA256).Hash
    if ($actual -ne $Sha256) {
        throw "update package failed its SHA-256 check, not installed (expected $Sha256, got $actual)"
    }

    Invoke-SystemProgram "taskkill.exe" '/f /im "Corvell.exe"' | Out-Null
    Start-Sleep -Seconds 2
    $msiArguments = '/i "{0}" /qn /norestart /l*v "{1}"' -f $copy, $msiLog
    $exitCode = Invoke-SystemProgram "msiexec.exe" $msiArguments
    # 3010: installed, a restart completes it.
    if ($exitCode -eq 0 -or $exitCode -eq 3010) {
        Write-InstallLog "msiexec /i exit code $exitCode"
    } else {
        Write-InstallLog "ERROR: msiexec /i exit code $exitCode; see $msiLog"
    }
    Start-Sleep -Seconds 5
} catch {
    Write-InstallLog ("ERROR: " + $_.Exception.Message)
} finally {
    Remove-Item -LiteralPath $copy -Force -ErrorAction SilentlyContinue
}

# Corvell ended for the update (or was ended by it): start it again as the user, not elevated. A
# second one-shot task with limited rights does that; an elevated script cannot start a program
# at normal rights itself.
if (Test-Path -LiteralPath $program) {
    $relaunch = '/Create /TN "CV3Relaunch" /TR "\"{0}\"" /SC ONCE /ST 00:00 /RL LIMITED /F' -f $program
    if ((Invoke-SystemProgram "schtasks.exe" $relaunch) -eq 0) {
        Invoke-SystemProgram "schtasks.exe" '/Run /TN "CV3Relaunch"' | Out-Null
        Start-Sleep -Seconds 5
        Unregister-ScheduledTask -TaskName "CV3Relaunch" -Confirm:$false -ErrorAction SilentlyContinue
    } else {
        Write-InstallLog "ERROR: Corvell could not be started again; it starts at the next sign-in"
    }
} else {
    Write-InstallLog "ERROR: $program not found after install"
}
Unregister-ScheduledTask -TaskName "CV3Update" -Confirm:$false -ErrorAction SilentlyContinue
