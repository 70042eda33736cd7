; The Flashweld installer. It installs for the user alone, with no administrator rights, into
; %LOCALAPPDATA%\Programs\Flashweld. The installed programs work in %LOCALAPPDATA%\Flashweld,
; never in their own folder, which the mark flashweld.installed tells them. /S installs
; silently, and the uninstaller's /S removes silently.
; makensis gets VERSION, VERSION_QUAD, BIN_DIR, DATA_DIR, ICON_FILE and OUT_FILE from the build.
; The programs are 64-bit, and so is the installer: a system that runs them runs it, and Wine
; without its 32-bit half does too.
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Flashweld"

Name "Flashweld"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Flashweld"
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "Flashweld"
VIAddVersionKey "CompanyName" "Flashweld developers"
VIAddVersionKey "FileDescription" "Flashweld setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 Flashweld developers"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Flashweld.exe"
!insertmacro MUI_PAGE_LICENSE "${DATA_DIR}/LICENCE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; One list of what is installed, so the uninstaller removes exactly that: the folder keeps the
; user's own files (images, pictures, merges) and the uninstaller never deletes them.
!macro InstalledFiles Action
  !insertmacro ${Action} "${BIN_DIR}" "Flashweld.exe"
  !insertmacro ${Action} "${BIN_DIR}" "flashweld-cli.exe"
  !insertmacro ${Action} "${BIN_DIR}" "imgpack.exe"
  !insertmacro ${Action} "${BIN_DIR}" "stillconv.exe"
  !insertmacro ${Action} "${BIN_DIR}" "libflashweld-stillpreview.dll"
  !insertmacro ${Action} "${BIN_DIR}" "image.cfg"
  !insertmacro ${Action} "${BIN_DIR}" "default.cfg"
  !insertmacro ${Action} "${BIN_DIR}" "key.cfg"
  !insertmacro ${Action} "${DATA_DIR}" "README.txt"
  !insertmacro ${Action} "${DATA_DIR}" "LICENCE.txt"
!macroend
!macro Install Folder Name
  File "${Folder}/${Name}"
!macroend
!macro Remove Folder Name
  Delete "$INSTDIR\${Name}"
!macroend

Section "Flashweld"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro InstalledFiles Install
  ; The mark of an installation names the folder, so that the programs here keep their outputs
  ; and working files out of it; a copy moved elsewhere, or the zip's, has no mark of its own.
  FileOpen $0 "$INSTDIR\flashweld.installed" w
  FileWriteUTF16LE /BOM $0 "$INSTDIR"
  FileClose $0
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Flashweld.lnk" "$INSTDIR\Flashweld.exe" "" "$INSTDIR\Flashweld.exe" 0
  CreateShortcut "$SMPROGRAMS\Flashweld Batch.lnk" "$INSTDIR\Flashweld.exe" "--batch" \
    "$INSTDIR\Flashweld.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Flashweld"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Flashweld developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Flashweld.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro InstalledFiles Remove
  Delete "$INSTDIR\flashweld.installed"
  ; What the window itself leaves in its folder: the copy of itself it makes at every start and
  ; the lock of its run.
  Delete "$INSTDIR\Reflasher_STi51XX_4MB.exe"
  Delete "$INSTDIR\flashweld.lock"
  Delete "$INSTDIR\Uninstall.exe"
  ; Removed only when empty: the user's files stay, and so does their folder.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Flashweld.lnk"
  Delete "$SMPROGRAMS\Flashweld Batch.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
