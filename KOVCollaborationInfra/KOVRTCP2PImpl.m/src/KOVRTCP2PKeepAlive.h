// One reference on a reference-counted object for as long as the holder lives. A host's
// subscriber may call the client again from inside any event, to the point of releasing the
// client or removing a group: every operation and callback that raises an event holds what it
// goes on using afterwards, and gives it back when it returns.
#pragma once

template <typename T>
class KOVRTCP2PKeepAlive {
 public:
  // Adds a reference on `object` (null holds nothing).
  explicit KOVRTCP2PKeepAlive(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  // Gives the reference back; the object may go with it.
  ~KOVRTCP2PKeepAlive() {
    if (object_) object_->Release();
  }
  KOVRTCP2PKeepAlive(const KOVRTCP2PKeepAlive&) = delete;
  KOVRTCP2PKeepAlive& operator=(const KOVRTCP2PKeepAlive&) = delete;

 private:
  T* const object_;
};
