/*
 * Exercises the state machine through a fixture that owns a logger, a machine built on that
 * logger, and recorders for callbacks and log lines. Helpers add states and events, and record()
 * hooks every state, event and state-change callback, so a test can compare the exact call order,
 * the current state at each call and the transition each call receives. The tests cover callback
 * order, refusals and their error records, activation on first firing, nested firings from
 * callbacks, concurrent firings, freezing after activation, and the text and Graphviz
 * descriptions. Log lines reach the fixture through a sink and are drained with takeLogs(), so
 * most tests drain before the step they check.
 */
#include "Call/StateMachine/TLKStateMachine.h"

#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

using Logged = std::pair<int, std::string>;  // level, text

class TLKStateMachineTest : public ::testing::Test {
 protected:
  TLKStateMachineTest() {
    // Stores each line as (level, text) under logMutex, because firings from other threads may log
    // at the same time as the test reads.
    logger.addSink([this](const TLKLogLine& line) {
      std::lock_guard lock(logMutex);
      logs.emplace_back(line.level, line.text);
    });
  }

  std::vector<Logged> takeLogs() {
    std::lock_guard lock(logMutex);
    // Swaps out the buffer under the lock, so a check after this call sees only lines logged after
    // it.
    return std::exchange(logs, {});
  }

  TLKStateList addStates(std::initializer_list<const char*> names) {
    // The states are built on the fixture's logger and added in one call; the first name becomes
    // the initial state, as the building test checks.
    TLKStateList added;
    for (const char* name : names) added.push_back(TLKState::stateWithName(name, Dict(), logger));
    machine.addStates(added);
    return added;
  }

  std::shared_ptr<TLKEvent> addEvent(const char* name, std::optional<TLKStateList> sources,
                                     std::shared_ptr<TLKState> destination) {
    // A nullopt source list lets the event fire from any state, and a null destination keeps the
    // current state, as the tests below show.
    auto event = TLKEvent::eventWithName(name, std::move(sources), std::move(destination), logger);
    machine.addEvent(event);
    return event;
  }

  // Records every callback of the given states and events and the machine's state-change callback as
  // "<owner>.<callback> [<current state>]", with " (no transition)" when called without one.
  void record(const TLKStateList& states, const TLKEventList& events) {
    // Reads the current state at call time, so the bracketed name shows whether a callback ran
    // before or after the state changed; the transition goes to a parallel list at the same index
    // as the call.
    auto entry = [this](const std::string& what, const std::shared_ptr<TLKTransition>& transition) {
      calls.push_back(format("%@ [%@]%@", what, TLKState::nameOf(machine.currentState()),
                             transition ? "" : " (no transition)"));
      transitions.push_back(transition);
    };
    for (const auto& state : states) {
      const std::string name = state->name();
      // Makes one callback per hook name; of the state and transition handed in, only the
      // transition is kept.
      auto hook = [entry](std::string what) {
        return [entry, what](const std::shared_ptr<TLKState>&, const std::shared_ptr<TLKTransition>& t) {
          entry(what, t);
        };
      };
      state->setWillEnterStateBlock(hook(name + ".willEnter"));
      state->setDidEnterStateBlock(hook(name + ".didEnter"));
      state->setWillExitStateBlock(hook(name + ".willExit"));
      state->setDidExitStateBlock(hook(name + ".didExit"));
      state->setInfoChangeBlock(hook(name + ".infoChange"));
    }
    for (const auto& event : events) {
      const std::string name = event->name();
      // Always allows the firing, so recording never changes the outcome; tests that need a
      // refusal replace this block afterwards.
      event->setShouldFireEventBlock([entry, name](const std::shared_ptr<TLKEvent>&, const auto& t) {
        entry(name + ".shouldFire", t);
        return true;
      });
      event->setWillFireEventBlock(
          [entry, name](const std::shared_ptr<TLKEvent>&, const auto& t) { entry(name + ".willFire", t); });
      event->setDidFireEventBlock(
          [entry, name](const std::shared_ptr<TLKEvent>&, const auto& t) { entry(name + ".didFire", t); });
    }
    // The machine-wide hook shows, by its bracketed state, exactly where in the sequence the
    // current state switches.
    machine.setStateChangeBlock(
        [entry](const std::shared_ptr<TLKTransition>& t) { entry("stateChange", t); });
  }

