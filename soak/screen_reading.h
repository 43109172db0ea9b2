// The texts of the program's screens that the soak looks for.
#pragma once

#include <string_view>

namespace qm::soak {

inline constexpr std::string_view kMainTitle = "QM - 4620  Test and Alignment.    V3.1";
inline constexpr std::string_view kMenuTitles[] = {kMainTitle, "LOGON / SETUP / DEBUG",
                                                   "ADJUST FREQUENCIES", "ADJUST IF AND S-METER",
                                                   "RF STAGE CHECK"};
inline constexpr std::string_view kReceiverType = "Receiver type : ";
inline constexpr std::string_view kSaving = "Saving values in receiver memory ...";
inline constexpr int kEndProgramItem = 10;
inline constexpr int kInformationItem = 9;

}  // namespace qm::soak
