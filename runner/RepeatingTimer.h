#pragma once

// A scheduled repeating timer; after invalidate it sends no further firing.
class RepeatingTimer {
  public:
    virtual ~RepeatingTimer() = default;
    virtual void invalidate() = 0;
};
