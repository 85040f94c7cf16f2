// The ICE description's reader on arbitrary text, as it comes out of a peer's offer or
// answer. A refusal must say why and leave the output alone; an accepted description must
// hold only what its bounds allow and read back the same from its own text form.
#include <cstdint>
#include <string>

#include "Protocol/KOVP2PIceDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KOVP2PIceParameters parameters;
  parameters.ufrag = "untouched";
  std::string why;
  if (!KOVP2PParseIceDescription(text, parameters, why)) {
    if (why.empty() || parameters.ufrag != "untouched" || !parameters.candidates.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  if (parameters.ufrag.size() < 4 || parameters.pwd.size() < 22 ||
      parameters.candidates.size() > KOVP2PIceParameters::kMaxCandidates) {
    __builtin_trap();
  }
  for (const std::string& candidate : parameters.candidates) {
    if (candidate.size() > KOVP2PIceParameters::kMaxCandidateChars ||
        candidate.find('\n') != std::string::npos) {
      __builtin_trap();
    }
  }
  const std::string again = KOVP2PFormatIceDescription(parameters);
  KOVP2PIceParameters back;
  if (again != text || !KOVP2PParseIceDescription(again, back, why) ||
      back.candidates != parameters.candidates) {
    __builtin_trap();
  }
  return 0;
}
