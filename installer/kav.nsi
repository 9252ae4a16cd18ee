; The KAV setup program. Built by `make dist` (see installer/CMakeLists.txt), which stages the
; client's folder and passes STAGE (that folder), FILES (an include listing its files for the
; uninstaller) and OUT (the setup program to write).
;
; Silent use: KAV-setup.exe /S /D=C:\Games\KAV   and   uninstall.exe /S [/REMOVEDATA]
; The uninstaller removes the program files it installed and keeps the member's data (KAV.ini,
; KAVPatch.ini, list.dat, the data folder) unless asked to remove them too.
; The programs inside are the 64-bit build, so the setup program is 64-bit too.
Target amd64-unicode
!include "FileFunc.nsh"

Name "KAV"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\KAV"
RequestExecutionLevel user
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "KAV"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\KAV"
  CreateShortcut "$SMPROGRAMS\KAV\KAV.lnk" "$INSTDIR\KAV.exe" "" "$INSTDIR\KAV.exe" 0
  CreateShortcut "$SMPROGRAMS\KAV\Uninstall KAV.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

Function un.onInit
  StrCpy $0 "keep"
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVEDATA" $2
  IfErrors +2
  StrCpy $0 "remove"
  IfSilent done
  StrCmp $0 "remove" done
  MessageBox MB_YESNO|MB_ICONQUESTION "Also remove your KAV settings, contact list and message history?" IDNO done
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
  RMDir /r "$INSTDIR\data"
  keepdata:
  Delete "$SMPROGRAMS\KAV\KAV.lnk"
  Delete "$SMPROGRAMS\KAV\Uninstall KAV.lnk"
  RMDir "$SMPROGRAMS\KAV"
  RMDir "$INSTDIR"
SectionEnd
