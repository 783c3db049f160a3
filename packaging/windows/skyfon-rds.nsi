; The Windows installer of both programs (NSIS 3, Unicode).
;
; Shows the licence (LICENSE, the GNU GPL version 3) first. Installs Skyfon_RDS_2005.exe,
; Skyfon_RDS_2006.exe, their console companions Skyfon_RDS_2005.com and Skyfon_RDS_2006.com (which
; cmd runs for the bare name, so that a command's answer reaches the console) and LICENSE into one
; folder under Program Files, a start-menu folder with
; one shortcut per program, an uninstaller and its entry in "Apps and Features"; opens the
; programs' machine settings key to standard users with the permission step (skyfon_key_access.exe
; grant, run from the installer's temporary folder, not installed). The uninstaller removes
; exactly what was installed and leaves the settings key and its values.
;
; A running copy of a program or companion of the installation (found by its program file's full
; name among the machine's processes) keeps both from changing anything: with pages, a box names
; it and offers to close it (its windows are asked to close, as their close button does) or to
; look again once the user has closed it; silent (/S), they end with exit code 32 (the code of a
; file in use) before anything is changed. A file that cannot be written or removed all the same
; ends them with exit code 5 and says which; the uninstaller then keeps its entry and itself, so
; that it can be run again.
;
; The program folder can be put on the user's PATH (HKCU\Environment): a choice of the components
; page, off unless chosen, or /PATH on the command line (also with /S). The uninstaller takes it
; off again when this installation put it there.
;
;   makensis -DARCH=x86|amd64 -DVERSION=3.0.0 -DPROGRAM_2005=<file> -DPROGRAM_2006=<file>
;            -DCONSOLE_2005=<file> -DCONSOLE_2006=<file>
;            -DKEY_ACCESS_TOOL=<file> -DLICENSE_FILE=<file> [-DOUTFILE=<file>] [-DICON=<file.ico>]
;            skyfon-rds.nsi
;
; makensis reads relative file names from this script's folder, or with -NOCD from the current one.
; ARCH=x86 is the product: 32-bit programs into $PROGRAMFILES32, the registry's 32-bit view.
; ARCH=amd64 is the 64-bit test vehicle of the Windows code: 64-bit programs into
; $PROGRAMFILES64, the 64-bit view. The permission step is built for the same target as the
; programs, so it opens the key in the view the programs use. The CMake target skyfon_installer
; passes all of these. Silent install and uninstall: /S.
;
; Exit codes: 0 done; 1 cancelled; 2 the permission step failed (nothing installed); 5 a file
; could not be written or removed; 32 a copy of a program runs (nothing changed); 740 not an
; administrator.

!ifndef ARCH | VERSION | PROGRAM_2005 | PROGRAM_2006 | CONSOLE_2005 | CONSOLE_2006 | KEY_ACCESS_TOOL | LICENSE_FILE
  !error "Define ARCH, VERSION, PROGRAM_2005, PROGRAM_2006, CONSOLE_2005, CONSOLE_2006, KEY_ACCESS_TOOL and LICENSE_FILE (see the head of this file)"
!endif

!if "${ARCH}" == "amd64"
  Target amd64-unicode
  !define FLAVOUR "win64-test"
!else if "${ARCH}" == "x86"
  Target x86-unicode
  !define FLAVOUR "win32"
!else
  !error "ARCH must be x86 or amd64, not '${ARCH}'"
!endif
Unicode true

!ifndef OUTFILE
  !define OUTFILE "Skyfon_RDS-${VERSION}-${FLAVOUR}-setup.exe"
!endif
; The program icon, once the sources have one; the installer builds without it.
!ifndef ICON
  !if /FileExists "${__FILEDIR__}/../../ui/main/skyfon.ico"
    !define ICON "${__FILEDIR__}/../../ui/main/skyfon.ico"
  !endif
!endif

!define PRODUCT "Skyfon RDS"
!define PUBLISHER "Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Skyfon RDS"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"
!define SHORTCUT_2005 "${PRODUCT} - 2005 card.lnk"
!define SHORTCUT_2006 "${PRODUCT} - 2006 and later cards.lnk"
!define UNINSTALLER "Uninstall.exe"
; "Start with Windows" in the programs: a value of the machine's autostart list.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define AUTOSTART_NAME "Skyfon ULTRA 3.0"
; The user's environment, whose Path the PATH choice extends; the uninstall entry's value that
; says this installation did.
!define ENVIRONMENT_KEY "Environment"
!define ADDED_TO_PATH "AddedToPath"
!define EXIT_FILE_ERROR 5  ; ERROR_ACCESS_DENIED
!define EXIT_RUNNING 32    ; ERROR_SHARING_VIOLATION

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
ManifestSupportedOS all
SetCompressor /SOLID lzma
!if "${ARCH}" == "amd64"
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES32\${PRODUCT}"
!endif
; An update goes where the earlier version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
; The welcome page names what is installed and what is not (the card's driver comes with the card).
!define MUI_WELCOMEPAGE_TITLE "Welcome to ${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs the control programs of the Skyfon FM transmitter card: one for the 2005 card and one for 2006 and later cards, with their start-menu shortcuts.$\r$\n$\r$\nThe card's kernel driver is not part of it; it comes with the card.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
; The licence page: the GPL asks for no acceptance to install or run the programs, so the page
; informs and its button is Next, not "I Agree".
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "${PRODUCT} is free software under the GNU General Public License."
!define MUI_LICENSEPAGE_TEXT_TOP "GNU General Public License, version 3 or (at your option) any later version:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "You need not accept this licence to install or run ${PRODUCT}; it says what you may do when you copy, change or pass on the programs. The text is installed with them (LICENSE)."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The finish page offers to start the program of the user's card; neither is started unasked.
!define MUI_FINISHPAGE_RUN "$INSTDIR\Skyfon_RDS_2006.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Skyfon RDS for 2006 and later cards"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start Skyfon RDS for the 2005 card"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION StartProgram2005
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Both the installer and the uninstaller: machine-wide start menu, the programs' registry view,
; and administrators only (the permission step and Program Files need it).
!macro SKYFON_INIT
  SetShellVarContext all
  !if "${ARCH}" == "amd64"
    SetRegView 64
  !else
    SetRegView 32
  !endif
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} can only be installed and removed by an administrator." /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Var Running      ; the running copies found, one a line
Var PathValue      ; the user's Path as stored (unexpanded)
Var PathState      ; "absent", "REG_SZ", "REG_EXPAND_SZ", or "too long" (not read)
Var PathHadFolder  ; 1 when PathWithoutFolder took an entry out
Var PathRest       ; the Path without the program folder's entries
Var CloseThem    ; "close": RunningCopies asks the copies it finds to close

; The processes whose program file is one of the installation's: their names and process ids to
; $Running (empty when there are none); with $CloseThem "close", each of their top-level windows
; of the toolkit gets WM_CLOSE, as from its close button. The process list comes from
; EnumProcesses, each file name from QueryFullProcessImageNameW (the access that needs is granted
; to an administrator for every process).
!macro SKYFON_RUNNING_FUNCTIONS un
Function ${un}RunningCopies
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  StrCpy $Running ""
  System::Alloc 65536
  Pop $1
  System::Call 'psapi::EnumProcesses(p r1, i 65536, *i 0 r2) i .r0'
  ${If} $0 = 0
    StrCpy $2 0
  ${EndIf}
  IntOp $2 $2 / 4
  StrCpy $3 0
  ${DoWhile} $3 < $2
    IntOp $4 $3 * 4
    IntPtrOp $4 $1 + $4
    System::Call '*$4(i .r5)'
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r5) p .r6'
    ${If} $6 P<> 0
      StrCpy $7 ${NSIS_MAX_STRLEN}
      System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r8, *i r7 r7) i .r0'
      System::Call 'kernel32::CloseHandle(p r6)'
      ${If} $0 <> 0
        ${If} $8 == "$INSTDIR\Skyfon_RDS_2005.exe"
        ${OrIf} $8 == "$INSTDIR\Skyfon_RDS_2006.exe"
        ${OrIf} $8 == "$INSTDIR\Skyfon_RDS_2005.com"
        ${OrIf} $8 == "$INSTDIR\Skyfon_RDS_2006.com"
          StrCpy $Running "$Running$\r$\n    $8 (process $5)"
          ${If} $CloseThem == "close"
            Push $5
            Call ${un}CloseWindowsOf
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  System::Free $1
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; WM_CLOSE to the toolkit's top-level windows of the process on the stack: their class is "Qt",
; the toolkit's version digits (none, "5", "5158"...), then "QWindow..."; its helper windows of
; other classes are left alone.
Function ${un}CloseWindowsOf
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $1 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p r1, p 0, p 0) p .r1'
    ${If} $1 P= 0
      ${ExitDo}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i 0 r2)'
    ${If} $2 = $0
      System::Call 'user32::GetClassNameW(p r1, w .r3, i 256) i'
      StrCpy $4 $3 2
      ${If} $4 S== "Qt"
        ; "QWindow" after the digits (at most eight)
        StrCpy $4 2
        ${DoWhile} $4 <= 10
          StrCpy $5 $3 7 $4
          ${If} $5 S== "QWindow"
            System::Call 'user32::PostMessageW(p r1, i 0x0010, p 0, p 0) i'  ; WM_CLOSE
            ${ExitDo}
          ${EndIf}
          IntOp $4 $4 + 1
        ${Loop}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Goes on once no copy runs. Silent: exit code 32 when one does. With pages: a box names the
