; The KAV setup program. Built by `make dist` (see installer/CMakeLists.txt), which stages the
; client's folder and passes STAGE (that folder), FILES (an include listing its files for the
; uninstaller) and OUT (the setup program to write).
;
; Silent use: KAV-setup.exe /S [/D=C:\Games\KAV]   and   uninstall.exe /S [/REMOVEDATA]
; KAV keeps its settings, contact list, logs and updates beside KAV.exe, so it is installed per
; user, into a folder the member can write without elevation (the user's local programs
; folder), never into Program Files, which a standard user cannot write under UAC.
; The uninstaller removes the program files it installed and keeps what the member made
; (KAV.ini, KAVPatch.ini, list.dat, q2serv.txt, the Data, Logs and Received Files folders)
; unless asked, once, after its confirmation page, to remove them too.
; The programs inside are the 64-bit build, so the setup program is 64-bit too.
Target amd64-unicode
!include "FileFunc.nsh"

Name "KAV"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\KAV"
RequestExecutionLevel user
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KAV"
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm "" "" un.AskAboutData
UninstPage instfiles

Section "KAV"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\KAV"
  CreateShortcut "$SMPROGRAMS\KAV\KAV.lnk" "$INSTDIR\KAV.exe" "" "$INSTDIR\KAV.exe" 0
  CreateShortcut "$SMPROGRAMS\KAV\Uninstall KAV.lnk" "$INSTDIR\uninstall.exe"
  ; The entry in the system's list of installed programs, for this user.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "KAV"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KAV.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  StrCpy $0 "keep"
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVEDATA" $2
  IfErrors +2
  StrCpy $0 "remove"
FunctionEnd

; Asked once, after the member confirmed the uninstall, never before.
Function un.AskAboutData
  StrCmp $0 "remove" done
  MessageBox MB_YESNO|MB_ICONQUESTION "Also remove your KAV settings, contact list, server list and message history?" IDNO done
  StrCpy $0 "remove"
  done:
FunctionEnd

Section "Uninstall"
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; What the patcher may leave behind when an update was interrupted.
  Delete "$INSTDIR\update.tmp"
  Delete "$INSTDIR\Patch.tmp"
  RMDir /r "$INSTDIR\update.stage"
  RMDir /r "$INSTDIR\patcher.stage"
  StrCmp $0 "remove" 0 keepdata
  Delete "$INSTDIR\KAV.ini"
  Delete "$INSTDIR\KAVPatch.ini"
  Delete "$INSTDIR\list.dat"
  Delete "$INSTDIR\q2serv.txt"
  Delete "$INSTDIR\update.journal.bad"
  RMDir /r "$INSTDIR\data"
  RMDir /r "$INSTDIR\Logs"
  RMDir /r "$INSTDIR\Received Files"
  keepdata:
  ; KAV makes these at start; empty, they are nobody's.
  RMDir "$INSTDIR\Logs"
  RMDir "$INSTDIR\Data"
  RMDir "$INSTDIR\Ads"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\KAV\KAV.lnk"
  Delete "$SMPROGRAMS\KAV\Uninstall KAV.lnk"
  RMDir "$SMPROGRAMS\KAV"
  RMDir "$INSTDIR"
SectionEnd