  std::mutex logMutex;
  std::vector<Logged> logs;
  TLKLogger logger;
  // Declared after logger, because members are built in declaration order and the machine needs
  // the logger to exist.
  TLKStateMachine machine{logger};
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<TLKTransition>> transitions;
};

// Firing an inactive machine first activates it: A is entered with no transition, and only then do
// the firing's own callbacks run.
TEST_F(TLKStateMachineTest, FirstFiringActivatesThenRunsEveryCallbackInOrder) {
  const auto states = addStates({"A", "B"});
  const auto go = addEvent("go", TLKStateList{states[0]}, states[1]);
  record(states, {go});

  // Filled with sentinel values, so the check below shows that a successful firing leaves the
  // error record alone.
  TLKError error{"untouched", 7, "", ""};
  ASSERT_TRUE(machine.fireEvent("go", Dict{{"sid", 42}}, &error));

  EXPECT_THAT(calls, ElementsAre("A.willEnter [(null)] (no transition)", "A.didEnter [A] (no transition)",
                                 "go.shouldFire [A]", "go.willFire [A]", "A.willExit [A]", "B.willEnter [A]",
                                 "stateChange [B]", "A.didExit [B]", "B.didEnter [B]", "go.didFire [B]"));
  // One transition object, describing this firing, reaches every callback of the firing.
  const auto& transition = transitions[2];
  ASSERT_NE(transition, nullptr);
  // Compares pointers, so every callback from index 2 on must receive the very same object;
  // indices 0 and 1 belong to activation.
  for (size_t i = 2; i < transitions.size(); ++i) EXPECT_EQ(transitions[i], transition) << calls[i];
  EXPECT_EQ(transition->event(), go);
  EXPECT_EQ(transition->sourceState(), states[0]);
  EXPECT_EQ(transition->destinationState(), states[1]);
  EXPECT_EQ(transition->stateMachine(), &machine);
  EXPECT_EQ(transition->userInfo(), (Dict{{"sid", 42}}));

  EXPECT_TRUE(machine.isActive());
  EXPECT_EQ(machine.currentState(), states[1]);
  EXPECT_EQ(error.domain, "untouched");
  EXPECT_THAT(takeLogs(), ElementsAre(Pair(TLKLogLevelInfo,
                                           "stateMachine fire event: go in state:A transit to state:B")));
}

// A null destination and a destination equal to the source both keep A, so no enter, exit or
// state-change callback runs, only A's info-change between willFire and didFire.
TEST_F(TLKStateMachineTest, FiringThatKeepsTheStateRunsOnlyEventCallbacksAndInfoChange) {
  const auto states = addStates({"A", "B"});
  const auto stay = addEvent("stay", TLKStateList{states[0]}, nullptr);
  const auto self = addEvent("self", TLKStateList{states[0]}, states[0]);
  machine.activate();
  record(states, {stay, self});
  struct Case {
    std::shared_ptr<TLKEvent> event;
    const char* trace;
  };
  for (const Case& c : {Case{stay, "stateMachine fire event: stay in state:A transit to state:(null)"},
                        Case{self, "stateMachine fire event: self in state:A transit to state:A"}}) {
    const std::string name = c.event->name();
    SCOPED_TRACE(name);
    calls.clear();
    // Drains earlier lines so each case checks only its own log line.
    takeLogs();
    EXPECT_TRUE(machine.fireEvent(c.event));
    EXPECT_THAT(calls, ElementsAre(name + ".shouldFire [A]", name + ".willFire [A]", "A.infoChange [A]",
                                   name + ".didFire [A]"));
    EXPECT_THAT(takeLogs(), ElementsAre(Pair(TLKLogLevelInfo, c.trace)));
    EXPECT_EQ(machine.currentState(), states[0]);
  }
}

// reset has no source list; the three paths leave the machine in A, then B, then C before reset is
// checked and fired.
TEST_F(TLKStateMachineTest, EventWithoutSourceListFiresFromEveryState) {
  const auto states = addStates({"A", "B", "C"});
  const auto toB = addEvent("toB", TLKStateList{states[0]}, states[1]);
  const auto toC = addEvent("toC", TLKStateList{states[1]}, states[2]);
  const auto reset = addEvent("reset", std::nullopt, states[0]);
  for (const auto& path : std::vector<TLKEventList>{{}, {toB}, {toB, toC}}) {
    // Brings the machine back to A before each path; on the first pass this firing also activates
    // it.
    machine.fireEvent(reset);
    for (const auto& step : path) ASSERT_TRUE(machine.fireEvent(step));
    EXPECT_TRUE(machine.canFireEvent("reset")) << machine.currentState()->name();
    EXPECT_TRUE(machine.fireEvent(reset)) << path.size();
    EXPECT_TRUE(machine.isInState("A"));
  }
}

// An empty source list refuses from every state, as does a list lacking the current state (code
// 1000); a false should-fire check refuses with code 1001.
TEST_F(TLKStateMachineTest, RefusedFiringFillsTheErrorAndChangesNothing) {
  const auto states = addStates({"A", "B", "C"});
  struct Case {
    const char* label;
    std::optional<TLKStateList> sources;
    bool declines;
    int64_t code;
    const char* localizedDescription;
    const char* localizedFailureReason;
  };
  const Case cases[] = {
      {"empty source list", TLKStateList{}, false, 1000, "The event cannot be fired from the current state.",
       "An attempt was made to fire the 'e0' event while in the 'A' state, but the event can only be fired "
       "from the following states: "},
      {"sources in list order", TLKStateList{states[2], states[1]}, false, 1000,
       "The event cannot be fired from the current state.",
       "An attempt was made to fire the 'e1' event while in the 'A' state, but the event can only be fired "
       "from the following states: C, B"},
      {"declined", std::nullopt, true, 1001, "The event declined to be fired.",
       "An attempt to fire the 'e2' event was declined because `shouldFireEventBlock` returned `NO`."},
  };
  TLKEventList events;
  for (const Case& c : cases)
    events.push_back(addEvent(format("e%d", events.size()).c_str(), c.sources, states[1]));
  record(states, events);
  machine.activate();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    if (c.declines) {
      // Replaces the always-true recorder, so only this event declines.
      events[i]->setShouldFireEventBlock([](const auto&, const auto&) { return false; });
    }
    calls.clear();
    takeLogs();
    TLKError error;
    EXPECT_FALSE(machine.fireEvent(events[i], Dict(), &error));
    EXPECT_EQ(error.domain, "com.tlkit.errors");
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.localizedDescription, c.localizedDescription);
    EXPECT_EQ(error.localizedFailureReason, c.localizedFailureReason);
    // canFireEvent is true only for the declined event, whose sources allow any state; the decline
    // shows only when firing.
    EXPECT_EQ(machine.canFireEvent(events[i]), c.declines);
    // A refused firing runs no callback, not even should-fire for the source-list refusals, and
    // logs nothing.
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_THAT(takeLogs(), IsEmpty());
    EXPECT_EQ(machine.currentState(), states[0]);
    // Without an error record the refusal is the same.
    EXPECT_FALSE(machine.fireEvent(events[i]));
  }
}

