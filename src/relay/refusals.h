// The close codes and sentences with which a refused WebSocket request is answered.
// The page's WebSocket client receives them as its close event's code and reason.
#pragma once

#include <string>
#include <string_view>

#include "ws/handshake.h"

namespace zel {

inline constexpr int kCloseCantReach = 4900;  // OBS could not be reached, or did not answer as OBS
inline constexpr int kCloseBadTarget = 4901;  // the OBS computer or port is wrong or not local
inline constexpr int kCloseOrigin = 4902;     // the page's origin is not on the allow-list

inline constexpr std::string_view kReasonOrigin = "This web page isn't allowed to use the ZEL Overlay Connector";
inline constexpr std::string_view kReasonBadTarget = "Check the OBS computer and port in Connections";

inline Refusal originRefusal() { return {kCloseOrigin, std::string(kReasonOrigin)}; }

inline Refusal badTargetRefusal() { return {kCloseBadTarget, std::string(kReasonBadTarget)}; }

// `host` is the host text the page asked for, not the OBS address.
inline Refusal notLocalRefusal(std::string_view host) {
  return {kCloseBadTarget, std::string(host) + " isn't on this network"};
}

inline Refusal cantReachRefusal(std::string_view obsAddress) {
  return {kCloseCantReach, "Can't reach OBS at " + std::string(obsAddress)};
}

inline Refusal notObsRefusal(std::string_view obsAddress) {
  return {kCloseCantReach, "Something answered at " + std::string(obsAddress) + ", but it isn't OBS"};
}

}  // namespace zel
