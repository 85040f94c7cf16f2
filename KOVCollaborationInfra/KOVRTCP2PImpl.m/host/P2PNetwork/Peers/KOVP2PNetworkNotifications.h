// The event codes of the session notifications the core publishes (KOVP2PSessionNotif);
// the delivery queue makes every notification (KOVP2PNetworkQueue.h).
#pragma once
// Event codes of the session notifications this core publishes.
constexpr int kKOVP2PSessionOpened = 1;
constexpr int kKOVP2PSessionClosed = 2;
