#pragma once
#include <string>

// The operator's choices, kept in one INI file that both programs share: the file named by
// a --settings option; else "VX734xProgramer.ini" beside the executable when it exists and
// can be written (a station set up that way keeps it); else the per-user file
// $XDG_CONFIG_HOME/vxprog/vxprog.ini (~/.config/vxprog/vxprog.ini without XDG_CONFIG_HOME).
// Every read and write goes straight to the file (nothing is cached, nothing is saved at
// exit).
//
// Under that file lies the station-wide file (/etc/vxprog/vxprog.ini on Linux,
// %ProgramData%\vxprog\vxprog.ini on Windows, or the file named by the environment
// variable CFG_STATION_FILE_VARIABLE; set and empty: none), read-only: a key
// that the operator's file does not hold is read from it, so that one Database, OnResult
// and Station serve every account of a line PC. Nothing is ever written into it.
//
// Sections are named by a small index: CFG_GLOBAL selects "Config", any other index n
// selects "Config_n" (port row n + 1's check state and recent file n + 1 share it).

constexpr int CFG_GLOBAL = 255;
constexpr int CFG_STRING_SIZE = 256;  // a text value holds at most 255 characters

constexpr const char* CFG_FILE_NAME = "VX734xProgramer.ini";  // beside the executable
constexpr const char* CFG_USER_FILE_NAME = "vxprog.ini";      // in the per-user folder

constexpr const char* CFG_STATION_FILE_VARIABLE = "VXPROG_STATION_SETTINGS";

// The station-wide file in force; empty when there is none.
std::string Cfg_StationPath();

// The file a key's value comes from: the operator's file when it holds the key, else the
// station-wide file when that does, else empty.
std::string Cfg_SourceOf(int index, const char* key);

// Builds the default path (Cfg_ChoosePath of the executable's directory). A path set with
// Cfg_SetPath before is kept.
void Cfg_InitPath();

// The default settings file for an executable in the given directory: the file beside it
// when that exists and is writable, else the per-user file (beside it again when neither
// XDG_CONFIG_HOME nor HOME is an absolute path).
std::string Cfg_ChoosePath(const std::string& executableDirectory);

// Uses the given file instead of the one beside the executable (the --settings option).
// Later Cfg_InitPath calls keep it. An empty path or nullptr forgets it (the next
// Cfg_InitPath builds the default again).
void Cfg_SetPath(const char* path);

// The path in use; empty until Cfg_InitPath or Cfg_SetPath has run.
std::string Cfg_GetPath();

// The name of the section of an index: "Config" or "Config_%d".
std::string Cfg_SectionName(int index);

// The integer under key (from the file Cfg_SourceOf names), or defaultValue when the
// files, section or key are missing.
int Cfg_ReadInt(int index, const char* key, int defaultValue);

// Writes value as decimal text under key. False when the file could not be written (the
// reason is then in Cfg_LastWriteError); a front end shows that to the operator.
bool Cfg_WriteInt(int index, const char* key, int value);

// Copies the key's text, or defaultValue when it is missing, into buffer (CFG_STRING_SIZE
// bytes: at most 255 characters and a terminating zero; longer texts are cut).
void Cfg_ReadString(int index, const char* key, const char* defaultValue, char* buffer);

// Writes text under key; false as for Cfg_WriteInt.
bool Cfg_WriteString(int index, const char* key, const char* text);

// Why the last failed write failed (for the operator); empty before any failure.
std::string Cfg_LastWriteError();
