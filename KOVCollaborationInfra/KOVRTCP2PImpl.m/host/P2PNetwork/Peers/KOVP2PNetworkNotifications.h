// Making the notifications the core publishes, from UTF-8 names and texts. Internal.
#pragma once
#include <cstdint>
#include <string>

#include "KOVP2PNotifications.h"
#include "KOVText.h"

// Event codes of the session notifications this core publishes.
constexpr int kKOVP2PSessionOpened = 1;
constexpr int kKOVP2PSessionClosed = 2;

// A new notification of class T naming `name`, with the caller's reference.
template <typename T>
T* KOVP2PNetworkMakeNamed(const std::string& name) {
  T* notification = new T;
  notification->setPeerName(KOVStringOfUtf8(name));
  return notification;
}

inline KOVP2PChangeStatusNotif* KOVP2PNetworkMakeStatus(const std::string& name, int status,
                                                        const std::string& description) {
  auto* change = KOVP2PNetworkMakeNamed<KOVP2PChangeStatusNotif>(name);
  change->status = status;
  change->description = KOVStringOfUtf8(description);
  return change;
}

// Session type t travels as a 32-bit integer; the notification's character is '0' + t for
// 0..9 and '?' for any other type.
inline char KOVP2PNetworkSessionChar(int32_t sessionType) {
  return sessionType >= 0 && sessionType <= 9 ? static_cast<char>('0' + sessionType) : '?';
}

inline KOVP2PSessionNotif* KOVP2PNetworkMakeSession(const std::string& name, bool open,
                                                    int32_t sessionType) {
  auto* session = KOVP2PNetworkMakeNamed<KOVP2PSessionNotif>(name);
  session->eventCode = open ? kKOVP2PSessionOpened : kKOVP2PSessionClosed;
  session->sessionType = KOVP2PNetworkSessionChar(sessionType);
  return session;
}
