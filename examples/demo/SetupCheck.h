// What the demo tells a user about a virtual setup when the virtual producer
// lists no camera or cannot open or stream one: the file it expected, found
// by the producer's own rules for the setup's layout (Files/VirtualSetup.h),
// and whether that file exists and parses, or which file of an open the
// calling user cannot write.
#pragma once

#include <string>
#include <vector>

namespace zt_demo {

struct CSetupFolders {
  std::string sCameraDir;
  std::string sGrabberDir;
};

// The base folders the virtual producer uses.
CSetupFolders DefaultSetupFolders();

// One line for each INI file: where it is expected and what is wrong with it,
// or what it lists.
std::vector<std::string> DescribeSetupIni(const CSetupFolders &folders);

// One line for each of a camera's folder, description and register files:
// where it is expected, and whether it exists and parses.
std::vector<std::string> DescribeCameraFiles(const CSetupFolders &folders, const std::string &sSerial,
                                             const std::string &sModel);

// The first file or folder that an open of the camera writes and the
// calling user cannot write; empty when the user may write them all.
std::string FirstUnwritableForOpen(const CSetupFolders &folders, const std::string &sSerial);

// The calling user's name (or "user <uid>").
std::string CallingUserName();

// "owned by <user>, mode <octal>" of the path (a link is not followed).
std::string DescribeOwner(const std::string &sPath);

}  // namespace zt_demo
