#pragma once

#include <mutex>
#include <utility>

// A property whose every read and write is one indivisible step; a reader gets its own copy,
// which stays valid whatever later writes do.
template <typename T> class AtomicProperty {
  public:
    AtomicProperty() = default;
    explicit AtomicProperty(T value) : value_(std::move(value)) {}
    AtomicProperty(const AtomicProperty&) = delete;
    AtomicProperty& operator=(const AtomicProperty&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        {
            std::lock_guard lock(mutex_);
            std::swap(value_, value);
        }
        // The old value is released here, outside the lock.
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};
