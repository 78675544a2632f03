; The installer of the Windows program: per-user (no administrator), into
; %LOCALAPPDATA%\Programs\Vimbrel, with a Start-menu shortcut and an
; uninstaller registered under the user's Add/Remove Programs.
; Built by scripts/build-windows-packages.sh:
;   makensis -DVERSION=0.1 -DVERSION4=0.1.0.0 -DSTAGE=folder -DICON=vimbrel.ico
;            -DPUBLISHER="..." -DCOPYRIGHT="..." -DOUTFILE=setup.exe dist/windows/vimbrel.nsi
; STAGE holds the files installed: vimbrel.exe, LICENSE.txt,
; DATA-ATTRIBUTION.txt, README.txt. TARGET: x86-unicode (the default), or
; amd64-unicode for the 64-bit twin the tests run where wine32 cannot.

!ifdef TARGET
  Target "${TARGET}"
!endif

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vimbrel"

Name "Vimbrel"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vimbrel"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "Vimbrel"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Vimbrel ${VERSION} installer"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vimbrel.exe"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The pages in the user's own language where it is one of these.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

; The program's own floor (its PE header names Windows 7): an older Windows is
; told so before anything is installed.
LangString NeedsWindows7 ${LANG_ENGLISH} "Vimbrel needs Windows 7 SP1 or later."
LangString NeedsWindows7 ${LANG_JAPANESE} "Vimbrel には Windows 7 SP1 以降が必要です。"
Function .onInit
  StrCpy $0 ok
  ${IfNot} ${AtLeastWin7}
    StrCpy $0 old
  ${ElseIf} ${IsWin7}
  ${AndIfNot} ${AtLeastServicePack} 1
    StrCpy $0 old
  ${EndIf}
  ${If} $0 == old
    MessageBox MB_ICONSTOP "$(NeedsWindows7)" /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

; The installed files, one list for installing and removing.
!macro InstalledFiles Do
  !insertmacro ${Do} "vimbrel.exe"
  !insertmacro ${Do} "LICENSE.txt"
  !insertmacro ${Do} "DATA-ATTRIBUTION.txt"
  !insertmacro ${Do} "README.txt"
!macroend
!macro Install Name
  File "${STAGE}\${Name}"
!macroend
!macro Remove Name
  Delete "$INSTDIR\${Name}"
!macroend

Section "Vimbrel"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro InstalledFiles Install
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Vimbrel.lnk" "$INSTDIR\vimbrel.exe" "" "$INSTDIR\vimbrel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vimbrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vimbrel.exe,0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Removes what the installer made and the two working files the program
; rewrites beside itself on every lookup; the folder goes only when nothing
; else is left in it (bitmaps the user saved there stay), and the working
; folder %LOCALAPPDATA%\vimbrel\ is the user's and is not touched.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro InstalledFiles Remove
  Delete "$INSTDIR\default.htm"
  Delete "$INSTDIR\data.gif"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Vimbrel.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
