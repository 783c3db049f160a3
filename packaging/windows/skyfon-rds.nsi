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

Function .onInit
  !insertmacro SKYFON_INIT
FunctionEnd

Function StartProgram2005
  Exec '"$INSTDIR\Skyfon_RDS_2005.exe"'
FunctionEnd

Function un.onInit
  !insertmacro SKYFON_INIT
FunctionEnd

Section "${PRODUCT}" SecMain
  SectionIn RO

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

  SetOutPath "$INSTDIR"
  File "/oname=Skyfon_RDS_2005.exe" "${PROGRAM_2005}"
  File "/oname=Skyfon_RDS_2006.exe" "${PROGRAM_2006}"
  File "/oname=Skyfon_RDS_2005.com" "${CONSOLE_2005}"
  File "/oname=Skyfon_RDS_2006.com" "${CONSOLE_2006}"
  File "/oname=LICENSE" "${LICENSE_FILE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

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

; Exactly what the installer put down, and folders only when they are empty. The settings key
; (HKLM\Software\Velmora\Skyfon ULTRA) and its values stay for a later installation. The
; autostart value that "Start with Windows" wrote goes when it names one of the programs removed
; here (it is the machine's, in the programs' registry view, so no other user keeps one); a value
; that names a program elsewhere (another installation) stays.
Section "Uninstall"
  ReadRegStr $0 HKLM "${RUN_KEY}" "${AUTOSTART_NAME}"
  ${If} $0 == "$INSTDIR\Skyfon_RDS_2005.exe"
  ${OrIf} $0 == '"$INSTDIR\Skyfon_RDS_2005.exe"'
  ${OrIf} $0 == "$INSTDIR\Skyfon_RDS_2006.exe"
  ${OrIf} $0 == '"$INSTDIR\Skyfon_RDS_2006.exe"'
    DeleteRegValue HKLM "${RUN_KEY}" "${AUTOSTART_NAME}"
  ${EndIf}
  Delete "$INSTDIR\Skyfon_RDS_2005.exe"
  Delete "$INSTDIR\Skyfon_RDS_2006.exe"
  Delete "$INSTDIR\Skyfon_RDS_2005.com"
  Delete "$INSTDIR\Skyfon_RDS_2006.com"
  Delete "$INSTDIR\LICENSE"
  Delete "${MENU_FOLDER}\${SHORTCUT_2005}"
  Delete "${MENU_FOLDER}\${SHORTCUT_2006}"
  RMDir "${MENU_FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd
