/*
 * Keeps each delegate kind in its own weak slot, all guarded by one mutex. The set overloads pick
 * the slot by the pointer's type, and the getters return a strong pointer, or null once the
 * delegate is gone. The session base class forwards its four setters here, so implementations only
 * read from delegates_.
 */
#pragma once

#include <memory>
#include <mutex>

#include "Transport/TLKTransportSession.h"

namespace tlk {

// The four delegates of a transport session, held weakly and safe to set and read from any thread.
class TLKTransportSessionDelegates {
 public:
  // The overload is chosen by the argument's delegate type, and each call replaces only that
  // kind's slot.
  void set(std::weak_ptr<TLKTransportSessionDelegate> d) { store(session_, std::move(d)); }
  void set(std::weak_ptr<TLKTransportSessionAudioDelegate> d) { store(audio_, std::move(d)); }
  void set(std::weak_ptr<TLKTransportSessionVideoDelegate> d) { store(video_, std::move(d)); }
  void set(std::weak_ptr<TLKTransportSessionDataDelegate> d) { store(data_, std::move(d)); }

  std::shared_ptr<TLKTransportSessionDelegate> session() const { return load(session_); }
  std::shared_ptr<TLKTransportSessionAudioDelegate> audio() const { return load(audio_); }
  std::shared_ptr<TLKTransportSessionVideoDelegate> video() const { return load(video_); }
  std::shared_ptr<TLKTransportSessionDataDelegate> data() const { return load(data_); }

 private:
  // Both helpers take the same mutex, so a set racing a read never sees a half-written weak_ptr.
  template <typename T>
  void store(std::weak_ptr<T>& slot, std::weak_ptr<T> d) {
    std::lock_guard lock(mutex_);
    slot = std::move(d);
  }
  template <typename T>
  std::shared_ptr<T> load(const std::weak_ptr<T>& slot) const {
    std::lock_guard lock(mutex_);
    // The returned shared_ptr keeps the delegate alive for as long as the caller holds it, even if
    // its owner releases it meanwhile.
    return slot.lock();
  }

  mutable std::mutex mutex_;
  std::weak_ptr<TLKTransportSessionDelegate> session_;
  std::weak_ptr<TLKTransportSessionAudioDelegate> audio_;
  std::weak_ptr<TLKTransportSessionVideoDelegate> video_;
  std::weak_ptr<TLKTransportSessionDataDelegate> data_;
};

// A session whose four delegates are kept in a TLKTransportSessionDelegates.
class TLKTransportSessionWithDelegates : public TLKTransportSession {
 public:
  void setDelegate(std::weak_ptr<TLKTransportSessionDelegate> d) override { delegates_.set(std::move(d)); }
  void setAudioDelegate(std::weak_ptr<TLKTransportSessionAudioDelegate> d) override {
    delegates_.set(std::move(d));
  }
  void setVideoDelegate(std::weak_ptr<TLKTransportSessionVideoDelegate> d) override {
    delegates_.set(std::move(d));
  }
  void setDataDelegate(std::weak_ptr<TLKTransportSessionDataDelegate> d) override {
    delegates_.set(std::move(d));
  }

 protected:
  // This member is protected so subclasses fetch delegates through it just before each callback.
  TLKTransportSessionDelegates delegates_;
};

}  // namespace tlk