; copies; Yes closes them (and waits up to 30 s for them to end), No looks again, Cancel ends with
; exit code 1. Before anything is changed.
Function ${un}NoRunningCopy
  StrCpy $CloseThem ""
  ${Do}
    Call ${un}RunningCopies
    ${If} $Running == ""
      ${ExitDo}
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
    !if "${un}" == "un."
      !define /redef SKYFON_DOER "The uninstaller"
      !define /redef SKYFON_CANCEL "end the uninstaller; nothing has been removed."
    !else
      !define /redef SKYFON_DOER "Setup"
      !define /redef SKYFON_CANCEL "end setup; nothing has been changed."
    !endif
    MessageBox MB_YESNOCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running:$Running$\r$\n$\r$\n${SKYFON_DOER} can only go on once it has ended.$\r$\n$\r$\nYes: close it now (as its window's close button does).$\r$\nNo: look again, once you have closed it yourself.$\r$\nCancel: ${SKYFON_CANCEL}" IDYES close IDNO again
    SetErrorLevel 1
    Quit
    close:
      StrCpy $CloseThem "close"
      Call ${un}RunningCopies
      StrCpy $CloseThem ""
      ; Until they have ended, for at most 30 s.
      StrCpy $0 0
      ${DoWhile} $0 < 60
        Sleep 500
        Call ${un}RunningCopies
        ${If} $Running == ""
          ${ExitDo}
        ${EndIf}
        IntOp $0 $0 + 1
      ${Loop}
    again:
  ${Loop}
FunctionEnd
!macroend
!insertmacro SKYFON_RUNNING_FUNCTIONS ""
!insertmacro SKYFON_RUNNING_FUNCTIONS "un."

Function StartProgram2005
  Exec '"$INSTDIR\Skyfon_RDS_2005.exe"'
FunctionEnd

Section "${PRODUCT}" SecMain
  SectionIn RO
  ; A copy started while the pages were shown.
  Call NoRunningCopy

  ; The permission step first: when it fails, nothing has been installed yet.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\skyfon_key_access.exe" "${KEY_ACCESS_TOOL}"
  DetailPrint "Opening the settings key to the Users group"
  nsExec::ExecToStack '"$PLUGINSDIR\skyfon_key_access.exe" grant'
  Pop $0 ; exit code, or "error" when it could not start
  Pop $1 ; what it printed
  DetailPrint "$1"
  ${If} $0 != 0
    MessageBox MB_ICONSTOP|MB_OK "Setup could not give the Users group access to the settings key (exit code $0):$\r$\n$\r$\n$1$\r$\nNothing was installed." /SD IDOK
    SetErrorLevel 2
    Abort "The settings key could not be opened to the Users group."
  ${EndIf}

  ; A file that cannot be written (silent: skipped with the error flag set) fails the install.
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=Skyfon_RDS_2005.exe" "${PROGRAM_2005}"
  File "/oname=Skyfon_RDS_2006.exe" "${PROGRAM_2006}"
  File "/oname=Skyfon_RDS_2005.com" "${CONSOLE_2005}"
  File "/oname=Skyfon_RDS_2006.com" "${CONSOLE_2006}"
  File "/oname=LICENSE" "${LICENSE_FILE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "Setup could not write every file of ${PRODUCT} into $INSTDIR (is a program of it running?). Close the programs and run setup again." /SD IDOK
    SetErrorLevel ${EXIT_FILE_ERROR}
    Abort "Not every file could be written."
  ${EndIf}

  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\${SHORTCUT_2005}" "$INSTDIR\Skyfon_RDS_2005.exe" "" \
                 "$INSTDIR\Skyfon_RDS_2005.exe" 0 SW_SHOWNORMAL "" "Skyfon RDS for the 2005 card"
  CreateShortcut "${MENU_FOLDER}\${SHORTCUT_2006}" "$INSTDIR\Skyfon_RDS_2006.exe" "" \
                 "$INSTDIR\Skyfon_RDS_2006.exe" 0 SW_SHOWNORMAL "" "Skyfon RDS for 2006 and later cards"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Skyfon_RDS_2006.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The user's Path gets the folder at its end, once; its type (REG_EXPAND_SZ or REG_SZ) and its
; other entries stay. A Path too long to be read here whole is not touched (the details say so).
Section /o "Put the program folder on my PATH (commands from any prompt)" SecPath
  Call PathRead
  ${If} $PathState == "too long"
    DetailPrint "Your PATH is too long to be changed here: add $INSTDIR to it by hand."
  ${Else}
    Call PathWithoutFolder
    ${If} $PathHadFolder == 1
      DetailPrint "$INSTDIR is on your PATH already."
    ${Else}
      StrCpy $0 $PathValue
      ${If} $0 == ""
        StrCpy $0 "$INSTDIR"
      ${Else}
        StrCpy $1 $0 1 -1
        ${If} $1 == ";"
          StrCpy $0 "$0$INSTDIR"
        ${Else}
          StrCpy $0 "$0;$INSTDIR"
        ${EndIf}
      ${EndIf}
      ${If} $PathState == "REG_SZ"
        WriteRegStr HKCU "${ENVIRONMENT_KEY}" "Path" $0
      ${Else}
        WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" $0
      ${EndIf}
      WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${ADDED_TO_PATH}" 1
      DetailPrint "$INSTDIR put on your PATH (prompts opened from now on find the programs)."
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}
SectionEnd

