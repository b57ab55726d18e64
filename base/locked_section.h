// The locked section: from a run's wait for the register's lock to the
// register's close (register/door_register.h: open_register). Nothing that
// can wait on the caller's side may happen meanwhile, so that the work
// under the lock is never left half done or frozen. What that takes is the
// run's business (it holds the console's output and the stop and end
// signals back, run/run.cc), so the run observes the section: the
// register marks where it begins and ends and knows nothing of the run.
#pragma once

namespace marl {

class LockedSection {
 public:
  // Told of each beginning and end; it must bear an end without a
  // beginning, since every end of a run ends the section.
  class Observer {
   public:
    virtual void section_begins() const = 0;
    virtual void section_ends() const = 0;

   protected:
    ~Observer() = default;
  };

  // The one observer (null: nobody, as in the unit tests of the register),
  // kept with the host system in use (host_state.h).
  static void observe(const Observer* observer);

  static void begin();
  static void end();
};

}  // namespace marl
