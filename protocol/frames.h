#pragma once
// Command frames: "$", two upper-case hex digits of the command code,
// parameter text copied verbatim, "*". Parameters are wire bytes (already
// encoded from the operator's text); nothing is validated, padded, trimmed
// or case-changed.
#include <string>
#include <string_view>

namespace protocol {

std::string frame(std::string_view code, std::string_view params = {});

std::string statusFrame();                                                   // "$01*"
std::string serialFrame();                                                   // "$02*"
std::string uidFrame();                                                      // "$03*"
std::string cardTypeFrame();                                                 // "$04*"
std::string readBlockFrame(std::string_view block);                          // "$05"+block+"*"
std::string writeBlockFrame(std::string_view block, std::string_view data);  // "$06"+block+data+"*"
// Key type from the radio pair: "02" if key A is checked, then "03" if key B
// is checked (the second test wins); empty when neither is.
std::string keyTypeOf(bool keyAChecked, bool keyBChecked);
std::string authFrame(std::string_view block, std::string_view keyType);  // "$0A"+block+type+"*"
std::string loadKeyFrame(std::string_view key);                           // "$0C"+key+"*"
std::string autoModeFrame(bool on);  // "$1200*" on, "$1201*" off
std::string unlockFrame();           // "$13*"

}  // namespace protocol