Function .onInit
  !insertmacro SKYFON_INIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
  Call NoRunningCopy
FunctionEnd

Function un.onInit
  !insertmacro SKYFON_INIT
  Call un.NoRunningCopy
FunctionEnd

; The user's Path into $PathValue and $PathState. Its type and size come from RegQueryValueExW;
; a value longer than a string of this installer is never read, so never written back cut.
!macro SKYFON_PATH_FUNCTIONS un
Function ${un}PathRead
  StrCpy $PathValue ""
  StrCpy $PathState "absent"
  ; HKEY_CURRENT_USER (sign-extended, as Windows defines it), KEY_READ
  System::Call 'advapi32::RegOpenKeyExW(p -2147483647, w "${ENVIRONMENT_KEY}", i 0, i 0x20019, *p 0 r9) i .r0'
  ${If} $0 = 0
    System::Call 'advapi32::RegQueryValueExW(p r9, w "Path", p 0, *i 0 r7, p 0, *i 0 r8) i .r0'
    System::Call 'advapi32::RegCloseKey(p r9)'
    ${If} $0 = 0
      IntOp $8 $8 / 2
      ${If} $8 >= ${NSIS_MAX_STRLEN}
        StrCpy $PathState "too long"
      ${ElseIf} $7 = 1
        StrCpy $PathState "REG_SZ"
      ${ElseIf} $7 = 2
        StrCpy $PathState "REG_EXPAND_SZ"
      ${Else}
        StrCpy $PathState "too long"  ; not a text: left alone as well
      ${EndIf}
      ${If} $PathState != "too long"
        ReadRegStr $PathValue HKCU "${ENVIRONMENT_KEY}" "Path"
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; $PathValue without the entries that name the program folder (with or without a final
; backslash) into $PathRest, and $PathHadFolder. Other entries, empty ones included, stay as they
; were, in their order.
Function ${un}PathWithoutFolder
  StrCpy $PathRest ""
  StrCpy $PathHadFolder 0
  StrCpy $7 0          ; whether $PathRest has an entry yet
  StrLen $4 $PathValue
  StrCpy $6 0          ; start of the entry
  StrCpy $3 0          ; index
  ${If} $4 = 0
    Return
  ${EndIf}
  ${Do}
    ${If} $3 < $4
      StrCpy $5 $PathValue 1 $3
    ${Else}
      StrCpy $5 ";"
    ${EndIf}
    ${If} $5 == ";"
      IntOp $5 $3 - $6
      StrCpy $5 $PathValue $5 $6
      ${If} $5 == "$INSTDIR"
      ${OrIf} $5 == "$INSTDIR\"
        StrCpy $PathHadFolder 1
      ${ElseIf} $7 = 0
        StrCpy $PathRest $5
        StrCpy $7 1
      ${Else}
        StrCpy $PathRest "$PathRest;$5"
      ${EndIf}
      IntOp $6 $3 + 1
    ${EndIf}
    IntOp $3 $3 + 1
    ${If} $3 > $4
      ${ExitDo}
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro SKYFON_PATH_FUNCTIONS ""
!insertmacro SKYFON_PATH_FUNCTIONS "un."

