/*
 * Builds the reader's command frames as text. frame wraps a two-character code and its parameter
 * text in "$" and "*", and each named helper fixes the code and joins its parameters in order,
 * with no separator, before wrapping them. Nothing is checked or converted, so the parameter text
 * reaches the wire exactly as the caller passed it.
 */
#include "protocol/frames.h"

namespace protocol {

std::string frame(std::string_view code, std::string_view params) {
  std::string out;
  // Two extra characters for the marks, so one allocation suffices: code "05" with block "04"
  // reserves 6 for "$0504*".
  out.reserve(code.size() + params.size() + 2);
  out += '$';
  out += code;
  out += params;
  out += '*';
  return out;
}

std::string statusFrame() {
  return frame("01");
}
std::string serialFrame() {
  return frame("02");
}
std::string uidFrame() {
  return frame("03");
}
std::string cardTypeFrame() {
  return frame("04");
}

std::string readBlockFrame(std::string_view block) {
  return frame("05", block);
}

std::string writeBlockFrame(std::string_view block, std::string_view data) {
  // Block and data are joined without a separator, so the reader can only tell them apart by their
  // lengths.
  std::string params;
  params.reserve(block.size() + data.size());
  params += block;
  params += data;
  return frame("06", params);
}

std::string keyTypeOf(bool keyAChecked, bool keyBChecked) {
  // Both buttons are tested in turn, so B wins if both are somehow checked.
  std::string type;
  if (keyAChecked) type = "02";
  if (keyBChecked) type = "03";
  return type;
}

std::string authFrame(std::string_view block, std::string_view keyType) {
  std::string params;
  params.reserve(block.size() + keyType.size());
  params += block;
  params += keyType;
  return frame("0A", params);
}

std::string loadKeyFrame(std::string_view key) {
  return frame("0C", key);
}

std::string autoModeFrame(bool on) {
  return frame("12", on ? "00" : "01");
}

std::string unlockFrame() {
  return frame("13");
}

}  // namespace protocol
