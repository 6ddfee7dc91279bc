/*
 * Keeps element versions in a vector of shared pointers in stacking order, next to a hash index
 * from (uid, eid) to raw pointers of every listed version of that pair. Each change updates both
 * containers together: additions index the element before storing it, and removals unindex it
 * before dropping it. Lookups go to the index first and settle a single match directly. Only when
 * several versions match do they walk the list to respect list order. The index holds raw pointers
 * owned by list_, so a version must leave the index whenever it leaves the list.
 */
#include "Data/TLKWhiteboardElementList.h"

#include <algorithm>

namespace tlk {

// Buckets grow in insertion order, not list order, so an element inserted at index 0 still lands
// at the end of its bucket.
void TLKWhiteboardElementList::indexAdd(TLKWhiteboardElement* e) {
  index_[Key{e->uid, e->eid}].push_back(e);
}

// Drops the bucket once it is empty, so find, candidatesOf and versionsOf see no key for a pair
// with no versions left.
void TLKWhiteboardElementList::indexRemove(const TLKWhiteboardElement* e) {
  auto it = index_.find(Key{e->uid, e->eid});
  if (it == index_.end()) return;
  auto& v = it->second;
  v.erase(std::find(v.begin(), v.end(), e));
  if (v.empty()) index_.erase(it);
}

void TLKWhiteboardElementList::append(Ptr e) {
  indexAdd(e.get());
  list_.push_back(std::move(e));
}

void TLKWhiteboardElementList::insert(size_t index, Ptr e) {
  indexAdd(e.get());
  // Positions past the end clamp to an append: insert(99, e) on a three-element list puts e at
  // index 3.
  list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(std::min(index, list_.size())), std::move(e));
}

void TLKWhiteboardElementList::erase(size_t index) {
  // Unindexes first, while list_[index] still owns the element whose pointer is matched in the
  // bucket.
  indexRemove(list_[index].get());
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
}

size_t TLKWhiteboardElementList::removeIf(const Predicate& remove) {
  size_t removed = 0;
  // Walking from the end keeps every unvisited index valid, because erasing i shifts only entries
  // that were already checked.
  for (size_t i = list_.size(); i-- > 0;) {
    if (remove(*list_[i])) {
      erase(i);
      ++removed;
    }
  }
  return removed;
}

size_t TLKWhiteboardElementList::removeIf(int64_t uid, int32_t eid, const Predicate& remove) {
  // Collects first and erases afterwards, because erase edits the very bucket that candidatesOf
  // returned by reference.
  std::vector<const TLKWhiteboardElement*> doomed;
  for (const TLKWhiteboardElement* e : candidatesOf(uid, eid)) {
    if (remove(*e)) doomed.push_back(e);
  }
  for (const TLKWhiteboardElement* e : doomed) {
    // indexOf is a linear scan, so each removal here costs one pass over the list.
    if (auto i = indexOf(e)) erase(*i);
  }
  return doomed.size();
}

void TLKWhiteboardElementList::clear() {
  list_.clear();
  index_.clear();
}

void TLKWhiteboardElementList::assign(std::vector<Ptr> elements) {
  clear();
  for (auto& e : elements) append(std::move(e));
}

// Matches by pointer identity and returns nullopt for an element that is not listed.
std::optional<size_t> TLKWhiteboardElementList::indexOf(const TLKWhiteboardElement* e) const {
  // Recent versions sit near the end, where edits find them.
  for (size_t i = list_.size(); i-- > 0;) {
    if (list_[i].get() == e) return i;
  }
  return std::nullopt;
}

std::optional<size_t> TLKWhiteboardElementList::find(int64_t uid, int32_t eid, const Predicate& match,
                                                     bool fromEnd) const {
  auto it = index_.find(Key{uid, eid});
  if (it == index_.end()) return std::nullopt;
  // Counts the matches within the bucket, so the list is scanned only when list order has to break
  // a tie.
  const TLKWhiteboardElement* only = nullptr;
  int matches = 0;
  for (TLKWhiteboardElement* e : it->second) {
    if (match(*e)) {
      only = e;
      ++matches;
    }
  }
  if (matches == 0) return std::nullopt;
  // A single match needs only its position.
  if (matches == 1) return indexOf(only);
  // Several candidates: list order decides.
  const size_t n = list_.size();
  // The bucket is not in list order, so the whole list is scanned: with matches at indices 2 and
  // 7, fromEnd returns 7 and otherwise 2.
  for (size_t k = 0; k < n; ++k) {
    const size_t i = fromEnd ? n - 1 - k : k;
    const TLKWhiteboardElement& e = *list_[i];
    if (e.uid == uid && e.eid == eid && match(e)) return i;
  }
  return std::nullopt;
}

TLKWhiteboardElement* TLKWhiteboardElementList::pick(int64_t uid, int32_t eid, const Predicate& match,
                                                     bool fromEnd) const {
  TLKWhiteboardElement* only = nullptr;
  int matches = 0;
  for (TLKWhiteboardElement* e : candidatesOf(uid, eid)) {
    // The post-increment test stores only the first matching candidate, while counting continues
    // so that a tie is still detected.
    if (match(*e) && matches++ == 0) only = e;
  }
  // Zero matches give null and one gives that version without touching the list; several go to
  // find for list order.
  if (matches <= 1) return only;
  const auto i = find(uid, eid, match, fromEnd);
  return i ? list_[*i].get() : nullptr;
}

TLKWhiteboardElement* TLKWhiteboardElementList::lastMatching(int64_t uid, int32_t eid,
                                                             const Predicate& match) const {
  return pick(uid, eid, match, true);
}

TLKWhiteboardElement* TLKWhiteboardElementList::firstMatching(int64_t uid, int32_t eid,
                                                              const Predicate& match) const {
  return pick(uid, eid, match, false);
}

std::optional<size_t> TLKWhiteboardElementList::findLast(int64_t uid, int32_t eid,
                                                         const Predicate& match) const {
  return find(uid, eid, match, true);
}

std::optional<size_t> TLKWhiteboardElementList::findFirst(int64_t uid, int32_t eid,
                                                          const Predicate& match) const {
  return find(uid, eid, match, false);
}

const std::vector<TLKWhiteboardElement*>& TLKWhiteboardElementList::candidatesOf(int64_t uid,
                                                                                 int32_t eid) const {
  // A static empty vector, so the returned reference stays valid when the pair has no bucket.
  static const std::vector<TLKWhiteboardElement*> kNone;
  auto it = index_.find(Key{uid, eid});
  return it == index_.end() ? kNone : it->second;
}

std::vector<TLKWhiteboardElementList::Ptr> TLKWhiteboardElementList::versionsOf(int64_t uid,
                                                                                int32_t eid) const {
  std::vector<Ptr> out;
  auto it = index_.find(Key{uid, eid});
  if (it == index_.end()) return out;
  // A single version needs only indexOf; several need the full scan to come back in list order.
  if (it->second.size() == 1) {
    if (auto i = indexOf(it->second.front())) out.push_back(list_[*i]);
    return out;
  }
  for (const auto& e : list_) {
    if (e->uid == uid && e->eid == eid) out.push_back(e);
  }
  return out;
}

}  // namespace tlk
