#pragma once

#include <cstdint>

#include "image/Text.h"

namespace flashweld {

// Window and application.
inline constexpr const char* kApplicationTitle = "[Flashweld 3.1.07]";
inline constexpr const char* kMainWindowCaption = "Flashweld 3.1.07";
inline constexpr const char* kModeCaption = "Mode: ST51XX_4MB (NET)";

// The copy that every start-up and Reset makes, both names followed by kExecutableSuffix.
inline constexpr const char* kProgramFileName = "Flashweld";
inline constexpr const char* kProgramCopyName = "Reflasher_STi51XX_4MB";

// Working files in the program directory.
inline constexpr const char* kMergedBinSuffix = "_MergeBin.bin";
inline constexpr const char* kWorkImageSuffix = "_MergeDld.bin";
inline constexpr const char* kEditNameSuffix = "_all";
inline constexpr const char* kDldToBinName = "Test_DldToBin.bin";
inline constexpr const char* kDefDldToBinName = "Test_DefDldToBin.bin";
inline constexpr const char* kKeyToBinName = "Test_KeyToBin.bin";
inline constexpr const char* kCompressedKeyName = "Test_Compress.bin";
inline constexpr const char* kMfgInfoName = "mfginfo.cfg";
inline constexpr const char* kPackerConfigName = "image.cfg";
// Held locked by the run that works in the program directory.
inline constexpr const char* kFolderLockName = "flashweld.lock";
inline constexpr const char* kLogoWorkingFiles[] = {"boot.bmp", "boot.m2v",  "menu.bmp",
                                                    "menu.m2v", "radio.bmp", "radio.m2v"};
// The normalised bitmaps alone, Boot, Menu and Radio: what a pending logo choice is held in.
inline constexpr const char* kLogoBitmapFiles[] = {"boot.bmp", "menu.bmp", "radio.bmp"};

// Open dialog settings: filter ("description|patterns") and title per command.
inline constexpr const char* kOpenImageFilter = "Open bin file(*.bin&*.dld)|*.bin;*.dld";
inline constexpr const char* kOpenImageTitle = "Open *.bin & *.dld file";
inline constexpr const char* kOpenLogoFilter = "Open file(*.jpg&*.bmp)|*.jpg;*.bmp";
inline constexpr const char* kOpenLogoTitle = "Open *.jpg & *.bmp file";
inline constexpr const char* kOpenBlockFilter = "Open bin file(*.bin&*.dld)|*.bin;*.dld";
inline constexpr const char* kOpenBlockTitle = "Open default dbase file *.bin & *.dld file";

// Message texts, exactly as the user sees them.
inline constexpr const char* kMsgSizeWrong = "Open File Error: size wrong!";
inline constexpr const char* kMsgPartitionNumberWrong = "Open File Error: partition number wrong!";
inline constexpr const char* kMsgDldToBinWrong = "Open File Error: dld to bin wrong!";
inline constexpr const char* kMsgOpenFileError = "Open File Error!";
inline constexpr const char* kMsgImageStructureWrong = "Open File Error: image structure wrong!";
inline constexpr const char* kMsgFileOvertop = "Open File Error: file overtop!";
inline constexpr const char* kMsgFileTypeWrong = "Open File Error: file type wrong!";
inline constexpr const char* kMsgPixelWrong = "Open File Error: File pixel wrong, pixel is 24!";
inline constexpr const char* kMsgFileOverflow = "The file is overflow!";
inline constexpr const char* kMsgNewFileOverflow = "The new file is overflow!";
inline constexpr const char* kMsgLogoSizeWrong = "The size of logo is disqualification!";
inline constexpr const char* kMsgTimeOut = "File Error: Time out!";
inline constexpr const char* kMsgSucceed = "Flashweld: Succeed...";
inline constexpr const char* kMsgCompressKeyFailed = "Flashweld: Compress key file failed...";
inline constexpr const char* kMsgReadDefaultFailed = "Flashweld: Read default file failed...";
inline constexpr const char* kMsgReadKeyFailed = "Flashweld: Read key file failed...";
inline constexpr const char* kMsgNameReserved =
    "Open File Error: the name is reserved for the program's working files!";
// Followed by a line that names the packer or its container and says what went wrong.
inline constexpr const char* kMsgPackerNotStarted = "Flashweld: Start packer failed...";
inline constexpr const char* kMsgPackFailed = "Flashweld: Pack file failed...";
// Followed by a line that names the program directory and says why it cannot be used.
inline constexpr const char* kMsgFolderInUse = "Flashweld: Program directory in use...";
// Followed by the names of the logos that were not stored.
inline constexpr const char* kMsgLogoNotStored = "Flashweld: Logo not stored: ";

// The packer's command text; the work image's file name follows as one enclosed argument.
inline constexpr const char* kPackerCommand = "/c imgpack.exe mfginfo.cfg image.cfg ";

}  // namespace flashweld
