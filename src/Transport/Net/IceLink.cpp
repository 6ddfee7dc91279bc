/*
 * Wraps one libnice agent, with a single component, in a link that owns its own GLib main context,
 * loop and thread. `create` configures the agent, starts the loop thread and begins gathering on
 * it. `localDescription` waits for gathering to finish before producing the local SDP, and
 * `setRemoteDescription` feeds in the peer's SDP and moves the state to Connecting. The agent's
 * callbacks set `gathered` and the state under the mutex and wake waiters through `changed`, so
 * `awaitSettled` and `localDescription` block the caller rather than the loop.
 */
#include "Transport/Net/IceLink.h"

#include <nice/agent.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tlk::net {

struct IceLink::Impl {
  Options options;
  Datagram onDatagram;
  StateChange onState;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  NiceAgent* agent = nullptr;
  guint stream = 0;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool gathered = false;
  // Starts in Gathering, then moves to Connecting and on to Ready or Failed.
  State state = State::Gathering;

  void setState(State s) {
    {
      std::lock_guard lock(mutex);
      // A repeated state returns before notifying, so `onState` sees each change once.
      if (state == s) return;
      state = s;
    }
    changed.notify_all();
    // The callback runs outside the lock, so it may call `state`.
    if (onState) onState(s);
  }

  // Runs `fn` on the loop's thread and waits for it.
  template <typename Fn>
  void onLoop(Fn fn) {
    struct Call {
      Fn* fn;
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
    } call{&fn, {}, {}, false};
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          (*c->fn)();
          std::lock_guard lock(c->mutex);
          c->finished = true;
          c->done.notify_all();
          // Removing the source makes the invoked function run once.
          return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock lock(call.mutex);
    call.done.wait(lock, [&] { return call.finished; });
  }

  static void onGatheringDone(NiceAgent*, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->mutex);
      self->gathered = true;
    }
    self->changed.notify_all();
  }
  static void onComponentState(NiceAgent*, guint, guint, guint state, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Any other component state leaves the link's state as it was.
    if (state == NICE_COMPONENT_STATE_READY) self->setState(State::Ready);
    if (state == NICE_COMPONENT_STATE_FAILED) self->setState(State::Failed);
  }
  static void onReceive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The datagram is handed over as a view of libnice's buffer, on the loop thread; a callback
    // that keeps the bytes must copy them.
    self->onDatagram(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf), len));
  }
};

