; The Windows installer of vxprog: the programs in Program Files, a Start-menu folder and
; an uninstaller registered with Windows. scripts/package-windows runs makensis with
;   -DVERSION=x.y.z.w -DSTAGE=<folder with the files> -DWORK=<folder with the generated
;   lists of shortcuts and of the files to uninstall> -DOUTFILE=<installer path>
; and, to sign the uninstaller it writes, -DSIGN=<command that signs the file it is given>.
; A 64-bit installer for a 64-bit program (and one that runs where only 64-bit Windows
; programs run).
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!include FileFunc.nsh

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vxprog"

!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

Name "vxprog ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\vxprog"
InstallDirRegKey HKLM "Software\vxprog" "InstallDir"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "vxprog"
VIAddVersionKey "FileDescription" "Production flash programmer for VX73xx boards"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "vxprog developers"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 vxprog developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "vxprog"
  SetShellVarContext all
  ; An earlier installation, in this folder or another one, is removed first by its own
  ; uninstaller, run silently and in place so that it has finished before anything is
  ; copied: one copy and one uninstall entry remain. Like any uninstall it leaves the
  ; station's folder and the users' files alone. The default folder is the earlier one's
  ; (InstallDirRegKey); /D= or the directory page may choose another.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 "" no_earlier
  IfFileExists "$0\uninstall.exe" 0 no_earlier
  DetailPrint "Removing the earlier installation in $0"
  ClearErrors
  ExecWait '"$0\uninstall.exe" /S _?=$0' $1
  IfErrors earlier_failed
  StrCmp $1 0 0 earlier_failed
  ; An uninstaller run in place leaves itself and its folder.
  Delete "$0\uninstall.exe"
  RMDir "$0"
  Goto no_earlier
  earlier_failed:
  MessageBox MB_ICONSTOP "The earlier installation in $0 could not be removed (exit status $1); nothing was installed." /SD IDOK
  SetErrorLevel 2
  Quit
  no_earlier:
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\vxprog" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "vxprog"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "vxprog developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; The command line is always installed and carries the program's icon.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vxprog.exe,0"
  ; The README installed beside the programs is the help (there is no project web site).
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The station's folder (%ProgramData%\vxprog): its settings for every account
  ; (vxprog.ini, written by the administrator) and its one production record, which every
  ; local user may write; the files the programs make there inherit that right. By the
  ; group's well-known SID, whatever the language of Windows.
  CreateDirectory "$APPDATA\vxprog"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$APPDATA\vxprog" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0
  ; The size Settings > Apps shows: what is in the program's folder now, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  CreateDirectory "$SMPROGRAMS\vxprog"
  ; The shortcuts start in the Documents folder of whoever opens them (a relative
  ; --report x.csv lands there, not in Program Files): CreateShortcut takes $OUTDIR as the
  ; working folder, and the shell expands the variable when the shortcut is opened.
  StrCpy $OUTDIR "%USERPROFILE%\Documents"
  CreateShortcut "$SMPROGRAMS\vxprog\vxprog command prompt.lnk" "$SYSDIR\cmd.exe" '/k "$INSTDIR\vxprog.exe" --help' "$INSTDIR\vxprog.exe"
  !include /NONFATAL "${WORK}/shortcuts.nsh"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; Only what the installer put there: the station's folder with its records and settings,
  ; and the logs and settings in the users' folders, stay.
  !include /NONFATAL "${WORK}/uninstall-files.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\vxprog\*.lnk"
  RMDir "$SMPROGRAMS\vxprog"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\vxprog"
SectionEnd