// Events the machine cannot resolve are refused with an error log, and a passed error record keeps
// its sentinel values.
TEST_F(TLKStateMachineTest, UnknownEventIsRefusedWithALogAndTheErrorUntouched) {
  const auto states = addStates({"A", "B"});
  addEvent("go", TLKStateList{states[0]}, states[1]);
  // Not added: its destination is not a state of the machine.
  const auto stranger = TLKState::stateWithName("Elsewhere");
  const auto foreign = TLKEvent::eventWithName("away", std::nullopt, stranger);
  // This addition is refused and logged; takeLogs below drops that line before the cases run.
  machine.addEvent(foreign);
  machine.activate();
  takeLogs();

  const std::string expectedNull =
      "Expected a `TLKEvent` object or `NSString` object specifying the name of an event, instead got a "
      "`(null)` ((null))";
  struct Case {
    const char* label;
    std::function<bool(TLKError*)> fire;
    std::function<bool()> canFire;
    std::string log;
  };
  const Case cases[] = {
      {"unknown name", [&](TLKError* e) { return machine.fireEvent("nope", Dict(), e); },
       [&] { return machine.canFireEvent("nope"); }, "Cannot find an Event named 'nope'"},
      {"null event", [&](TLKError* e) { return machine.fireEvent(std::shared_ptr<TLKEvent>(), Dict(), e); },
       [&] { return machine.canFireEvent(std::shared_ptr<TLKEvent>()); }, expectedNull},
      {"event of no machine", [&](TLKError* e) { return machine.fireEvent(foreign, Dict(), e); },
       [&] { return machine.canFireEvent(foreign); },
       "The event 'away' has not been added to the state machine."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TLKError error{"untouched", 7, "d", "r"};
    EXPECT_FALSE(c.fire(&error));
    EXPECT_EQ(error.domain, "untouched");
    EXPECT_EQ(error.code, 7);
    EXPECT_EQ(error.localizedDescription, "d");
    EXPECT_EQ(error.localizedFailureReason, "r");
    EXPECT_FALSE(c.canFire());
    // One identical error line comes from the firing and one from canFireEvent.
    EXPECT_THAT(takeLogs(), ElementsAre(Pair(TLKLogLevelError, c.log), Pair(TLKLogLevelError, c.log)));
    EXPECT_EQ(machine.currentState(), states[0]);
  }
}

// Activation happens before the name is looked up, so even a refused firing enters A.
TEST_F(TLKStateMachineTest, UnknownNameStillActivatesAnInactiveMachine) {
  const auto states = addStates({"A"});
  record(states, {});
  EXPECT_FALSE(machine.fireEvent("nope"));
  EXPECT_TRUE(machine.isActive());
  EXPECT_THAT(calls, ElementsAre("A.willEnter [(null)] (no transition)", "A.didEnter [A] (no transition)"));
}

// B's didEnter fires bc, which runs completely inside the outer firing; ab.didFire comes last,
// with the machine already in C.
TEST_F(TLKStateMachineTest, NestedFiringFromACallbackCompletesBeforeTheOuterFiringGoesOn) {
  const auto states = addStates({"A", "B", "C"});
  const auto ab = addEvent("ab", TLKStateList{states[0]}, states[1]);
  const auto bc = addEvent("bc", TLKStateList{states[1]}, states[2]);
  machine.activate();
  record(states, {ab, bc});
  // Replaces the recorder's hook for B.didEnter, which is why that entry carries no bracketed
  // state.
  states[1]->setDidEnterStateBlock([this](const auto&, const auto& t) {
    calls.push_back("B.didEnter");
    EXPECT_TRUE(t->stateMachine()->fireEvent("bc"));
  });

  ASSERT_TRUE(machine.fireEvent(ab));
  EXPECT_THAT(calls, ElementsAre("ab.shouldFire [A]", "ab.willFire [A]", "A.willExit [A]", "B.willEnter [A]",
                                 "stateChange [B]", "A.didExit [B]", "B.didEnter", "bc.shouldFire [B]",
                                 "bc.willFire [B]", "B.willExit [B]", "C.willEnter [B]", "stateChange [C]",
                                 "B.didExit [C]", "C.didEnter [C]", "bc.didFire [C]", "ab.didFire [C]"));
  EXPECT_EQ(machine.currentState(), states[2]);
}

// A should-fire check that fires another event moves the machine before the outer firing goes on:
// the outer firing then starts from where the machine now stands, or is refused from there.
TEST_F(TLKStateMachineTest, FiringAfterANestedFiringInItsCheckStartsFromTheNewState) {
  struct Case {
    const char* name;
    bool outerFiresFromB;
    bool fired;
    std::vector<std::string> calls;
    const char* finalState;
  };
  const std::vector<Case> cases = {
      {"goes on from B",
       true,
       true,
       {"ab.shouldFire [A]", "ab.willFire [A]", "A.willExit [A]", "B.willEnter [A]", "stateChange [B]",
        "A.didExit [B]", "B.didEnter [B]", "ab.didFire [B]", "out.willFire [B]", "B.willExit [B]",
        "C.willEnter [B]", "stateChange [C]", "B.didExit [C]", "C.didEnter [C]", "out.didFire [C]"},
       "C"},
      {"refused in B",
       false,
       false,
       {"ab.shouldFire [A]", "ab.willFire [A]", "A.willExit [A]", "B.willEnter [A]", "stateChange [B]",
        "A.didExit [B]", "B.didEnter [B]", "ab.didFire [B]"},
       "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own logger, machine and states, so the callbacks that capture this
    // loop's locals never reach the fixture or another case.
    TLKLogger caseLogger;
    TLKStateMachine m{caseLogger};
    TLKStateList states;
    for (const char* n : {"A", "B", "C"}) states.push_back(TLKState::stateWithName(n, Dict(), caseLogger));
    m.addStates(states);
    auto ab = TLKEvent::eventWithName("ab", TLKStateList{states[0]}, states[1], caseLogger);
    // In the first case out may also fire from B, so after ab moves A to B, out goes on to C; in
    // the second only A is allowed, and out is refused in B.
    auto outSources = c.outerFiresFromB ? TLKStateList{states[0], states[1]} : TLKStateList{states[0]};
    auto out = TLKEvent::eventWithName("out", outSources, states[2], caseLogger);
    m.addEvent(ab);
    m.addEvent(out);
    m.activate();
    std::vector<std::string> seen;
    std::vector<std::string> fireLogs;
    // Added after activation, so fireLogs holds only lines from the firing under test.
    caseLogger.addSink([&](const TLKLogLine& line) { fireLogs.push_back(line.text); });
    auto entry = [&](const std::string& what) {
      seen.push_back(format("%@ [%@]", what, TLKState::nameOf(m.currentState())));
    };
    for (const auto& state : states) {
      const std::string n = state->name();
      state->setWillEnterStateBlock([=](const auto&, const auto&) { entry(n + ".willEnter"); });
      state->setDidEnterStateBlock([=](const auto&, const auto&) { entry(n + ".didEnter"); });
      state->setWillExitStateBlock([=](const auto&, const auto&) { entry(n + ".willExit"); });
      state->setDidExitStateBlock([=](const auto&, const auto&) { entry(n + ".didExit"); });
    }
    for (const auto& event : {ab, out}) {
      const std::string n = event->name();
      event->setWillFireEventBlock([=](const auto&, const auto&) { entry(n + ".willFire"); });
      event->setDidFireEventBlock([=](const auto&, const auto& t) {
        entry(n + ".didFire");
        // Every callback of the outer firing names the state it really left.
        if (n == "out") {
          EXPECT_EQ(t->sourceState(), states[1]);
        }
      });
    }
    m.setStateChangeBlock([&](const auto&) { entry("stateChange"); });
    ab->setShouldFireEventBlock([&](const auto&, const auto&) {
      entry("ab.shouldFire");
      return true;
    });
    // out's check fires ab and returns its result, so the check passes only if the nested firing
    // succeeded.
    out->setShouldFireEventBlock([&](const auto&, const auto&) { return m.fireEvent("ab"); });

    TLKError error;
    EXPECT_EQ(m.fireEvent(out, Dict{{"k", 1}}, &error), c.fired);
    EXPECT_EQ(seen, c.calls);
    EXPECT_EQ(TLKState::nameOf(m.currentState()), c.finalState);
    if (c.fired) {
      EXPECT_EQ(fireLogs.back(), "stateMachine fire event: out in state:B transit to state:C");
    } else {
      // The failure reason names B, the state after the nested firing, not A, where out was first
      // asked to fire.
      EXPECT_EQ(error.code, TLKStateMachineInvalidTransitionError);
      EXPECT_NE(error.localizedFailureReason.find("while in the 'B' state"), std::string::npos);
    }
  }
}

// Two threads toggle the machine between A and B; overlaps counts any willFire that begins while
// another firing is between willFire and didFire.
TEST_F(TLKStateMachineTest, FiringsFromSeveralThreadsDoNotOverlap) {
  const auto states = addStates({"A", "B"});
  const auto ab = addEvent("ab", TLKStateList{states[0]}, states[1]);
  const auto ba = addEvent("ba", TLKStateList{states[1]}, states[0]);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  for (const auto& event : {ab, ba}) {
    event->setWillFireEventBlock([&](const auto&, const auto&) {
      // fetch_add returns the old count, so a nonzero value means another firing is already
      // inside.
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      std::this_thread::yield();  // widens the window another firing would have to slip into
    });
    event->setDidFireEventBlock([&](const auto&, const auto&) { inside.fetch_sub(1); });
  }
  constexpr int kFirings = 2000;
  std::atomic<int> fired{0};
  // One thread fires by name, the other by event object.
  auto byName = [&] {
    for (int i = 0; i < kFirings; ++i)
      fired += machine.fireEvent(machine.isInState("A") ? "ab" : "ba") ? 1 : 0;
  };
  auto byObject = [&] {
    for (int i = 0; i < kFirings; ++i)
      fired += machine.fireEvent(machine.isInState(states[0]) ? ab : ba) ? 1 : 0;
  };
  std::thread first(byName), second(byObject);
  first.join();
  second.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Each firing that went through toggled the state once.
  EXPECT_EQ(machine.currentState(), states[fired.load() % 2]);
}

// The callback clears itself through the event while it is running, and must still read its
// captured string afterwards.
TEST_F(TLKStateMachineTest, CallbackMayReplaceItselfWhileRunning) {
  const auto states = addStates({"A", "B"});
  const auto go = addEvent("go", std::nullopt, states[1]);
  std::string seen;
  const std::string captured(64, 'x');  // long enough to live on the heap inside the callback
  go->setWillFireEventBlock([&seen, captured](const std::shared_ptr<TLKEvent>& event, const auto&) {
    event->setWillFireEventBlock(nullptr);
    seen = captured;
  });
  ASSERT_TRUE(machine.fireEvent(go));
  EXPECT_EQ(seen, captured);
  EXPECT_EQ(go->willFireEventBlock(), nullptr);
}

TEST_F(TLKStateMachineTest, BuildingKeepsFirstStateAsInitialAndRefusesBadMembers) {
  const auto a = TLKState::stateWithName("A");
  const auto b = TLKState::stateWithName("B");
  // Same name as a, so adding it is refused as a duplicate.
  const auto secondA = TLKState::stateWithName("A");
  const auto stranger = TLKState::stateWithName("X");
  machine.addStates({a, b});
  EXPECT_EQ(machine.initialState(), a);
  takeLogs();

  const std::string unknownState =
      "Cannot add event 'e' to the state machine: the event references a state 'X', which has not been added "
      "to the state machine.";
  struct Case {
    const char* label;
    std::function<void()> act;
    std::string log;
  };
  const Case cases[] = {
      {"duplicate name", [&] { machine.addState(secondA); }, "State with name `A` already exists"},
      {"null state", [&] { machine.addState(nullptr); },
       "Expected a `TLKState` object, instead got a `(null)` ((null))"},
      {"null event", [&] { machine.addEvent(nullptr); }, "Cannot add a `nil` event to the state machine."},
      {"unknown source",
       [&] {
         // Refused as a whole because one source, X, was never added, even though a and b were.
         machine.addEvent(TLKEvent::eventWithName("e", TLKStateList{a, stranger}, b));
       },
       unknownState},
      {"unknown destination", [&] { machine.addEvent(TLKEvent::eventWithName("e", std::nullopt, stranger)); },
       unknownState},
  };
  // Each refused addition logs exactly one error and leaves the states, the events and the name
  // lookup unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.act();
    EXPECT_THAT(takeLogs(), ElementsAre(Pair(TLKLogLevelError, c.log)));
    EXPECT_EQ(machine.states(), (TLKStateList{a, b}));
    EXPECT_THAT(machine.events(), IsEmpty());
    EXPECT_EQ(machine.stateNamed("A"), a);
  }

  // The owner may still choose another initial state before activation.
  machine.setInitialState(b);
  machine.activate();
  EXPECT_EQ(machine.currentState(), b);
}

// After activation every building call is refused with a log line naming it, and the states,
// events and initial state stay as they were.
TEST_F(TLKStateMachineTest, ActiveMachineIsFrozen) {
  const auto states = addStates({"A", "B"});
  const auto go = addEvent("go", TLKStateList{states[0]}, states[1]);
  machine.activate();
  takeLogs();

  const auto c = TLKState::stateWithName("C");
  const auto back = TLKEvent::eventWithName("back", TLKStateList{states[1]}, states[0]);
  struct Case {
    std::function<void()> act;
    std::string log;
  };
  const Case cases[] = {
      {[&] { machine.addState(c); }, "Cannot set addState when active"},
      {[&] { machine.addStates({c}); }, "Cannot set addStates when active"},
      {[&] { machine.addEvent(back); }, "Cannot set addEvent when active"},
      {[&] { machine.addEvents({back}); }, "Cannot set addEvents when active"},
      {[&] { machine.setInitialState(states[1]); }, "Cannot set initialState when active"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.log);
    k.act();
    EXPECT_THAT(takeLogs(), ElementsAre(Pair(TLKLogLevelError, k.log)));
    EXPECT_EQ(machine.states(), states);
    EXPECT_EQ(machine.events(), (TLKEventList{go}));
    EXPECT_EQ(machine.initialState(), states[0]);
  }
}

TEST_F(TLKStateMachineTest, ActivatingAgainReentersTheInitialState) {
  const auto states = addStates({"A", "B"});
  addEvent("go", TLKStateList{states[0]}, states[1]);
  machine.activate();
  ASSERT_TRUE(machine.fireEvent("go"));
  record(states, {});
  takeLogs();

  // A second activate logs at info level and enters the initial state again from B, with no
  // transition and no exit callbacks for B.
  machine.activate();
  EXPECT_THAT(takeLogs(),
              ElementsAre(Pair(TLKLogLevelInfo, "The state machine has already been activated.")));
  // willEnter still sees B as current; the switch to A happens before didEnter.
  EXPECT_THAT(calls, ElementsAre("A.willEnter [B] (no transition)", "A.didEnter [A] (no transition)"));
  EXPECT_TRUE(machine.isInState(states[0]));
}

TEST_F(TLKStateMachineTest, MachineWithoutStatesActivatesWithoutCurrentState) {
  const auto tick = addEvent("tick", std::nullopt, nullptr);
  std::vector<std::string> order;
  tick->setWillFireEventBlock([&order](const auto& e, const auto& t) {
    EXPECT_EQ(t->sourceState(), nullptr);
    order.push_back(e->name());
  });
  // With no states, activation logs an error and leaves no current state, yet an event without
  // sources or destination still fires, with a null source.
  machine.activate();
  EXPECT_THAT(takeLogs(),
              ElementsAre(Pair(TLKLogLevelError,
                               "Cannot assign currentState to `nil`: Expected a `TLKState` object.")));
  EXPECT_EQ(machine.currentState(), nullptr);
  EXPECT_TRUE(machine.fireEvent("tick"));
  EXPECT_THAT(order, ElementsAre("tick"));
  // The graph is empty: no initial marker, no current state and no edges.
  EXPECT_EQ(machine.dotDescription(), "digraph StateMachine {\n}");
}

TEST_F(TLKStateMachineTest, IsInStateByObjectAndByName) {
  const auto states = addStates({"A", "B"});
  machine.activate();
  takeLogs();
  EXPECT_TRUE(machine.isInState(states[0]));
  EXPECT_TRUE(machine.isInState("A"));
  EXPECT_FALSE(machine.isInState(states[1]));
  EXPECT_FALSE(machine.isInState("B"));
  EXPECT_THAT(takeLogs(), IsEmpty());

  // Names are matched case-sensitively, so 'a' is unknown and logged as an error.
  EXPECT_FALSE(machine.isInState("a"));
  EXPECT_FALSE(machine.isInState(std::shared_ptr<TLKState>()));
  EXPECT_THAT(takeLogs(), ElementsAre(Pair(TLKLogLevelError, "Cannot find a State named 'a'"),
                                      Pair(TLKLogLevelError,
                                           "Expected a `TLKState` object or `NSString` object specifying the "
                                           "name of a state, instead got a `(null)` ((null))")));
}

TEST_F(TLKStateMachineTest, BlankNamesAreRefused) {
  // A blank name yields a null object and an error line, for states and events alike.
  EXPECT_EQ(TLKState::stateWithName("", Dict(), logger), nullptr);
  EXPECT_EQ(TLKEvent::eventWithName("", std::nullopt, nullptr, logger), nullptr);
  EXPECT_THAT(takeLogs(), ElementsAre(Pair(TLKLogLevelError, "The `name` cannot be blank."),
                                      Pair(TLKLogLevelError, "The event name cannot be blank.")));
}

std::string address(const void* object) {
  // Uses the same %p formatting, so the expected texts contain the same address as the
  // descriptions.
  return format("%p", object);
}

TEST_F(TLKStateMachineTest, Descriptions) {
  const auto states = addStates({"A", "B", "C"});
  EXPECT_EQ(states[0]->description(), "<TLKState:" + address(states[0].get()) + " 'A'>");

  struct Case {
    std::optional<TLKStateList> sources;
    std::shared_ptr<TLKState> destination;
    std::string text;
  };
  // Missing and empty source lists both read as any state; several sources are joined in list
  // order with commas and a final 'and'.
  const Case cases[] = {
      {std::nullopt, states[0], "any state to 'A'"},
      {TLKStateList{}, states[0], "any state to 'A'"},
      {TLKStateList{states[1]}, nullptr, "'B' to '(null)'"},
      {TLKStateList{states[2], states[0]}, states[1], "'C' and 'A' to 'B'"},
      {TLKStateList{states[0], states[1], states[2]}, states[0], "'A', 'B' and 'C' to 'A'"},
  };
  for (const Case& c : cases) {
    const auto event = TLKEvent::eventWithName("e", c.sources, c.destination);
    EXPECT_EQ(event->description(),
              "<TLKEvent:" + address(event.get()) + " 'e' transitions from " + c.text + ">");
  }

  addEvent("go", TLKStateList{states[0]}, states[1]);
  const std::string prefix = "<TLKStateMachine:" + address(&machine) + " 3 States, 1 Events. currentState=";
  // Before any firing the machine is inactive with no current state; the firing below activates it
  // and moves it to B.
  EXPECT_EQ(machine.description(), prefix + "(null), initialState='A', isActive=NO>");
  machine.fireEvent("go");
  EXPECT_EQ(machine.description(), prefix + "'B', initialState='A', isActive=YES>");
}

// Edges follow event order, then source-list order; an event without sources draws no edge, and
// one without destination loops on each of its sources.
TEST_F(TLKStateMachineTest, DotDescriptionDrawsInitialCurrentAndEveryEdge) {
  const auto states = addStates({"Idle", "Calling", "InCall"});
  addEvent("invite", TLKStateList{states[0]}, states[1]);
  addEvent("end", TLKStateList{states[2], states[1]}, states[0]);
  addEvent("reset", std::nullopt, states[0]);          // no source list: no edge
  addEvent("ring", TLKStateList{states[1]}, nullptr);  // no destination: stays in its state
  const std::string initial = R"(digraph StateMachine {
  "" [style="invis"]; "" -> "Idle" [dir=both, arrowtail=dot]; // Initial State
)";
  const std::string current = R"(  "Calling" [style=bold]; // Current State
)";
  const std::string edges = R"(  "Idle" -> "Calling" [label="invite", fontname="Menlo Italic", fontsize=9];
  "InCall" -> "Idle" [label="end", fontname="Menlo Italic", fontsize=9];
  "Calling" -> "Idle" [label="end", fontname="Menlo Italic", fontsize=9];
  "Calling" -> "Calling" [label="ring", fontname="Menlo Italic", fontsize=9];
})";
  EXPECT_EQ(machine.dotDescription(), initial + edges);
  machine.fireEvent("invite");
  // After firing, the current-state line sits between the initial marker and the edges.
  EXPECT_EQ(machine.dotDescription(), initial + current + edges);
}

}  // namespace
}  // namespace tlk