std::unique_ptr<IceLink> IceLink::create(Options options, Datagram onDatagram, StateChange onState) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->onDatagram = std::move(onDatagram);
  impl->onState = std::move(onState);
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  impl->agent = nice_agent_new_full(impl->context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
  // Without an agent, the context and loop made above are released and no thread is started.
  if (!impl->agent) {
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    return nullptr;
  }
  // UPnP and ICE over TCP are off; force-relay sends traffic only through relays when the options
  // ask for it.
  g_object_set(G_OBJECT(impl->agent), "controlling-mode", impl->options.controlling ? TRUE : FALSE, "upnp",
               FALSE, "ice-tcp", FALSE, "force-relay", impl->options.forceRelay ? TRUE : FALSE, nullptr);
  // Handlers are in place before gathering: its state changes may fire on this thread.
  g_signal_connect(G_OBJECT(impl->agent), "candidate-gathering-done", G_CALLBACK(Impl::onGatheringDone),
                   impl.get());
  g_signal_connect(G_OBJECT(impl->agent), "component-state-changed", G_CALLBACK(Impl::onComponentState),
                   impl.get());
  for (const auto& address : impl->options.localAddresses) {
    NiceAddress a;
    nice_address_init(&a);
    // An address that does not parse is skipped without failing the link.
    if (nice_address_set_from_string(&a, address.c_str())) nice_agent_add_local_address(impl->agent, &a);
  }
  // One stream with one component; every call below uses component 1 of it.
  impl->stream = nice_agent_add_stream(impl->agent, 1);
  for (const auto& turn : impl->options.turn) {
    nice_agent_set_relay_info(impl->agent, impl->stream, 1, turn.host.c_str(), turn.port, turn.user.c_str(),
                              turn.password.c_str(), NICE_RELAY_TYPE_TURN_UDP);
  }
  // Datagrams are dispatched on the link's own context, so `onReceive` runs on the loop thread.
  nice_agent_attach_recv(impl->agent, impl->stream, 1, impl->context, Impl::onReceive, impl.get());
  // The loop's context is its thread's default, where the agent's asynchronous close answers.
  impl->thread = std::thread([context = impl->context, loop = impl->loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  Impl* raw = impl.get();
  bool gathering = false;
  // Gathering starts on the loop thread, and `create` waits until the start call has returned
  // there.
  raw->onLoop([&] { gathering = nice_agent_gather_candidates(raw->agent, raw->stream); });
  // The link takes the impl before the result is checked, so a failed start still ends the loop
  // and agent through the destructor.
  std::unique_ptr<IceLink> link(new IceLink(std::move(impl)));
  if (!gathering) return nullptr;
  return link;
}

IceLink::IceLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

IceLink::~IceLink() {
  // The last holder may be a callback on the link's own thread, which the end joins: another
  // thread ends it then, once the callback has returned.
  if (std::this_thread::get_id() == impl_->thread.get_id()) {
    // The detached thread owns the impl and ends it, so the loop thread is never joined from
    // within itself.
    std::thread([impl = std::move(impl_)]() mutable { end(std::move(impl)); }).detach();
    return;
  }
  end(std::move(impl_));
}

void IceLink::end(std::unique_ptr<Impl> owned) {
  Impl* impl = owned.get();
  // The agent closes on its loop (its relays are released there), then the loop ends.
  impl->onLoop([impl] {
    // Receiving is detached first, on the loop thread, so no datagram reaches `onDatagram` from
    // here on.
    nice_agent_attach_recv(impl->agent, impl->stream, 1, impl->context, nullptr, nullptr);
    nice_agent_close_async(
        impl->agent,
        [](GObject*, GAsyncResult*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); },
        impl->loop);
  });
  // The thread ends once the close callback has quit the loop; only then are the agent, loop and
  // context released.
  impl->thread.join();
  g_object_unref(impl->agent);
  g_main_loop_unref(impl->loop);
  g_main_context_unref(impl->context);
}

std::optional<std::string> IceLink::localDescription(int64_t timeoutMs) {
  {
    std::unique_lock lock(impl_->mutex);
    // Gives none if gathering has not finished within `timeoutMs`.
    if (!impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return impl_->gathered; }))
      return std::nullopt;
  }
  gchar* sdp = nice_agent_generate_local_sdp(impl_->agent);
  if (!sdp) return std::nullopt;
  std::string description = sdp;
  g_free(sdp);
  return description;
}

bool IceLink::setRemoteDescription(const std::string& description) {
  int added = 0;
  impl_->onLoop([&] { added = nice_agent_parse_remote_sdp(impl_->agent, description.c_str()); });
  // Zero or a negative result means no candidate was taken from the description, and the state
  // stays as it was.
  if (added <= 0) return false;
  impl_->setState(State::Connecting);
  return true;
}

bool IceLink::send(std::span<const uint8_t> datagram) {
  // Only a Ready link sends, and a send counts only if libnice took the whole datagram.
  if (state() != State::Ready) return false;
  return nice_agent_send(impl_->agent, impl_->stream, 1, guint(datagram.size()),
                         reinterpret_cast<const gchar*>(datagram.data())) == int(datagram.size());
}

IceLink::State IceLink::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

IceLink::State IceLink::awaitSettled(int64_t timeoutMs) const {
  std::unique_lock lock(impl_->mutex);
  // Returns the state when the wait ends, which after a timeout may still be Gathering or
  // Connecting.
  impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return impl_->state == State::Ready || impl_->state == State::Failed; });
  return impl_->state;
}

bool IceLink::relayed() const {
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!nice_agent_get_selected_pair(impl_->agent, impl_->stream, 1, &local, &remote)) return false;
  // True when either end of the selected pair is a relay candidate; false while no pair has been
  // selected.
  return local->type == NICE_CANDIDATE_TYPE_RELAYED || remote->type == NICE_CANDIDATE_TYPE_RELAYED;
}

}  // namespace tlk::net
