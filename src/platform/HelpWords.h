#pragma once
// The words the programs' help uses for this platform's own places and devices: where a
// user's files are kept, the station-wide settings file, the null device, a serial device
// and the USB cable libraries. One table per platform; the help texts are built from it.
namespace vxplatform {

struct HelpWords {
  const char* settingsFolder;           // the user's settings folder, as its variables name it
  const char* settingsFolderElse;       // the same when they are unset; null when there is no such form
  const char* logFolder;                // the user's folder of the diagnostics logs
  const char* logFolderElse;            //
  const char* dataFolder;               // the user's folder of the default record
  const char* dataFolderElse;           //
  const char* stationSettingsFile;      // the station-wide settings file
  const char* stationSettingsVariable;  // the environment variable that names another
  const char* stationDataFolder;        // the station's record folder, for every account
  const char* privateFileRule;          // what keeps a file that holds a key private
  const char* nullDevice;               // the file that discards what is written
  const char* serialDevice;             // an example of a serial device's name
  const char* usbDrivers;               // the values of --driver
  const char* usbDriversHelp;           // what --driver chooses, lines after the first indented by the caller
};

const HelpWords& PlatformHelpWords();

}  // namespace vxplatform
