// The entries of the file packs an engine holds loaded for transfer at once: a pack's transfer
// task takes a room in the budget before it loads its pack and waits while the packs in flight
// fill it; the room then shrinks entry by entry as the pack's objects get their results, so
// that a pack waiting on one long upload holds one entry, not the whole pack, while a second
// bound on the entries resident in loaded packs (finished ones still held included) keeps memory
// bounded; finished entries that left memory once saved no longer count.
// Any thread may use it and its rooms.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lib/base/context.h"

namespace migrator {

// Two packs of the largest size without results: the object pool never waits for the next
// pack to load.
inline constexpr int64_t kPackBudgetEntries = 20000;
// What a pack holds of the budget while it loads, before its size is known: the largest pack.
inline constexpr int64_t kPackReserveEntries = 10000;
// The entries held by the loaded packs, their finished entries not yet let go included: eight
// of the largest packs.
inline constexpr int64_t kPackResidentEntries = 4 * kPackBudgetEntries;

class PackBudget {
 public:
  // One pack's share of the budget, from its reservation to the end of its transfer.
  class Room {
   public:
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    // Gives back what the room still holds.
    ~Room();
    // The reservation becomes the loaded pack: entries in all, of which open still wait for
    // their results.
    void Settle(int64_t entries, int64_t open);
    // One open entry got its result (its upload ended, or it needed none): its share goes back.
    void Finished();
    // n entries with results left memory (they are in the stored pack): their resident share goes back.
    void Dropped(int64_t n);

   private:
    friend class PackBudget;
    // Holds the reservation; made by Reserve under the budget's lock.
    explicit Room(PackBudget& budget);

    PackBudget& b_;
    int64_t open_;      // guarded by b_.mu_
    int64_t resident_;  // guarded by b_.mu_
    // Entries that left memory while still counted open (their result came in before their
    // upload's slot went back): their resident share goes back as they are finished. Guarded by b_.mu_.
    int64_t owed_ = 0;
  };

  explicit PackBudget(int64_t entries = kPackBudgetEntries, int64_t reserve = kPackReserveEntries,
                      int64_t resident = kPackResidentEntries)
      : limit_(entries), reserve_(reserve), residentLimit_(resident) {}

  // Waits until the packs in flight hold fewer open entries than the budget and fewer resident
  // entries than the resident bound (at once when no pack is in flight) and then makes the room
  // of one pack about to load, holding the reservation, in the same step, so that the tasks
  // woken together do not all load at once; none when ctx ended the wait.
  std::shared_ptr<Room> Reserve(const base::Context& ctx);
  // Entries of the packs in flight that wait for results (reservations included), and the
  // largest that number has been.
  int64_t InFlight() const;
  int64_t PeakInFlight() const;
  // Entries of the packs in flight, finished ones included, and the largest that number has been.
  int64_t Resident() const;
  int64_t PeakResident() const;

 private:
  // Under mu_: counts changed by these amounts; waiters are woken when room was freed.
  void changeLocked(int64_t open, int64_t resident);

  const int64_t limit_;
  const int64_t reserve_;
  const int64_t residentLimit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t open_ = 0;          // guarded by mu_
  int64_t resident_ = 0;      // guarded by mu_
  int64_t peakOpen_ = 0;      // guarded by mu_
  int64_t peakResident_ = 0;  // guarded by mu_
};

}  // namespace migrator