; Exactly what the installer put down, and folders only when they are empty. The settings key
; (HKLM\Software\Velmora\Skyfon ULTRA) and its values stay for a later installation. The
; autostart value that "Start with Windows" wrote goes when it names one of the programs removed
; here (it is the machine's, in the programs' registry view, so no other user keeps one); a value
; that names a program elsewhere (another installation) stays. The program folder leaves the
; user's Path when this installation put it there. The files go first: when one of them stays
; (a copy started meanwhile), the uninstall fails (exit code 5) and keeps its entry, its
; shortcuts and itself, so that it can be run again.
Section "Uninstall"
  Call un.NoRunningCopy
  ClearErrors
  Delete "$INSTDIR\Skyfon_RDS_2005.exe"
  Delete "$INSTDIR\Skyfon_RDS_2006.exe"
  Delete "$INSTDIR\Skyfon_RDS_2005.com"
  Delete "$INSTDIR\Skyfon_RDS_2006.com"
  Delete "$INSTDIR\LICENSE"
  ${If} ${Errors}
  ${OrIf} ${FileExists} "$INSTDIR\Skyfon_RDS_2005.exe"
  ${OrIf} ${FileExists} "$INSTDIR\Skyfon_RDS_2006.exe"
  ${OrIf} ${FileExists} "$INSTDIR\Skyfon_RDS_2005.com"
  ${OrIf} ${FileExists} "$INSTDIR\Skyfon_RDS_2006.com"
    MessageBox MB_ICONSTOP|MB_OK "Not every file of ${PRODUCT} in $INSTDIR could be removed (is a program of it running?). Close the programs and run the uninstaller again." /SD IDOK
    SetErrorLevel ${EXIT_FILE_ERROR}
    Abort "Not every file could be removed."
  ${EndIf}

  ReadRegStr $0 HKLM "${RUN_KEY}" "${AUTOSTART_NAME}"
  ${If} $0 == "$INSTDIR\Skyfon_RDS_2005.exe"
  ${OrIf} $0 == '"$INSTDIR\Skyfon_RDS_2005.exe"'
  ${OrIf} $0 == "$INSTDIR\Skyfon_RDS_2006.exe"
  ${OrIf} $0 == '"$INSTDIR\Skyfon_RDS_2006.exe"'
    DeleteRegValue HKLM "${RUN_KEY}" "${AUTOSTART_NAME}"
  ${EndIf}
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${ADDED_TO_PATH}"
  ${If} $0 = 1
    Call un.PathRead
    ${If} $PathState == "REG_SZ"
    ${OrIf} $PathState == "REG_EXPAND_SZ"
      Call un.PathWithoutFolder
      ${If} $PathHadFolder = 1
        ${If} $PathRest == ""
          DeleteRegValue HKCU "${ENVIRONMENT_KEY}" "Path"
        ${ElseIf} $PathState == "REG_SZ"
          WriteRegStr HKCU "${ENVIRONMENT_KEY}" "Path" $PathRest
        ${Else}
          WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" $PathRest
        ${EndIf}
        DetailPrint "$INSTDIR taken off your PATH."
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
      ${EndIf}
    ${ElseIf} $PathState == "too long"
      DetailPrint "Your PATH is too long to be changed here: take $INSTDIR off it by hand."
    ${EndIf}
  ${EndIf}
  Delete "${MENU_FOLDER}\${SHORTCUT_2005}"
  Delete "${MENU_FOLDER}\${SHORTCUT_2006}"
  RMDir "${MENU_FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd
