#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Data/TLKWhiteboardElement.h"

namespace tlk {

// The board's ordered element versions (index order is stacking order, index 0 at the back) with
// an index by (uid, eid), so that looking up an element among thousands costs one hash probe.
// The uid and eid of a listed version must not change.
class TLKWhiteboardElementList {
 public:
  using Ptr = std::shared_ptr<TLKWhiteboardElement>;
  using Predicate = std::function<bool(const TLKWhiteboardElement&)>;

  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const Ptr& operator[](size_t i) const { return list_[i]; }
  std::vector<Ptr>::const_iterator begin() const { return list_.begin(); }
  std::vector<Ptr>::const_iterator end() const { return list_.end(); }
  const std::vector<Ptr>& all() const { return list_; }

  void append(Ptr e);
  void insert(size_t index, Ptr e);
  void erase(size_t index);
  // Removes every version for which `remove` holds, scanning from the end; returns how many.
  size_t removeIf(const Predicate& remove);
  // The same among the versions of (uid, eid) only.
  size_t removeIf(int64_t uid, int32_t eid, const Predicate& remove);
  void clear();
  void assign(std::vector<Ptr> elements);

  // The last / first version of (uid, eid) for which `match` holds, with its index.
  std::optional<size_t> findLast(int64_t uid, int32_t eid, const Predicate& match) const;
  std::optional<size_t> findFirst(int64_t uid, int32_t eid, const Predicate& match) const;
  // The same without the index, which spares a walk through the list.
  TLKWhiteboardElement* lastMatching(int64_t uid, int32_t eid, const Predicate& match) const;
  TLKWhiteboardElement* firstMatching(int64_t uid, int32_t eid, const Predicate& match) const;
  std::optional<size_t> indexOf(const TLKWhiteboardElement* e) const;
  // Every version of (uid, eid), in list order.
  std::vector<Ptr> versionsOf(int64_t uid, int32_t eid) const;
  // Every version of (uid, eid) in no particular order, without touching the rest of the list.
  const std::vector<TLKWhiteboardElement*>& candidatesOf(int64_t uid, int32_t eid) const;

 private:
  struct Key {
    int64_t uid;
    int32_t eid;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<int64_t>()(k.uid * 1000003 ^ static_cast<int64_t>(k.eid));
    }
  };

  void indexAdd(TLKWhiteboardElement* e);
  void indexRemove(const TLKWhiteboardElement* e);
  std::optional<size_t> find(int64_t uid, int32_t eid, const Predicate& match, bool fromEnd) const;
  TLKWhiteboardElement* pick(int64_t uid, int32_t eid, const Predicate& match, bool fromEnd) const;

  std::vector<Ptr> list_;
  std::unordered_map<Key, std::vector<TLKWhiteboardElement*>, KeyHash> index_;
};

}  // namespace tlk
