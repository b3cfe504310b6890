// The discovered settings of the installation.
#pragma once

#include <cstdint>
#include <string>

// SetDefaultDatabaseSettings leaves SvcStatus, FBClient and Interval as they are.
struct TDatabazeSetup {
  bool SvcStatus = false;
  std::string FBClient;
  std::int32_t Interval = 0;
  std::string Host;
  std::int32_t Port = 0;
  std::string UserName;
  std::string Password;
  std::string Charset;
  std::string Protocol;
  std::string Adresar;
  std::string Soubor;
};

// Discovery sets the four flags through the member pointers in kProducts; an empty SSLPath means
// no folder was found.
struct TNastaveni {
  TDatabazeSetup Databaze;
  bool ROServer = false;
  bool RUVDravel = false;
  bool RUVSulmo = false;
  bool RUVKestra = false;
  std::string SSLPath;
};
